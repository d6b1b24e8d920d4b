/*
 * Scales, recolours and blends small images whose pixels are known and compares the results with
 * values worked out by hand. The tests start with whole images, go down to one line of float
 * samples, and end with the image list built from five icons. Scaling calls take a weight cache
 * that the test creates itself, so the entries it inspects come from its own calls.
 */
#include <cmath>

#include <wx/image.h>

#include "tests/gui/gui_toolkit.h"
#include "ui/gui/resample.h"

namespace resample_test {
namespace {

// Blue is 77 everywhere, so a blended blue has one expected value at any pixel, while red and
// green tell positions apart: red is 45 at x = 5. The image starts uncleared because the loop
// writes each pixel, and the alpha plane must exist before SetAlpha may be called.
wxImage MakeGradientImage(int width, int height, bool alpha) {
    wxImage image(width, height, false);
    if (alpha) image.InitAlpha();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            image.SetRGB(x, y, (x * 9) % 256, (y * 5) % 256, 77);
            if (alpha) image.SetAlpha(x, y, 200);
        }
    return image;
}

class Resampling : public guitest::WxImageTest {};

TEST_F(Resampling, SizesThatDifferByTwoAtMostAreNotScaled) {
    ResampleWeightCache cache;
    wxImage image = MakeGradientImage(40, 30, false);
    // A wanted side of 0 takes the image's side times the scale: 40 × 0.5 = 20. A wanted side
    // above 0 is already in final pixels, so 60 x 40 at scale 2.0 stays 60 x 40.
    struct Case {
        double scale;
        int wantedWidth;
        int wantedHeight;
        int width;
        int height;
    } cases[] = {
        {1.0, 0, 0, 40, 30},  {1.05, 0, 0, 40, 30},   // 42 x 31: within 2
        {0.5, 0, 0, 20, 15},  {1.0, 38, 28, 40, 30},  // wanted 38 x 28: within 2
        {1.0, 20, 0, 20, 30}, {2.0, 60, 40, 60, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.scale << " " << c.wantedWidth << "x" << c.wantedHeight);
        wxImage scaled = ScaleToFontScale(image, c.wantedWidth, c.wantedHeight, c.scale, cache);
        EXPECT_EQ(scaled.GetWidth(), c.width);
        EXPECT_EQ(scaled.GetHeight(), c.height);
    }
}

TEST_F(Resampling, ThinLinesAndConstantImagesReduceSoundly) {
    ResampleWeightCache cache;
    struct Case {
        int width, height, targetWidth, targetHeight;
    } cases[] = {{1, 40, 1, 10}, {40, 1, 10, 1}, {40, 40, 1, 1}, {12, 12, 5, 7}, {2, 2, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " to " << c.targetWidth << "x"
                                        << c.targetHeight);
        wxImage constant(c.width, c.height, false);
        constant.SetRGB(wxRect(0, 0, c.width, c.height), 90, 180, 33);
        constant.InitAlpha();
        // The alpha plane holds one byte a pixel, apart from the RGB data, and exists only after
        // InitAlpha.
        memset(constant.GetAlpha(), 128, size_t(c.width) * c.height);
        wxImage reduced = ResampleImage(constant, c.targetWidth, c.targetHeight, cache);
        // These two checks stop the test, because the loops below would otherwise read pixels or
        // an alpha plane that are not there.
        ASSERT_EQ(reduced.GetSize(), wxSize(c.targetWidth, c.targetHeight));
        ASSERT_TRUE(reduced.HasAlpha());
        for (int y = 0; y < c.targetHeight; ++y)
            for (int x = 0; x < c.targetWidth; ++x) {
                // 180/255 × 256 is 180.7: the tent weights sum to one, so the byte comes back.
                EXPECT_EQ(reduced.GetRed(x, y), 90);
                EXPECT_EQ(reduced.GetGreen(x, y), 180);
                EXPECT_EQ(reduced.GetBlue(x, y), 33);
                EXPECT_EQ(reduced.GetAlpha(x, y), 128);
            }
    }
}

TEST_F(Resampling, LineIsTheTentWeightedMean) {
    ResampleWeightCache cache;
    // 5 samples onto 3 targets: step 0.5; target 1 takes samples 1, 2, 3 with weights 0.5, 1, 0.5.
    FloatColour source[5] = {{0, 0, 0}, {0.2f, 0, 0}, {0.4f, 0, 0}, {0.8f, 0, 0}, {1, 0, 0}};
    FloatColour target[3];
    const float* weights = ResampleWeights(cache, 5, 3);
    ResampleLine(source, 5, target, 3, weights);
    // Sample 0 lies on target 0 with weight 1 and sample 1 half a step away with 0.5. Dividing by
    // their sum, 1.5, keeps the edge from darkening: 0.1 / 1.5 is about 0.067.
    EXPECT_FLOAT_EQ(target[0].red, (0 + 0.2f * 0.5f) / 1.5f);
    EXPECT_FLOAT_EQ(target[1].red, (0.2f * 0.5f + 0.4f + 0.8f * 0.5f) / 2.0f);
    EXPECT_FLOAT_EQ(target[2].red, (0.8f * 0.5f + 1.0f) / 1.5f);
    EXPECT_FLOAT_EQ(target[1].alpha, 1.0f);
    // The same pair of lengths must give back the same pointer and add no second entry, which
    // shows that the weights were reused.
    EXPECT_EQ(ResampleWeights(cache, 5, 3), weights);
    EXPECT_EQ(cache.entries.size(), 1u);
    ResampleWeights(cache, 1, 4);
    // The newest entry stands at the front of the cache.
    EXPECT_EQ(cache.entries.front().sourceLength, 1);
}

TEST_F(Resampling, FlattenAndGreyReplacement) {
    wxImage image(2, 1, false);
    image.SetRGB(0, 0, 240, 240, 240);
    image.SetRGB(1, 0, 240, 240, 239);
    // Only a pixel with all three channels at 240 moves to 241; the neighbour with blue 239 must
    // stay as it is.
    ReplaceGrey240(image);
    EXPECT_EQ(image.GetRed(0, 0), 241);
    EXPECT_EQ(image.GetBlue(0, 0), 241);
    EXPECT_EQ(image.GetBlue(1, 0), 239);

    image.InitAlpha();
    image.SetAlpha(0, 0, 0);
    image.SetAlpha(1, 0, 51);  // x = 0.2
    FlattenAlpha(image, wxColour(100, 0, 200));
    EXPECT_EQ(image.GetRed(0, 0), 100);
    EXPECT_EQ(image.GetRed(1, 0), int(100 * 0.8 + 240 * 0.2));
    // 160 + 47.8 is 207.8, and the conversion to int cuts it to 207, so the blend is expected to
    // truncate, not round.
    EXPECT_EQ(image.GetBlue(1, 0), int(200 * 0.8 + 239 * 0.2));
    EXPECT_EQ(image.GetAlpha(1, 0), 255);
}

class TaskImages : public guitest::WxWindowTest {};

TEST_F(TaskImages, IconsAreScaledAndBlendedOntoTheBackground) {
    ResampleWeightCache cache;
    wxImage icons[5];
    for (wxImage& icon : icons) icon = MakeGradientImage(16, 16, true);
    icons[4] = MakeGradientImage(16, 16, false);  // no alpha plane: reads as transparent
    std::unique_ptr<wxImageList> list = BuildTaskImageList(icons, wxColour(10, 20, 30), 0, 0, 1.0, cache);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->GetImageCount(), 5);
    EXPECT_EQ(list->GetSize(), wxSize(16, 16));
    wxImage opaque = list->GetBitmap(4).ConvertToImage();
    // The gradient has red 45 and blue 77 here; 10 and 30 are the background's, so nothing of the
    // icon shows.
    EXPECT_EQ(opaque.GetRed(5, 5), 10);
    EXPECT_EQ(opaque.GetBlue(5, 5), 30);
    wxImage blended = list->GetBitmap(0).ConvertToImage();
    // 60.39 + 6.47 is 66.86, cut to 66.
    EXPECT_EQ(blended.GetBlue(3, 3), int(77 * (200 / 255.0) + 30 * (1 - 200 / 255.0)));

    std::unique_ptr<wxImageList> scaled = BuildTaskImageList(icons, *wxWHITE, 8, 8, 1.5, cache);
    ASSERT_TRUE(scaled);
    // Unlike in ScaleToFontScale, the wanted icon size is multiplied by the scale: 8 × 1.5 = 12.
    EXPECT_EQ(scaled->GetSize(), wxSize(12, 12));
    icons[2] = wxImage();
    // One invalid image among the five is enough to get no list at all.
    EXPECT_FALSE(BuildTaskImageList(icons, *wxWHITE, 0, 0, 1.0, cache));
}

}  // namespace
}  // namespace resample_test
