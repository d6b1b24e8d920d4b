#pragma once

#include <cstdint>

// The checksum trailer by which a file carries the MD5 digest of its own
// bytes: a marker and the 16 raw digest bytes appended to the file.
//   "MD5SUM: " (type 1): the digest covers the file from its start up to the marker;
//   "v2sum: "  (type 2): the digest covers the file from offset 5000 up to the marker.
// Further bytes may follow the digest: the trailer is looked for in the last
// 20000 bytes of the file.

namespace KUtils {

// Appends a trailer to the UTF-8 named file: type 1 when the environment
// variable OLD_CHECKSUMMING begins with '1', else type 2. 0, or the errno of
// the step that failed; EINVAL for a trailer that could never verify, which
// protects no byte: type 1 on an empty file, type 2 on a file of 5000 bytes or
// less. A failure before the append leaves the file unchanged.
[[nodiscard]] int32_t appendChecksum(const char* path);

// 1 when the file ends in a valid trailer: the marker nearest the end of the
// file within its last 20000 bytes ("MD5SUM: " tried before "v2sum: " at each
// position) protects at least one byte and is followed by the digest of the
// bytes it covers. 0 in every other case, a file that cannot be read included.
int32_t verifyChecksum(const char* path);

}  // namespace KUtils
