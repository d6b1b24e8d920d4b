/*
 * Tests the image loader on files built in memory, files made by the cjpeg command and one file of
 * the fixtures. Pixels are checked against the generator's formula, the toolkit's own PNG decoder,
 * djpeg's output and libjpeg's samples. The loader's functions return an error chain whose first
 * code the tests compare: 0 for a decoded image, 3 for data that ends too early, 4 for missing
 * data or sizes over the limits, 5 for grey PNGs with transparency. Damaged input must neither
 * crash the loader nor make it print.
 */
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>

#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <zlib.h>

#include "tests/gui/gui_toolkit.h"
#include "tests/gui/image_codec_writers.h"
#include "tests/support/fixtures.h"
#include "ui/gui/image_loader.h"

namespace image_loader_test {
namespace {

using guitest::Bytes;
using guitest::PngPicture;

void AppendLittleEndian(Bytes& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<unsigned char>(value >> shift));
}

// A raw image is an 8-byte header, width then height, and 4 bytes for each pixel, everything
// little-endian. The pixel count is given apart from the size so that a test can write too few.
// Pixel 3 is 0x80030609: alpha 0x80, red 3, green 6, blue 9.
Bytes MakeRawImage(uint32_t width, uint32_t height, size_t pixelsWritten) {
    Bytes raw;
    AppendLittleEndian(raw, width);
    AppendLittleEndian(raw, height);
    for (size_t i = 0; i < pixelsWritten; ++i) AppendLittleEndian(raw, 0x80000000u | uint32_t(i * 0x010203u));
    return raw;
}

wxImage LoadBytes(const Bytes& bytes) {
    return LoadImageFromMemory(bytes.data(), static_cast<long long>(bytes.size()));
}

int PngCode(const Bytes& bytes) {
    wxImageBuffer buffer;
    return ImageLoader::LoadPNGArray(bytes.data(), bytes.size(), buffer).getCode(0);
}

int JpegCode(const Bytes& bytes) {
    wxImageBuffer buffer;
    return ImageLoader::LoadJPGArray(bytes.data(), bytes.size(), buffer).getCode(0);
}

Bytes ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The 8-bit RGBA the loader should give for sample values that the generator wrote.
uint32_t ExpectedPngPixel(const PngPicture& picture, int x, int y) {
    auto eight = [&](unsigned sample) {
        // A 16-bit sample keeps its high byte, smaller ones are stretched to the full range: at 4
        // bits 5 becomes 5 * 255 / 15 = 85, at 1 bit 1 becomes 255.
        return picture.bitDepth == 16 ? sample >> 8 : sample * 255 / ((1u << picture.bitDepth) - 1);
    };
    unsigned r, g, b, a = 255;
    if (picture.colourType == PNG_COLOR_TYPE_PALETTE) {
        unsigned i = guitest::PngSample(picture, x, y, 0);
        // The same formulas as the palette in WritePng, where the conversion to a byte cuts them
        // in the same way: entry 100 has red 300 - 256 = 44. Change both together.
        r = (3 * i) & 0xFF;
        g = 255 - i;
        b = (7 * i) & 0xFF;
        if (picture.transparency) a = (255 - 2 * i) & 0xFF;
        return a << 24 | r << 16 | g << 8 | b;
    }
    int channels = guitest::PngChannels(picture.colourType);
    r = eight(guitest::PngSample(picture, x, y, 0));
    g = channels >= 3 ? eight(guitest::PngSample(picture, x, y, 1)) : r;
    b = channels >= 3 ? eight(guitest::PngSample(picture, x, y, 2)) : r;
    if (channels == 4) a = eight(guitest::PngSample(picture, x, y, 3));
    if (picture.transparency) {
        // The key is compared at full depth, before the samples are cut to 8 bits. Two 16-bit
        // colours that differ only in their low bytes look alike afterwards, but only the exact
        // key is transparent.
        bool key = guitest::PngSample(picture, x, y, 0) == guitest::PngSample(picture, 0, 0, 0) &&
                   (channels == 1 || (guitest::PngSample(picture, x, y, 1) == guitest::PngSample(picture, 0, 0, 1) &&
                                      guitest::PngSample(picture, x, y, 2) == guitest::PngSample(picture, 0, 0, 2)));
        a = key ? 0 : 255;
    }
    return a << 24 | r << 16 | g << 8 | b;
}

uint32_t PixelOf(const wxImage& image, int x, int y) {
    // An image without an alpha plane counts as opaque, so it compares equal to expected pixels
    // with alpha 255.
    unsigned a = image.HasAlpha() ? image.GetAlpha(x, y) : 255;
    return a << 24 | unsigned(image.GetRed(x, y)) << 16 | unsigned(image.GetGreen(x, y)) << 8 | image.GetBlue(x, y);
}

class ImageLoading : public guitest::WxImageTest {};

// Four bytes settle a PNG and two a JPEG. A shorter start is taken for raw data, and a null
// pointer means no data whatever size comes with it.
TEST_F(ImageLoading, FormatIsDetectedOnlyFromBytesThatExist) {
    const unsigned char png[] = {0x89, 'P', 'N', 'G'};
    const unsigned char jpeg[] = {0xFF, 0xD8};
    EXPECT_EQ(DetectImageFormat(nullptr, 10), kImageNoData);
    EXPECT_EQ(DetectImageFormat(png, 4), kImagePng);
    EXPECT_EQ(DetectImageFormat(png, 3), kImageRaw);
    EXPECT_EQ(DetectImageFormat(jpeg, 2), kImageJpeg);
    EXPECT_EQ(DetectImageFormat(jpeg, 1), kImageRaw);
}

TEST_F(ImageLoading, EdgeCasesGiveTheRightImageOrNone) {
    Bytes grey16 = guitest::WritePng({2, 1, PNG_COLOR_TYPE_GRAY, 16});
    Bytes hugeHeader = guitest::WritePng({1, 1, PNG_COLOR_TYPE_RGB, 8});
    // Width and height follow the 8-byte signature and the header chunk's length and type, so they
    // lie at offsets 16 and 20, big-endian. Only these bytes change; the chunk's checksum stays as
    // written.
    for (int i : {16, 20}) {
        hugeHeader[i] = 0x00;
        hugeHeader[i + 1] = 0x01;
        hugeHeader[i + 2] = 0x86;
        hugeHeader[i + 3] = 0xA0;  // 100000
    }
    Bytes largeHeader = hugeHeader;
    // 0x00004000 is 16384, so the image would have 2^28 pixels.
    for (int i : {16, 20}) {
        largeHeader[i + 1] = 0x00;
        largeHeader[i + 2] = 0x40;
        largeHeader[i + 3] = 0x00;  // 16384: a side allowed, the pixel count not
    }
    // The raw cases sit on both sides of the limit: 6399 is the largest side accepted, 6400 is
    // refused. A raw file must also hold all its pixels, so 3 x 3 with 8 pixels gives no image.
    struct Case {
        const char* name;
        Bytes bytes;
        int width;  // 0: no valid image
        int height;
    } cases[] = {
        {"raw 2 x 2", MakeRawImage(2, 2, 4), 2, 2},
        {"raw width 6399", MakeRawImage(6399, 1, 6399), 6399, 1},
        {"raw width 6400", MakeRawImage(6400, 1, 6400), 0, 0},
        {"raw height 6400", MakeRawImage(1, 6400, 6400), 0, 0},
        {"raw one pixel short", MakeRawImage(3, 3, 8), 0, 0},
        {"raw header only, 0 x 0", MakeRawImage(0, 0, 0), 0, 0},
        {"shorter than a raw header", Bytes{1, 0, 0, 0, 1, 0, 0}, 0, 0},
        {"one byte", Bytes{0x89}, 0, 0},
        {"paletted PNG", guitest::WritePng({5, 2, PNG_COLOR_TYPE_PALETTE, 4}), 5, 2},
        {"grey and alpha PNG", guitest::WritePng({2, 2, PNG_COLOR_TYPE_GRAY_ALPHA, 8}), 0, 0},
        {"grey PNG with tRNS", guitest::WritePng({2, 2, PNG_COLOR_TYPE_GRAY, 8, false, true}), 0, 0},
        {"PNG claiming 100000 x 100000", hugeHeader, 0, 0},
        {"PNG claiming 16384 x 16384", largeHeader, 0, 0},
        {"16-bit grey PNG", grey16, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wxImage image = LoadBytes(c.bytes);
        EXPECT_EQ(image.IsOk(), c.width > 0);
        if (c.width > 0) {
            EXPECT_EQ(image.GetWidth(), c.width);
            EXPECT_EQ(image.GetHeight(), c.height);
        }
    }
    // LoadImageFromMemory shows only that there is no image; the code tells a refused kind, 5,
    // from a refused size, 4.
    EXPECT_EQ(PngCode(guitest::WritePng({2, 2, PNG_COLOR_TYPE_GRAY_ALPHA, 8})), 5);
    EXPECT_EQ(PngCode(guitest::WritePng({2, 2, PNG_COLOR_TYPE_GRAY, 8, false, true})), 5);
    EXPECT_EQ(PngCode(hugeHeader), 4);
    EXPECT_EQ(PngCode(largeHeader), 4);

    wxImage raw = LoadBytes(MakeRawImage(2, 2, 4));
    EXPECT_EQ(PixelOf(raw, 1, 1), 0x80000000u | 3 * 0x010203u);
}

TEST_F(ImageLoading, MissingDataIsCodeFourWithTheSourceNamed) {
    wxImageBuffer buffer;
    KUtils::ErrorChain png = ImageLoader::LoadPNGArray(nullptr, 0, buffer);
    KUtils::ErrorChain jpeg = ImageLoader::LoadJPGArray(nullptr, 0, buffer);
    EXPECT_EQ(png.getCode(0), 4);
    EXPECT_STREQ(png.getText().c_str(), "[ImageLoader::LoadPNGArray] Can't read NULL PNG data");
    EXPECT_EQ(jpeg.getCode(0), 4);
    EXPECT_STREQ(jpeg.getText().c_str(), "[ImageLoader::LoadJPGArray] Can't read NULL JPEG data");
    EXPECT_FALSE(LoadImageFromMemory(nullptr, 10).IsOk());
}

// Written by hand, since the generator's formula cannot be told which samples to use.
TEST_F(ImageLoading, SixteenBitSamplesKeepTheirHighByte) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Bytes out;
    png_set_write_fn(png, &out, guitest::AppendPngBytes, guitest::FlushNothing);
    png_set_IHDR(png, info, 2, 1, 16, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Two big-endian samples, 0xFFFF and 0x8000, whose high bytes are 255 and 128.
    png_byte row[] = {0xFF, 0xFF, 0x80, 0x00};
    png_write_row(png, row);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    wxImage image = LoadBytes(out);
    ASSERT_TRUE(image.IsOk());
    EXPECT_EQ(image.GetRed(0, 0), 255);
    EXPECT_EQ(image.GetRed(1, 0), 128);
}

TEST_F(ImageLoading, EveryPngLayoutDecodesToTheGeneratedPixels) {
    struct Layout {
        int colourType;
        std::vector<int> depths;
    } layouts[] = {
        {PNG_COLOR_TYPE_GRAY, {1, 2, 4, 8, 16}},
        {PNG_COLOR_TYPE_RGB, {8, 16}},
        {PNG_COLOR_TYPE_PALETTE, {1, 2, 4, 8}},
        {PNG_COLOR_TYPE_RGB_ALPHA, {8, 16}},
    };
    wxPNGHandler wxHandler;
    for (const Layout& layout : layouts) {
        for (int depth : layout.depths) {
            for (bool interlaced : {false, true}) {
                for (bool transparency : {false, true}) {
                    bool hasAlphaAlready = layout.colourType == PNG_COLOR_TYPE_RGB_ALPHA;
                    // PNG allows no tRNS chunk in a type that has an alpha channel.
                    if (transparency && hasAlphaAlready) continue;
                    // Seven pixels do not fill whole bytes at 1, 2 or 4 bits, so rows with padding
                    // bits are covered as well.
                    PngPicture picture{7, 5, layout.colourType, depth, interlaced, transparency};
                    SCOPED_TRACE(testing::Message() << "type " << picture.colourType << " depth " << depth
                                                    << " interlaced " << interlaced << " tRNS " << transparency);
                    Bytes file = guitest::WritePng(picture);
                    ASSERT_FALSE(file.empty());
                    if (transparency && layout.colourType == PNG_COLOR_TYPE_GRAY) {
                        EXPECT_EQ(PngCode(file), 5);
                        continue;
                    }
                    wxImage image = LoadBytes(file);
                    ASSERT_TRUE(image.IsOk());
                    EXPECT_EQ(image.HasAlpha(), hasAlphaAlready || transparency);
                    for (int y = 0; y < picture.height; ++y)
                        for (int x = 0; x < picture.width; ++x)
                            ASSERT_EQ(PixelOf(image, x, y), ExpectedPngPixel(picture, x, y)) << x << "," << y;

                    // The toolkit's decoder is a second witness: for images with alpha, a mistake
                    // shared by the generator and ExpectedPngPixel, which use the same formulas,
                    // would still show here.
                    wxMemoryInputStream stream(file.data(), file.size());
                    wxImage reference;
                    ASSERT_TRUE(wxHandler.LoadFile(&reference, stream, false));
                    if (reference.HasAlpha() && image.HasAlpha()) {
                        for (int y = 0; y < picture.height; ++y)
                            for (int x = 0; x < picture.width; ++x)
                                ASSERT_EQ(PixelOf(image, x, y), PixelOf(reference, x, y));
                    }
                }
            }
        }
    }
}

void AppendBigEndian(Bytes& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(value >> shift));
}

// The file as other encoders write it: gamma, resolution and text chunks
// around the image data, which is split into chunks of a few bytes.
Bytes WithOtherEncodersChunks(const Bytes& png) {
    Bytes out(png.begin(), png.begin() + 8);
    // A chunk is the length of its data, a four-letter type, the data and a CRC. The CRC covers
    // type and data but not the length, so typeAt marks where it begins.
    auto chunk = [&out](const char* type, const Bytes& data) {
        AppendBigEndian(out, uint32_t(data.size()));
        size_t typeAt = out.size();
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), data.begin(), data.end());
        AppendBigEndian(out, uint32_t(crc32(0, &out[typeAt], uInt(out.size() - typeAt))));
    };
    auto text = [](const std::string& keyword, const std::string& value) {
        Bytes data(keyword.begin(), keyword.end());
        data.push_back(0);
        data.insert(data.end(), value.begin(), value.end());
        return data;
    };
    Bytes imageData;
    // Length, type and CRC take 12 bytes around the data, so a chunk needs at least that many and
    // the next one starts 12 + length further on.
    for (size_t at = 8; at + 12 <= png.size();) {
        size_t length = size_t(png[at]) << 24 | size_t(png[at + 1]) << 16 | size_t(png[at + 2]) << 8 | png[at + 3];
        std::string type(png.begin() + at + 4, png.begin() + at + 8);
        Bytes data(png.begin() + at + 8, png.begin() + at + 8 + length);
        at += 12 + length;
        // The data of all IDAT chunks forms one compressed stream that may be cut anywhere. It is
        // collected here and written out again when IEND is reached: 12 bytes would become pieces
        // of 5, 5 and 2.
        if (type == "IDAT") {
            imageData.insert(imageData.end(), data.begin(), data.end());
            continue;
        }
        if (type == "IEND") {
            for (size_t piece = 0; piece < imageData.size(); piece += 5)
                chunk("IDAT",
                      Bytes(imageData.begin() + piece, imageData.begin() + std::min(piece + 5, imageData.size())));
            chunk("tEXt", text("Comment", "written again in small pieces"));
        }
        chunk(type.c_str(), data);
        // The format wants gAMA before the palette and the image data, and pHYs before the image
        // data, so they go straight after the header.
        if (type == "IHDR") {
            chunk("gAMA", {0x00, 0x00, 0xB1, 0x8F});
            chunk("pHYs", {0x00, 0x00, 0x0B, 0x13, 0x00, 0x00, 0x0B, 0x13, 0x01});
            chunk("tEXt", text("Software", "an icon editor"));
        }
    }
    return out;
}

