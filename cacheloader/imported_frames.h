#pragma once

#include <cstdint>

class SolvaneFrameData;

// Field3D and OpenVDB frames, read by their import plug-ins into the frame in
// place. The status is 0 on success, 2 when the plug-in of the format is not
// usable, 7 when the mapping text holds no mapping, or the plug-in's own
// nonzero status, in which case the frame stays as the plug-in left it.
//
// Whatever the frame held before (decoded channels, block list) is freed
// first. After a successful import the frame holds its grids only decoded: a
// velocity missing any of its three components is dropped, the block list is
// one zero word (dataSize 1), and the transform's second and third columns are
// exchanged, one of them negated, as each format requires.

namespace CacheIO {

[[nodiscard]] int32_t ImportF3D(const char* path, SolvaneFrameData& frame, const char* mapping, bool headerOnly);
[[nodiscard]] int32_t ImportVDB(const char* path, SolvaneFrameData& frame, const char* mapping, bool headerOnly);
[[nodiscard]] int32_t ImportF3DHeader(const char* path, SolvaneFrameData& frame, const char* mapping);
[[nodiscard]] int32_t ImportVDBHeader(const char* path, SolvaneFrameData& frame, const char* mapping);

}  // namespace CacheIO
