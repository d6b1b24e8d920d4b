/*
 * Checks the custom progress bar in three ways: the image it builds, the pixels it paints and the
 * number of times it redraws or rebuilds. The built image is two looks stacked on each other, the
 * empty bar in the upper half and the full bar in the lower, and painting combines pieces of both.
 * Tests create bars on a frame that is not shown and read them back through a memory bitmap. The
 * frame's background colour also enters the built image, so the colour set in the fixture and
 * those given to BuildImage for comparison have to agree.
 */
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/wfstream.h>

#include "tests/gui/gui_toolkit.h"
#include "tests/support/fixtures.h"
#include "ui/gui/colour_ops.h"
#include "ui/gui/custom_progress_bar.h"

namespace progress_bar_test {
namespace {

// Counts the redraw requests and the rebuilds of the cached bitmap.
class CountingProgressBar : public wxCustomProgressBar {
public:
    using wxCustomProgressBar::wxCustomProgressBar;
    // Counts the request and passes it on, so the bar behaves as it would without the counter.
    void Refresh(bool eraseBackground = true, const wxRect* rect = nullptr) override {
        ++refreshes;
        wxCustomProgressBar::Refresh(eraseBackground, rect);
    }
    int refreshes = 0;
    int rebuilds = 0;

protected:
    void Rebuild() override {
        ++rebuilds;
        wxCustomProgressBar::Rebuild();
    }
};

class ProgressBarTest : public guitest::WxWindowTest {
protected:
    void SetUp() override {
        guitest::WxWindowTest::SetUp();
        // A fatal failure in the base setup only returns from that function. Without this check
        // the frame would be created even though the setup had failed.
        if (HasFatalFailure()) return;
        frame_ = new wxFrame(nullptr, wxID_ANY, "bar");
        frame_->SetBackgroundColour(wxColour(200, 210, 220));
    }
    void TearDown() override {
        // The frame is null if setup stopped early. Destroying it takes the bars with it, as they
        // are its children.
        if (frame_) frame_->Destroy();
    }

    CountingProgressBar* MakeBar(wxSize size, int border, const wxColour& background, const wxColour& foreground) {
        // The 100 is the range, so the values in these tests read as percentages until a test
        // changes it.
        auto* bar = new CountingProgressBar(frame_, wxID_ANY, 100, wxPoint(0, 0), size, 0, border);
        bar->SetBackgroundColour(background);
        bar->SetForegroundColour(foreground);
        return bar;
    }

    // What the bar paints, read back from a bitmap of its size.
    static wxImage PaintOf(wxCustomProgressBar& bar, wxSize size) {
        // A bitmap needs at least one pixel each way, so a bar of size 0x0 still gets a 1x1
        // target.
        wxBitmap target(std::max(size.x, 1), std::max(size.y, 1), 24);
        {
            // The inner scope ends the device context, which releases the bitmap before it is
            // converted.
            wxMemoryDC dc(target);
            // An unusual colour that marks whatever the bar leaves unpainted.
            dc.SetBackground(wxBrush(wxColour(1, 2, 3)));
            dc.Clear();
            bar.Draw(dc);
        }
        return target.ConvertToImage();
    }