// Every colour type, bit depth, interlacing and transparency the format has,
// as libpng and as other encoders write them, and a file of the tree.
TEST_F(ImageLoading, PngsOfEveryKindAgreeWithTheToolkitsDecoder) {
    struct Sample {
        std::string name;
        Bytes file;
        int code;
    };
    std::vector<Sample> samples = {
        {"progress_bar.png", ReadWholeFile(testsupport::fixturesFolder() / "gui" / "progress_bar.png"), 0},
    };
    const struct {
        int colourType;
        std::vector<int> depths;
    } layouts[] = {
        {PNG_COLOR_TYPE_GRAY, {1, 2, 4, 8, 16}}, {PNG_COLOR_TYPE_RGB, {8, 16}},
        {PNG_COLOR_TYPE_PALETTE, {1, 2, 4, 8}},  {PNG_COLOR_TYPE_GRAY_ALPHA, {8, 16}},
        {PNG_COLOR_TYPE_RGB_ALPHA, {8, 16}},
    };
    for (const auto& layout : layouts) {
        for (int depth : layout.depths) {
            for (bool interlaced : {false, true}) {
                for (bool transparency : {false, true}) {
                    if (transparency && (layout.colourType & PNG_COLOR_MASK_ALPHA)) continue;
                    // Grey with alpha, from its own channel or from tRNS, is refused.
                    const bool greyAlpha = layout.colourType == PNG_COLOR_TYPE_GRAY_ALPHA ||
                                           (layout.colourType == PNG_COLOR_TYPE_GRAY && transparency);
                    // A single pixel leaves six of the seven interlace passes empty; 33 x 17 goes
                    // past the 8 x 8 interlace pattern and ends rows inside a byte at small
                    // depths.
                    for (const auto& [width, height] : {std::pair(1, 1), std::pair(33, 17)}) {
                        PngPicture picture{width, height, layout.colourType, depth, interlaced, transparency};
                        const std::string name = "type " + std::to_string(layout.colourType) + " depth " +
                                                 std::to_string(depth) + (interlaced ? " interlaced" : "") +
                                                 (transparency ? " tRNS" : "") + " " + std::to_string(width) + "x" +
                                                 std::to_string(height);
                        Bytes file = guitest::WritePng(picture);
                        ASSERT_FALSE(file.empty()) << name;
                        samples.push_back({name, file, greyAlpha ? 5 : 0});
                        samples.push_back({name + " other encoder", WithOtherEncodersChunks(file), greyAlpha ? 5 : 0});
                    }
                }
            }
        }
    }
    wxPNGHandler wxHandler;
    // Keeps messages of the toolkit's decoder out of the test's output.
    wxLogNull quiet;
    for (const Sample& sample : samples) {
        SCOPED_TRACE(sample.name);
        wxImageBuffer buffer;
        ASSERT_EQ(ImageLoader::LoadPNGArray(sample.file.data(), sample.file.size(), buffer).getCode(0), sample.code);
        if (sample.code != 0) continue;
        wxImage image = buffer.ToImage();
        wxMemoryInputStream stream(sample.file.data(), sample.file.size());
        wxImage reference;
        ASSERT_TRUE(wxHandler.LoadFile(&reference, stream, false));
        ASSERT_EQ(image.GetSize(), reference.GetSize());
        const size_t pixels = size_t(image.GetWidth()) * image.GetHeight();
        const unsigned char* ours = image.GetData();
        const unsigned char* theirs = reference.GetData();
        const unsigned char* ourAlpha = image.HasAlpha() ? image.GetAlpha() : nullptr;
        const unsigned char* theirAlpha = reference.HasAlpha() ? reference.GetAlpha() : nullptr;
        // A missing alpha plane counts as 255 for each pixel, so it makes no difference whether
        // one decoder adds an opaque plane and the other does not.
        for (size_t i = 0; i < pixels; ++i) {
            ASSERT_EQ(memcmp(ours + i * 3, theirs + i * 3, 3), 0) << "pixel " << i;
            ASSERT_EQ(ourAlpha ? ourAlpha[i] : 255u, theirAlpha ? theirAlpha[i] : 255u) << "pixel " << i;
        }
    }
}

