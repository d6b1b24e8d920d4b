#pragma once

#include <cstddef>

#include <wx/image.h>

#include "ui/gui/image_buffer.h"
#include "utility/error_chain.h"

enum ImageFormat { kImageRaw = 0, kImagePng = 1, kImageJpeg = 2, kImageNoData = 3 };

// Larger images are refused with code 4 before any plane is allocated, so a
// payload file cannot exhaust memory.
constexpr unsigned int kMaxImageSide = 16384;
constexpr unsigned long long kMaxImagePixels = 1ull << 26;
// The raw format's own limit: a side must stay below it.
constexpr unsigned int kMaxRawSide = 6400;

// Raw ARGB when neither signature fits in size bytes; kImageNoData for null data.
int DetectImageFormat(const void* data, size_t size);
// An image that is not valid for anything that cannot be read.
wxImage LoadImageFromMemory(const void* data, long long size);

namespace ImageLoader {

// Empty chain on success, else the image result code (3 format, 4 memory or
// size, 5 unsupported, 6 internal). Nothing is printed.
KUtils::ErrorChain LoadJPGArray(const void* data, size_t size, wxImageBuffer& buffer);
KUtils::ErrorChain LoadPNGArray(const void* data, size_t size, wxImageBuffer& buffer);

}  // namespace ImageLoader
