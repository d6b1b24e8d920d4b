#include "ui/gui/image_loader.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

#include "utility/stream.h"

namespace {

constexpr int kFormatError = 3;
constexpr int kMemoryError = 4;
constexpr int kUnsupported = 5;
constexpr int kInternalError = 6;
// The library raised an error: reported as a format error with its text.
constexpr int kLibraryError = -1;

const unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool TooLarge(unsigned long long width, unsigned long long height) {
    return width > kMaxImageSide || height > kMaxImageSide || width * height > kMaxImagePixels;
}

unsigned int ReadLittleEndian32(const unsigned char* bytes) {
    return unsigned(bytes[0]) | unsigned(bytes[1]) << 8 | unsigned(bytes[2]) << 16 | unsigned(bytes[3]) << 24;
}

unsigned int ReadBigEndian32(const unsigned char* bytes) {
    return unsigned(bytes[0]) << 24 | unsigned(bytes[1]) << 16 | unsigned(bytes[2]) << 8 | unsigned(bytes[3]);
}

void LoadRaw(const unsigned char* data, unsigned long long size, wxImageBuffer& buffer) {
    if (size < 8) return;
    unsigned int width = ReadLittleEndian32(data);
    unsigned int height = ReadLittleEndian32(data + 4);
    if (width >= kMaxRawSide || height >= kMaxRawSide) return;
    if (size < (static_cast<unsigned long long>(width) * height + 2) * 4) return;
    buffer.SetSize(width, height);
    if (!buffer.Allocate(true)) {
        buffer.SetSize(0, 0);
        return;
    }
    for (unsigned int y = 0; y < height; ++y)
        for (unsigned int x = 0; x < width; ++x)
            buffer.SetPixel(x, y, ReadLittleEndian32(data + (2 + x + size_t(y) * width) * 4));
}

// --- JPEG ---

struct JpegErrorManager {
    jpeg_error_mgr standard;
    jmp_buf jumpBack;
};

[[noreturn]] void JpegErrorExit(j_common_ptr info) {
    auto* manager = reinterpret_cast<JpegErrorManager*>(info->err);
    jpeg_destroy(info);
    longjmp(manager->jumpBack, 1);
}

// The library's warnings would go to the console.
void JpegSilentMessage(j_common_ptr) {}

void JpegInitSource(j_decompress_ptr) {}
void JpegTermSource(j_decompress_ptr) {}

boolean JpegFillInput(j_decompress_ptr info) {
    ERREXIT(info, JERR_INPUT_EMPTY);
    return TRUE;
}

void JpegSkipInput(j_decompress_ptr info, long count) {
    if (count <= 0) return;
    jpeg_source_mgr* source = info->src;
    if (static_cast<unsigned long>(count) > source->bytes_in_buffer) ERREXIT(info, JERR_INPUT_EMPTY);
    source->next_input_byte += count;
    source->bytes_in_buffer -= count;
}

void JpegMemorySource(j_decompress_ptr info, const unsigned char* data, size_t size) {
    auto* source = static_cast<jpeg_source_mgr*>(
        (*info->mem->alloc_small)(reinterpret_cast<j_common_ptr>(info), JPOOL_PERMANENT, sizeof(jpeg_source_mgr)));
    source->init_source = JpegInitSource;
    source->fill_input_buffer = JpegFillInput;
    source->skip_input_data = JpegSkipInput;
    source->resync_to_restart = jpeg_resync_to_restart;
    source->term_source = JpegTermSource;
    source->next_input_byte = data;
    source->bytes_in_buffer = size;
    info->src = source;
}

// CMYK as libjpeg delivers it (YCCK too); an Adobe file stores it inverted.
unsigned int CmykToRgb(const JSAMPLE* cmyk, bool inverted) {
    unsigned int k = cmyk[3];
    unsigned int rgb[3];
    for (int channel = 0; channel < 3; ++channel) {
        unsigned int c = cmyk[channel];
        rgb[channel] = inverted ? c * k / 255 : (255 - c) * (255 - k) / 255;
    }
    return 0xFF000000u | rgb[0] << 16 | rgb[1] << 8 | rgb[2];
}

// Holds no object with a destructor: a library error jumps back into this frame.
int DecodeJpeg(jpeg_decompress_struct* info, JpegErrorManager* errors, const unsigned char* data, size_t size,
               wxImageBuffer* buffer) {
    if (setjmp(errors->jumpBack)) return kLibraryError;  // the error exit destroyed the decompressor
    jpeg_create_decompress(info);
    JpegMemorySource(info, data, size);
    jpeg_read_header(info, TRUE);
    int code = 0;
    if (TooLarge(info->image_width, info->image_height)) {
        code = kMemoryError;
    } else {
        jpeg_start_decompress(info);
        int components = info->output_components;
        int width = info->output_width;
        int height = info->output_height;
        if (components != 1 && components != 3 && components != 4) {
            code = kFormatError;
        } else {
            JSAMPARRAY row = (*info->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(info), JPOOL_IMAGE,
                                                        JDIMENSION(width) * components, 1);
            buffer->SetSize(width, height);
            if (!buffer->Allocate(false)) {
                code = kMemoryError;
            } else {
                bool inverted = info->saw_Adobe_marker;
                for (int y = 0; y < height; ++y) {
                    jpeg_read_scanlines(info, row, 1);
                    const JSAMPLE* sample = row[0];
                    for (int x = 0; x < width; ++x, sample += components) {
                        unsigned int argb;
                        if (components == 4)
                            argb = CmykToRgb(sample, inverted);
                        else if (components == 3)
                            argb = 0xFF000000u | unsigned(sample[0]) << 16 | unsigned(sample[1]) << 8 | sample[2];
                        else
                            argb = 0xFF000000u | unsigned(sample[0]) * 0x010101u;
                        buffer->SetPixel(x, y, argb);
                    }
                }
            }
        }
        if (code == 0) jpeg_finish_decompress(info);
    }
    jpeg_destroy_decompress(info);
    return code;
}

// --- PNG ---

void PngReadFromStream(png_structp png, png_bytep target, size_t length) {
    auto* stream = static_cast<PBufStream*>(png_get_io_ptr(png));
    int read = 0;
    // Short reads would hand the decoder bytes that are not in the file.
    if (length > INT32_MAX || stream->read(target, int(length), &read) != 0 || size_t(read) != length)
        png_error(png, "Read past the end of the data");
}

void PngSilentError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void PngSilentWarning(png_structp, png_const_charp) {}

// Holds no object with a destructor: a library error jumps back into this frame.
int DecodePng(png_structp png, png_infop info, wxImageBuffer* buffer) {
    if (setjmp(png_jmpbuf(png))) return kFormatError;
    png_set_user_limits(png, kMaxImageSide, kMaxImageSide);
    png_read_png(png, info, PNG_TRANSFORM_PACKING | PNG_TRANSFORM_EXPAND, nullptr);
    int channels;
    switch (png_get_color_type(png, info)) {
        case PNG_COLOR_TYPE_GRAY:
            channels = 1;
            break;
        case PNG_COLOR_TYPE_RGB:
            channels = 3;
            break;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            channels = 4;
            break;
        default:
            return kUnsupported;
    }
    int width = png_get_image_width(png, info);
    int height = png_get_image_height(png, info);
    int depth = png_get_bit_depth(png, info);
    buffer->SetSize(width, height);
    if (!buffer->Allocate(channels == 4)) return kMemoryError;
    png_bytepp rows = png_get_rows(png, info);
    int step = depth * channels / 8;
    for (int y = 0; y < height; ++y) {
        const png_byte* pixel = rows[y];
        for (int x = 0; x < width; ++x, pixel += step) {
            if (depth == 16) {
                float samples[4];
                for (int channel = 0; channel < channels; ++channel)
                    samples[channel] = float(pixel[channel * 2] << 8 | pixel[channel * 2 + 1]) / 65535.0f;
                FloatColour colour =
                    channels == 1 ? FloatColour(samples[0], samples[0], samples[0])
                                  : FloatColour(samples[0], samples[1], samples[2], channels == 4 ? samples[3] : 1.0f);
                buffer->SetPixelFloat(x, y, colour);
                continue;
            }
            unsigned int argb;
            if (channels == 1)
                argb = 0xFF000000u | unsigned(pixel[0]) * 0x010101u;
            else
                argb = (channels == 4 ? unsigned(pixel[3]) << 24 : 0xFF000000u) | unsigned(pixel[0]) << 16 |
                       unsigned(pixel[1]) << 8 | pixel[2];
            buffer->SetPixel(x, y, argb);
        }
    }
    return 0;
}

// The header's size, read before the decoder allocates rows for it; libpng
// itself refuses a file whose first chunk is not the header.
bool PngHeaderTooLarge(const unsigned char* data, size_t size) {
    if (size < 24 || memcmp(data + 12, "IHDR", 4) != 0) return false;
    return TooLarge(ReadBigEndian32(data + 16), ReadBigEndian32(data + 20));
}

}  // namespace