    wxFrame* frame_ = nullptr;
};

wxColour ColourAt(const wxImage& image, int x, int y) {
    return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

// The last case is the smallest that still gets a frame: with border 4, a width of 17 or a height
// of 9 is refused, as the test of small bars shows, while 18x10 is built.
TEST_F(ProgressBarTest, BuiltImageFollowsTheGradientAndFrame) {
    struct Case {
        wxSize size;
        int border;
        wxColour background;
        wxColour foreground;
    } cases[] = {
        {{200, 24}, 4, wxColour(240, 240, 240), wxColour(40, 120, 220)},
        {{60, 12}, 2, wxColour(30, 30, 30), wxColour(255, 200, 0)},
        {{18, 10}, 4, wxColour(128, 64, 0), wxColour(0, 255, 128)},
    };
    const wxColour parent(200, 210, 220);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.x << "x" << c.size.y << " border " << c.border);
        wxImage image = wxCustomProgressBar::BuildImage(c.size, c.border, c.background, c.foreground, parent);
        ASSERT_TRUE(image.IsOk());
        ASSERT_EQ(image.GetSize(), wxSize(c.size.x, 2 * c.size.y));
        const int w = c.size.x;
        const int hgt = c.size.y;
        const int b = c.border;
        // Number of gradient rows: a height of 24 with border 4 gives 24 - 8 - 1 = 15, and 10 with
        // the same border gives a single row.
        const int h = hgt - 2 * b - 1;
        const int brightest = std::max({c.foreground.Red(), c.foreground.Green(), c.foreground.Blue()});
        // The darker end is lowered by a quarter of the strongest channel: for (40, 120, 220) that
        // is 220 / 4 = 55.
        const wxColour dark = AddToColour(c.foreground, -(brightest / 4));
        // Reads the lower half, hence the offset hgt. With 15 rows the blend weight falls from 1
        // in the first row to 1/15 in the last.
        for (int j = 0; j < h; ++j)
            for (int x = 2 * b - 1; x <= w - 2 * b - 1; ++x)
                ASSERT_TRUE(
                    SameRGB(ColourAt(image, x, hgt + b + j), BlendColour(c.foreground, dark, 1 - j * (1.0 / h))))
                    << x << "," << j;
        // The empty inside is the background; the first line is the template's shadow.
        if (hgt >= 2 * b + 4) {
            EXPECT_TRUE(SameRGB(ColourAt(image, w / 2, hgt / 2), c.background));
        }
        for (int x = b; x < w - b; ++x) ASSERT_FALSE(SameRGB(ColourAt(image, x, 0), c.background)) << x;
        // Both looks share the frame at the far right.
        EXPECT_TRUE(SameRGB(ColourAt(image, w - 1, hgt / 2), ColourAt(image, w - 1, hgt + hgt / 2)));
    }
}

// Guards against regressions only: the values themselves are checked above.
TEST_F(ProgressBarTest, BuiltImageMatchesTheGoldenOne) {
    wxImage golden;
    wxPNGHandler handler;
    wxFileInputStream in((testsupport::fixturesFolder() / "gui" / "progress_bar.png").string());
    ASSERT_TRUE(in.IsOk());
    ASSERT_TRUE(handler.LoadFile(&golden, in, false));
    wxImage image = wxCustomProgressBar::BuildImage({200, 24}, 4, wxColour(250, 250, 250), wxColour(40, 120, 220),
                                                    wxColour(236, 236, 236));
    // Has to pass before the byte comparison, which reads 200 x 48 pixels of three bytes from both
    // images.
    ASSERT_EQ(image.GetSize(), golden.GetSize());
    EXPECT_EQ(memcmp(image.GetData(), golden.GetData(), size_t(200) * 48 * 3), 0);
}

TEST_F(ProgressBarTest, PaintComposesSixRectangles) {
    const wxSize size(120, 20);
    const int c = 4;
    const wxColour background(220, 220, 220);
    const wxColour foreground(30, 140, 60);
    CountingProgressBar* bar = MakeBar(size, c, background, foreground);
    wxImage looks = wxCustomProgressBar::BuildImage(size, c, background, foreground, wxColour(200, 210, 220));
    // Width that the value is scaled to: 120 - 16 + 2 = 106. Value 50 gives a fill of 53, while
    // value 1 gives 1, which is still drawn as empty.
    const int inside = size.x - 4 * c + 2;
    for (unsigned value : {0u, 1u, 50u, 100u}) {
        SCOPED_TRACE(value);
        bar->SetValue(value);
        wxImage painted = PaintOf(*bar, size);
        const int fill = int(value * inside / 100);
        wxImage expected = looks.GetSubImage(wxRect(0, 0, size.x, size.y));
        if (fill > 1) {
            const int H = size.y;
            struct Copy {
                int x, width, fromX, fromY;
            } copies[] = {
                {0, c, 0, 0},
                {3 * c - 2 + fill, inside - fill, c, 0},
                {size.x - c, c, size.x - c, 0},
                {c - 1, c - 1, c - 1, H},
                {2 * c - 2, fill + 1, 2 * c - 2, H},
                {2 * c - 1 + fill, c - 1, size.x - 2 * c + 1, H},
            };
            // The first three pieces come from the empty look, the last three from the full one.
            // For value 50 the filled part covers columns 6 to 59, its right end 60 to 62, and the
            // empty rest starts at 63 and reaches 115. At value 100 that rest has width 0 and is
            // skipped.
            for (const Copy& copy : copies)
                if (copy.width > 0)
                    expected.Paste(looks.GetSubImage(wxRect(copy.fromX, copy.fromY, copy.width, H)), copy.x, 0);
        }
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
                ASSERT_TRUE(SameRGB(ColourAt(painted, x, y), ColourAt(expected, x, y))) << x << "," << y;
    }
}

TEST_F(ProgressBarTest, RedrawsAndRebuildsOnlyWhenNeeded) {
    CountingProgressBar* bar = MakeBar({100, 16}, 3, *wxWHITE, *wxBLUE);
    bar->SetValue(40);
    bar->SetValue(40);
    EXPECT_EQ(bar->refreshes, 1);
    bar->SetValue(0);
    bar->SetValue(0);
    // The repeated 40 asked for no redraw, but both calls with 0 do, which makes 1 + 2 = 3.
    EXPECT_EQ(bar->refreshes, 3);

    PaintOf(*bar, {100, 16});
    // The bitmap is built on the first paint and then reused; below, a new colour and a new size
    // each cost one rebuild, however often the bar is painted afterwards.
    EXPECT_EQ(bar->rebuilds, 1);
    PaintOf(*bar, {100, 16});
    EXPECT_EQ(bar->rebuilds, 1);
    bar->SetForegroundColour(*wxRED);
    PaintOf(*bar, {100, 16});
    PaintOf(*bar, {100, 16});
    EXPECT_EQ(bar->rebuilds, 2);
    bar->SetSize(90, 16);
    PaintOf(*bar, {90, 16});
    PaintOf(*bar, {90, 16});
    EXPECT_EQ(bar->rebuilds, 3);
}

TEST_F(ProgressBarTest, ValueAboveTheRangeFillsTheBar) {
    const wxSize size(80, 14);
    CountingProgressBar* full = MakeBar(size, 3, *wxWHITE, *wxBLUE);
    full->SetValue(100);
    wxImage reference = PaintOf(*full, size);
    CountingProgressBar* bar = MakeBar(size, 3, *wxWHITE, *wxBLUE);
    // Converted to unsigned, -5 becomes a huge number, so it is limited to the range like 101.
    for (unsigned value : {101u, static_cast<unsigned>(-5)}) {
        bar->SetValue(value);
        EXPECT_EQ(bar->GetValue(), 100u);
        wxImage painted = PaintOf(*bar, size);
        EXPECT_EQ(memcmp(painted.GetData(), reference.GetData(), size_t(size.x) * size.y * 3), 0);
    }
    // A range of zero is ignored and the old one stays.
    bar->SetRange(0);
    EXPECT_EQ(bar->GetRange(), 100u);
    CountingProgressBar* shrunk = MakeBar(size, 3, *wxWHITE, *wxBLUE);
    shrunk->SetValue(80);
    // The value 80 now lies above the range, and the bar must look the same as a full one.
    shrunk->SetRange(50);
    wxImage painted = PaintOf(*shrunk, size);
    EXPECT_EQ(memcmp(painted.GetData(), reference.GetData(), size_t(size.x) * size.y * 3), 0);
    bar->SetRange(400);
    EXPECT_EQ(bar->GetRange(), 400u);
}

TEST_F(ProgressBarTest, BarsTooSmallForTheFrameAreDrawnPlain) {
    const int c = 4;
    const wxColour background(10, 200, 10);
    const wxColour foreground(200, 10, 10);
    // Each size falls short of what border 4 needs: 17 is one pixel too narrow and 9 one pixel too
    // low. BuildImage then returns an invalid image and the bar paints two flat areas.
    for (wxSize size : {wxSize(0, 0), wxSize(1, 1), wxSize(4 * c + 1, 30), wxSize(60, 2 * c + 1)}) {
        SCOPED_TRACE(testing::Message() << size.x << "x" << size.y);
        EXPECT_FALSE(wxCustomProgressBar::BuildImage(size, c, background, foreground, *wxWHITE).IsOk());
        CountingProgressBar* bar = MakeBar(size, c, background, foreground);
        bar->SetValue(50);
        wxImage painted = PaintOf(*bar, size);
        if (size.x == 0) {
            EXPECT_TRUE(SameRGB(ColourAt(painted, 0, 0), wxColour(1, 2, 3)));  // nothing drawn
            continue;
        }
        // Rounds down: width 17 gives 8 filled columns, width 60 gives 30, and width 1 gives none.
        const int filled = 50 * size.x / 100;
        for (int x = 0; x < size.x; ++x)
            for (int y = 0; y < size.y; ++y)
                ASSERT_TRUE(SameRGB(ColourAt(painted, x, y), x < filled ? foreground : background)) << x << "," << y;
    }
}

}  // namespace
}  // namespace progress_bar_test
