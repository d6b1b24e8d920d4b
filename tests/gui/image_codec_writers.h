/*
 * Makes small PNG and CMYK JPEG files in memory with libpng and libjpeg, so that tests of an image
 * loader know which pixels to expect. A PNG's samples come from a formula that a test can call
 * again to work out the expected pixels. JPEG loses detail, so there the samples to expect are
 * read back from the finished file through libjpeg. An error that a library reports ends the call
 * with an empty result.
 */
#pragma once

#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

namespace guitest {

using Bytes = std::vector<unsigned char>;

struct PngPicture {
    int width = 4;
    int height = 3;
    int colourType = PNG_COLOR_TYPE_RGB;
    int bitDepth = 8;
    bool interlaced = false;
    bool transparency = false;  // tRNS naming the first sample of the image
};

// libpng hands over its output in pieces; the io pointer given to png_set_write_fn is the vector
// they are appended to.
inline void AppendPngBytes(png_structp png, png_bytep data, size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

inline void FlushNothing(png_structp) {}

inline int PngChannels(int colourType) {
    switch (colourType) {
        case PNG_COLOR_TYPE_RGB:
            return 3;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            return 4;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return 2;
        default:
            return 1;
    }
}

// The sample values of channel c of pixel (x, y), within the bit depth.
inline unsigned PngSample(const PngPicture& picture, int x, int y, int c) {
    unsigned maximum = (1u << picture.bitDepth) - 1;
    // A palette index counts the pixels row by row and wraps at the palette's size: at 4 bits,
    // pixel 16 has index 0 again.
    if (picture.colourType == PNG_COLOR_TYPE_PALETTE) return unsigned(x + y * picture.width) % (maximum + 1);
    // Unsigned overflow wraps, and the remainder keeps the low bits. With 8-bit RGB the three
    // samples of pixel (0, 0) are 0, 203 and 150, and the red of (1, 0) is 149.
    return unsigned(x * 37 + y * 101 + c * 59 + x * y * 13) * 2654435761u % (maximum + 1);
}

// Writes an image of the picture with libpng's writer; the palette's entries are (3i, 255 - i, 7i).
inline Bytes WritePng(const PngPicture& picture) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, AppendPngBytes, FlushNothing);
    png_set_IHDR(png, info, picture.width, picture.height, picture.bitDepth, picture.colourType,
                 picture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color palette[256];
    png_byte paletteAlpha[256];
    if (picture.colourType == PNG_COLOR_TYPE_PALETTE) {
        for (int i = 0; i < 256; ++i) {
            palette[i] = {png_byte(3 * i), png_byte(255 - i), png_byte(7 * i)};
            paletteAlpha[i] = png_byte(255 - 2 * i);
        }
        // Only as many entries as the bit depth can index; tRNS depends on the palette and so
        // comes after it.
        png_set_PLTE(png, info, palette, 1 << picture.bitDepth);
        if (picture.transparency) png_set_tRNS(png, info, paletteAlpha, 1 << picture.bitDepth, nullptr);
    } else if (picture.transparency) {
        // The key is the colour of pixel (0, 0), so at least that pixel is transparent. Grey
        // images use only gray, RGB images the other three.
        png_color_16 key{};
        key.gray = png_uint_16(PngSample(picture, 0, 0, 0));
        key.red = png_uint_16(PngSample(picture, 0, 0, 0));
        key.green = png_uint_16(PngSample(picture, 0, 0, 1));
        key.blue = png_uint_16(PngSample(picture, 0, 0, 2));
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    png_write_info(png, info);
    int channels = PngChannels(picture.colourType);
    // Rounded up to whole bytes: 33 grey pixels of 1 bit take 5 bytes.
    size_t rowBytes = (size_t(picture.width) * channels * picture.bitDepth + 7) / 8;
    std::vector<Bytes> rows(picture.height, Bytes(rowBytes, 0));
    std::vector<png_bytep> rowPointers;
    for (int y = 0; y < picture.height; ++y) {
        size_t bit = 0;
        for (int x = 0; x < picture.width; ++x) {
            for (int c = 0; c < channels; ++c, bit += picture.bitDepth) {
                unsigned sample = PngSample(picture, x, y, c);
                if (picture.bitDepth == 16) {
                    rows[y][bit / 8] = png_byte(sample >> 8);
                    rows[y][bit / 8 + 1] = png_byte(sample);
                } else {
                    // Smaller samples fill a byte from its high end: at 2 bits the second sample
                    // is shifted by 8 - 2 - 2 = 4. The row starts as zeros, so OR is enough.
                    rows[y][bit / 8] |= png_byte(sample << (8 - picture.bitDepth - bit % 8));
                }
            }
        }
        rowPointers.push_back(rows[y].data());
    }
    // Takes the whole image at once, which lets libpng make the seven passes of an interlaced file
    // itself.
    png_write_image(png, rowPointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The standard manager must stay the first member: libjpeg knows only its address, and the error
// handler casts that back to the whole struct.
struct JpegWriteErrors {
    jpeg_error_mgr standard;
    jmp_buf jumpBack;
};

inline void JpegWriterErrorExit(j_common_ptr info) {
    longjmp(reinterpret_cast<JpegWriteErrors*>(info->err)->jumpBack, 1);
}

// A CMYK JPEG of the given samples (4 per pixel); libjpeg writes an Adobe marker when asked.
inline Bytes WriteCmykJpeg(int width, int height, const Bytes& cmyk, bool adobeMarker) {
    jpeg_compress_struct info;
    JpegWriteErrors errors;
    info.err = jpeg_std_error(&errors.standard);
    errors.standard.error_exit = JpegWriterErrorExit;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(errors.jumpBack)) {
        jpeg_destroy_compress(&info);
        free(buffer);
        return {};
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 4;
    info.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, JCS_CMYK);
    // jpeg_set_colorspace turns the marker on for CMYK, so the choice must be made after it.
    info.write_Adobe_marker = adobeMarker;
    jpeg_start_compress(&info, TRUE);
    for (int y = 0; y < height; ++y) {
        JSAMPROW row = const_cast<JSAMPROW>(&cmyk[size_t(y) * width * 4]);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // jpeg_mem_dest sets buffer and size when the compression finishes, so they are copied only
    // now; the buffer belongs to the caller, who frees it.
    Bytes out(buffer, buffer + size);
    free(buffer);
    return out;
}

// The CMYK samples libjpeg itself decodes from a file.
inline Bytes DecodeCmykSamples(const Bytes& file, bool& sawAdobe) {
    jpeg_decompress_struct info;
    JpegWriteErrors errors;
    info.err = jpeg_std_error(&errors.standard);
    errors.standard.error_exit = JpegWriterErrorExit;
    if (setjmp(errors.jumpBack)) {
        jpeg_destroy_decompress(&info);
        return {};
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file.data(), file.size());
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    // The output size is known only after jpeg_start_decompress.
    Bytes samples(size_t(info.output_width) * info.output_height * info.output_components);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = &samples[size_t(info.output_scanline) * info.output_width * info.output_components];
        jpeg_read_scanlines(&info, &row, 1);
    }
    sawAdobe = info.saw_Adobe_marker;
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return samples;
}

// A plain PNG of that size as a payload file's text.
inline std::string PngFileText(int width, int height) {
    PngPicture picture;
    picture.width = width;
    picture.height = height;
    const Bytes bytes = WritePng(picture);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace guitest