int DetectImageFormat(const void* data, size_t size) {
    if (!data) return kImageNoData;
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (size >= 4 && memcmp(bytes, kPngSignature, 4) == 0) return kImagePng;
    if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) return kImageJpeg;
    return kImageRaw;
}

wxImage LoadImageFromMemory(const void* data, long long size) {
    if (!data || size <= 0) return wxImage();
    wxImageBuffer buffer;
    KUtils::ErrorChain result;
    switch (DetectImageFormat(data, size_t(size))) {
        case kImagePng:
            result = ImageLoader::LoadPNGArray(data, size_t(size), buffer);
            break;
        case kImageJpeg:
            result = ImageLoader::LoadJPGArray(data, size_t(size), buffer);
            break;
        default:
            LoadRaw(static_cast<const unsigned char*>(data), static_cast<unsigned long long>(size), buffer);
            break;
    }
    if (result.getCode(0) != 0) {
        buffer.Free();
        buffer.SetSize(0, 0);
    }
    return buffer.ToImage();
}

namespace ImageLoader {

KUtils::ErrorChain LoadJPGArray(const void* data, size_t size, wxImageBuffer& buffer) {
    KUtils::ErrorChain result;
    if (!data || size == 0) {
        KUtils::ErrorChain::makeFormatted(result, "ImageLoader::LoadJPGArray", kMemoryError,
                                          "Can't read NULL JPEG data");
        return result;
    }
    jpeg_decompress_struct info;
    JpegErrorManager errors;
    info.err = jpeg_std_error(&errors.standard);
    errors.standard.error_exit = JpegErrorExit;
    errors.standard.output_message = JpegSilentMessage;
    int code = DecodeJpeg(&info, &errors, static_cast<const unsigned char*>(data), size, &buffer);
    if (code == kLibraryError)
        KUtils::ErrorChain::fromImageCode(result, kFormatError);
    else if (code != 0)
        result.pushCode(code);
    return result;
}

KUtils::ErrorChain LoadPNGArray(const void* data, size_t size, wxImageBuffer& buffer) {
    KUtils::ErrorChain result;
    if (!data || size == 0) {
        KUtils::ErrorChain::makeFormatted(result, "ImageLoader::LoadPNGArray", kMemoryError,
                                          "Can't read NULL PNG data");
        return result;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (size < 8 || memcmp(bytes, kPngSignature, 8) != 0 || size - 8 > INT32_MAX) {
        KUtils::ErrorChain::fromImageCode(result, kFormatError);
        return result;
    }
    if (PngHeaderTooLarge(bytes, size)) {
        KUtils::ErrorChain::fromImageCode(result, kMemoryError);
        return result;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngSilentError, PngSilentWarning);
    if (!png) {
        KUtils::ErrorChain::fromImageCode(result, kInternalError);
        return result;
    }
    PBufStream stream;
    stream.attach(const_cast<unsigned char*>(bytes + 8), int(size - 8));
    png_set_read_fn(png, &stream, PngReadFromStream);
    png_set_sig_bytes(png, 8);
    png_infop info = png_create_info_struct(png);
    png_infop end = info ? png_create_info_struct(png) : nullptr;
    int code = info && end ? DecodePng(png, info, &buffer) : kInternalError;
    png_destroy_read_struct(&png, info ? &info : nullptr, end ? &end : nullptr);
    KUtils::ErrorChain::fromImageCode(result, code);
    return result;
}

}  // namespace ImageLoader
