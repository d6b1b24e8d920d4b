// Loads arbitrary bytes as a payload image (PNG, JPEG or raw ARGB by their
// first bytes) from a heap copy of exactly their size, so that the sanitizers
// see any read past the end; the image is then released.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "ui/gui/image_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto copy = std::make_unique<unsigned char[]>(size ? size : 1);
    if (size) std::memcpy(copy.get(), data, size);
    wxImage image = LoadImageFromMemory(size ? copy.get() : nullptr, static_cast<long long>(size));
    if (image.IsOk() && image.GetWidth() * image.GetHeight() > 0) {
        volatile unsigned char last = image.GetData()[(image.GetWidth() * image.GetHeight()) * 3 - 1];
        (void)last;
    }
    return 0;
}