TEST_F(ImageLoading, CutFilesEndWithCodeThreeAndPrintNothing) {
    PngPicture picture{16, 16, PNG_COLOR_TYPE_RGB, 8};
    Bytes png = guitest::WritePng(picture);
    Bytes cmyk(16 * 16 * 4, 100);
    Bytes jpeg = guitest::WriteCmykJpeg(16, 16, cmyk, true);
    // libpng and libjpeg print their errors to standard error unless a program replaces their
    // handlers, so silence shows that the loader does. The output is taken back before the checks,
    // or their failure messages would be captured too.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int pngCode = PngCode(Bytes(png.begin(), png.begin() + png.size() / 2));
    int jpegCode = JpegCode(Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 2));
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(pngCode, 3);
    EXPECT_EQ(jpegCode, 3);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
}

TEST_F(ImageLoading, DamagedVariantsNeverCrash) {
    std::vector<Bytes> corpus = {
        guitest::WritePng({9, 7, PNG_COLOR_TYPE_RGB_ALPHA, 8, true}),
        guitest::WritePng({9, 7, PNG_COLOR_TYPE_PALETTE, 4}),
        guitest::WriteCmykJpeg(9, 7, Bytes(9 * 7 * 4, 30), false),
        MakeRawImage(3, 3, 9),
    };
    // A fixed seed gives the same random numbers in each run, so a failure can be repeated.
    std::mt19937 random(38);
    testing::internal::CaptureStderr();
    for (const Bytes& file : corpus) {
        // About 60 lengths for each file, from empty upwards. The raw file has only 44 bytes, so
        // its step is raised from 0 to 1; with a step of 0 the loop would never end.
        for (size_t cut = 0; cut < file.size(); cut += std::max<size_t>(1, file.size() / 60))
            LoadBytes(Bytes(file.begin(), file.begin() + cut));
        // One bit is flipped at a time. The result is not looked at, as a damaged file may still
        // hold a valid image.
        for (int flip = 0; flip < 100; ++flip) {
            Bytes damaged = file;
            damaged[random() % damaged.size()] ^= static_cast<unsigned char>(1u << (random() % 8));
            LoadBytes(damaged);
        }
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The offset of the frame header's height field in a baseline JPEG.
size_t JpegSizeOffset(const Bytes& file) {
    // Looks for FF C0 after the start marker. Two bytes of length and one of precision follow, so
    // the height is at i + 5 and the width at i + 7; the bound keeps both inside the file. The
    // result 0 means not found, since offset 0 belongs to the start marker.
    for (size_t i = 2; i + 8 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == 0xC0) return i + 5;
    return 0;
}

TEST_F(ImageLoading, DamagedJpegsAreRefusedWithTheirCode) {
    Bytes good = guitest::WriteCmykJpeg(8, 8, Bytes(8 * 8 * 4, 60), true);
    ASSERT_NE(JpegSizeOffset(good), 0u);
    Bytes wide = good;
    wide[JpegSizeOffset(good) + 2] = 0x4E;  // width 20000
    wide[JpegSizeOffset(good) + 3] = 0x20;
    Bytes manyPixels = good;
    manyPixels[JpegSizeOffset(good)] = 0x30;  // 12288 x 12288: sides allowed, 2^27 pixels are not
    manyPixels[JpegSizeOffset(good) + 1] = 0x00;
    manyPixels[JpegSizeOffset(good) + 2] = 0x30;
    manyPixels[JpegSizeOffset(good) + 3] = 0x00;
    // An application marker whose length runs past the end is skipped over.
    Bytes skipPastEnd = {0xFF, 0xD8, 0xFF, 0xE1, 0x10, 0x00, 'E', 'x', 'i', 'f'};
    struct Case {
        const char* name;
        Bytes bytes;
        int code;
    } cases[] = {
        {"whole file", good, 0},
        {"width 20000", wide, 4},
        {"12288 x 12288", manyPixels, 4},
        {"marker skipped past the end", skipPastEnd, 3},
        {"signature only", Bytes{0xFF, 0xD8}, 3},
        {"cut at the first scan", Bytes(good.begin(), good.end() - 40), 3},
    };
    testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JpegCode(c.bytes), c.code);
        // The two ways to load must agree: there is an image exactly when the code is 0.
        EXPECT_EQ(LoadBytes(c.bytes).IsOk(), c.code == 0);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The tests here need the cjpeg and djpeg programs. Without them they fail instead of being
// skipped, so a machine that lacks them is noticed.
class JpegWitness : public guitest::WxImageTest {
protected:
    void SetUp() override {
        guitest::WxImageTest::SetUp();
        if (system("command -v cjpeg >/dev/null && command -v djpeg >/dev/null") != 0)
            GTEST_FAIL() << "cjpeg and djpeg (libjpeg-turbo-progs) are needed";
        // The process id in the name keeps test programs running at the same time out of each
        // other's files.
        folder_ = std::filesystem::temp_directory_path() / ("kavo-jpeg-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::filesystem::path folder_;
};

// A binary PNM header's payload: the bytes after the third number and its single space.
Bytes PnmPixels(const Bytes& pnm) {
    int numbers = 0;
    // Starts behind the two characters of the type, P5 or P6, and expects no comment lines in the
    // header.
    size_t i = 2;
    while (numbers < 3 && i < pnm.size()) {
        while (i < pnm.size() && isspace(pnm[i])) ++i;
        while (i < pnm.size() && isdigit(pnm[i])) ++i;
        ++numbers;
    }
    // Just one blank ends the header. Skipping more would swallow first pixels whose values happen
    // to be blank characters.
    return Bytes(pnm.begin() + i + 1, pnm.end());
}

TEST_F(JpegWitness, CjpegFilesDecodeToDjpegsBytes) {
    const int width = 23;
    const int height = 17;
    for (bool grey : {false, true}) {
        std::string header =
            std::string(grey ? "P5\n" : "P6\n") + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
        Bytes pnm(header.begin(), header.end());
        for (int i = 0; i < width * height * (grey ? 1 : 3); ++i)
            pnm.push_back(static_cast<unsigned char>((i * 7 + (i / 29) * 13) % 256));
        std::filesystem::path input = folder_ / (grey ? "in.pgm" : "in.ppm");
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before cjpeg reads it.
        std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(pnm.data()), pnm.size());
        for (const char* options : {"", "-grayscale", "-progressive", "-restart 1"}) {
            SCOPED_TRACE(std::string(grey ? "grey " : "colour ") + options);
            std::filesystem::path jpeg = folder_ / "out.jpg";
            std::filesystem::path decoded = folder_ / "out.pnm";
            std::string command = "cjpeg " + std::string(options) + " -outfile " + jpeg.string() + " " +
                                  input.string() + " && djpeg -pnm -outfile " + decoded.string() + " " + jpeg.string();
            ASSERT_EQ(system(command.c_str()), 0);
            Bytes expected = PnmPixels(ReadWholeFile(decoded));
            // A grey JPEG need not come from a grey input: -grayscale makes one from colour too.
            // The type djpeg wrote, P5 or P6, tells how many bytes each pixel has.
            bool greyOutput = ReadWholeFile(decoded)[1] == '5';
            wxImage image = LoadBytes(ReadWholeFile(jpeg));
            ASSERT_TRUE(image.IsOk());
            EXPECT_FALSE(image.HasAlpha());
            Bytes actual;
            const unsigned char* rgb = image.GetData();
            for (int i = 0; i < width * height; ++i) {
                if (greyOutput) {
                    // A grey JPEG is given as RGB with three equal channels, so one of them is
                    // enough to compare.
                    EXPECT_TRUE(rgb[i * 3] == rgb[i * 3 + 1] && rgb[i * 3] == rgb[i * 3 + 2]);
                    actual.push_back(rgb[i * 3]);
                } else {
                    actual.insert(actual.end(), rgb + i * 3, rgb + i * 3 + 3);
                }
            }
            // Every byte must match, so the loader's decoding settings and its libjpeg have to
            // round as djpeg does.
            EXPECT_EQ(actual, expected);
        }
    }
}

TEST_F(JpegWitness, CmykFilesDecodeThroughTheInkFormula) {
    const int width = 8;
    const int height = 8;
    Bytes cmyk;
    // The four samples of a pixel differ, so a mix-up of channels can show: pixel 0 has 0, 67, 134
    // and 201.
    for (int i = 0; i < width * height; ++i)
        for (int channel = 0; channel < 4; ++channel)
            cmyk.push_back(static_cast<unsigned char>((i * 31 + channel * 67) % 256));
    for (bool adobe : {true, false}) {
        SCOPED_TRACE(adobe ? "with the Adobe marker" : "without the Adobe marker");
        Bytes file = guitest::WriteCmykJpeg(width, height, cmyk, adobe);
        bool sawAdobe = false;
        // JPEG changes the samples, so the formula starts from what libjpeg decodes and not from
        // the input.
        Bytes samples = guitest::DecodeCmykSamples(file, sawAdobe);
        ASSERT_EQ(sawAdobe, adobe);
        wxImage image = LoadBytes(file);
        ASSERT_TRUE(image.IsOk());
        EXPECT_FALSE(image.HasAlpha());
        for (int i = 0; i < width * height; ++i) {
            const unsigned char* s = &samples[i * 4];
            for (int channel = 0; channel < 3; ++channel) {
                // With the marker the samples are taken as inverted, 255 meaning no ink: 200 with
                // black 128 gives 200 * 128 / 255 = 100. Without it they are amounts of ink, and
                // the same samples give 55 * 127 / 255 = 27. Fractions are dropped.
                unsigned expected =
                    adobe ? unsigned(s[channel]) * s[3] / 255 : unsigned(255 - s[channel]) * (255 - s[3]) / 255;
                ASSERT_EQ(image.GetData()[i * 3 + channel], expected) << i;
            }
        }
    }
}

}  // namespace
}  // namespace image_loader_test
