/*
 * Paints a progress bar from a cached bitmap holding its empty look above its filled look. Draw
 * first checks whether colours or size have changed and, if so, stores the new ones and has
 * Rebuild make the bitmap through BuildImage. It then copies strips of both looks side by side,
 * split where the value falls. Without a bitmap, because the bar is too small or the image could
 * not be made, DrawPlain draws rectangles instead.
 */
#include "ui/gui/custom_progress_bar.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <wx/dcbuffer.h>
#include <wx/dcmemory.h>

#include "ui/gui/colour_ops.h"

namespace {

void SetPixelInside(wxImage& image, int x, int y, const wxColour& colour) {
    if (x >= 0 && y >= 0 && x < image.GetWidth() && y < image.GetHeight())
        image.SetRGB(x, y, colour.Red(), colour.Green(), colour.Blue());
}

void FillRect(wxImage& image, const wxRect& rect, const wxColour& colour) {
    // wxRect's bottom and right are the last pixels inside, hence the + 1; an empty rectangle
    // draws nothing.
    for (int y = rect.y; y < rect.GetBottom() + 1; ++y)
        for (int x = rect.x; x < rect.GetRight() + 1; ++x) SetPixelInside(image, x, y, colour);
}

void DrawEmptyRow(wxImage& image, int width, int height, int c, const wxColour& background,
                  const wxColour& parentBackground) {
    FillRect(image, wxRect(0, 0, width, height), background);
    const int n = 2 * c + 2;
    // The grid is a small rounded frame whose quarters become the bar's corners. For c = 3, n is 8
    // and column 3 runs from the top as parent background (d = 5), shadow (d = 0), then background
    // from d = -3 on.
    const std::vector<float> dist = CornerDistances(c - 1, n);
    const wxColour shadow = ScaleColour(background, 0.5);
    std::vector<wxColour> grid(size_t(n) * n, background);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            float d = dist[i * n + j];
            wxColour& cell = grid[i * n + j];
            if (d < c && d > -c && i + j < n + 1) {
                // The last row takes its light edge from the row above, so rows must be filled
                // from the top down, and smoothing must wait, as it would upset these exact colour
                // comparisons.
                cell = shadow;
            } else if (i == n - 1 &&
                       (SameRGB(grid[(i - 1) * n + j], background) || SameRGB(grid[(i - 1) * n + j], shadow))) {
                cell = ScaleColour(parentBackground, 1.25);
            } else if (d >= c) {
                cell = parentBackground;
            }
        }
    }
    SmoothColours(grid, n, n, 0.6);

    const int m = n / 2 - 1;
    // Maps grid indexes to the two ends of a side. With c = 3 and length 100, 0 .. 2 stay and 3 ..
    // 6 become 96 .. 99. Callers add 1 to the grid index, which leaves out the grid's first row
    // and column.
    auto place = [m](int index, int length, int c) { return index < m ? index : length - 2 * c - 1 + index; };
    // Stretches the grid's middle column and middle row along the sides. These lines cross in the
    // corners, so the corner pixels are placed after them.
    for (int j = 0; j <= n - 2; ++j) {
        const wxColour& edge = grid[(j + 1) * n + n / 2];
        FillRect(image, wxRect(0, place(j, height, c), width, 1), edge);
        const wxColour& side = grid[(n / 2) * n + j + 1];
        FillRect(image, wxRect(place(j, width, c), 0, 1, height - 1), side);
    }
    for (int i = 0; i <= n - 2; ++i)
        for (int j = 0; j <= n - 2; ++j)
            SetPixelInside(image, place(j, width, c), place(i, height, c), grid[(i + 1) * n + j + 1]);
}

void DrawFilledRow(wxImage& image, int a, int height, int c, const wxColour& background, const wxColour& foreground) {
    const int brightest = std::max({foreground.Red(), foreground.Green(), foreground.Blue()});
    // A foreground of (0, 120, 200) gives 200 / 4 = 50 and so a dark end of (0, 70, 150).
    const wxColour dark = AddToColour(foreground, -(brightest / 4));
    // IsFramed guarantees a height of at least 2c + 2, so h is at least 1 and the division below
    // is defined.
    const int h = height - 2 * c - 1;
    const double step = 1.0 / h;
    for (int j = 0; j < h; ++j)
        FillRect(image, wxRect(c, height + c + j, a, 1), BlendColour(foreground, dark, 1 - j * step));

    const int n = 2 * c;
    const std::vector<float> dist = CornerDistances(c - 2, n);
    const int rows = h + 2;
    // Shifts the lower rows onto the lower half of dist, however tall the bar. For c = 3 and
    // height 20, rows is 15, n is 6 and i0 is 9, so row 14 reads dist row 5.
    const int i0 = rows - n;
    std::vector<wxColour> grid(size_t(n) * rows);
    for (int r = 0; r < rows; ++r) {
        // Row 0 is a margin, so row r has the shade of gradient line r - 1 and the end caps match
        // the body drawn above.
        const double t = r <= 1 ? 1.0 : 1.0 - (r - 1) * step;
        for (int column = 0; column < n; ++column) {
            bool outside = r == 0 || r == rows - 1 || column == 0 || column == n - 1 ||
                           (r < n / 2 && dist[r * n + column] >= c) ||
                           (r > n / 2 + i0 && dist[(r - i0) * n + column] >= c);
            grid[r * n + column] = outside ? background : BlendColour(foreground, dark, t);
        }
    }
    SmoothColours(grid, n, rows, 0.6);
    for (int r = 1; r <= rows - 2; ++r)
        for (int l = 0; l < n; ++l)
            SetPixelInside(image, l < n / 2 ? l + c - 1 : l + a - c, height + c - 1 + r, grid[r * n + l]);
}

}  // namespace

// The parent must not be null, as its background is read here. The colours can be read only after
// Create; the bitmap is left to the first paint.
wxCustomProgressBar::wxCustomProgressBar(wxWindow* parent, wxWindowID id, unsigned int range, const wxPoint& position,
                                         const wxSize& size, long style, int border)
    : cachedSize_(size), border_(border), range_(range ? range : 100) {
    // Painted whole every time, so the background is never erased.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(parent, id, position, size, style, "panel");
    parentBackground_ = parent->GetBackgroundColour();
    cachedBackground_ = GetBackgroundColour();
    cachedForeground_ = GetForegroundColour();
    Bind(wxEVT_PAINT, &wxCustomProgressBar::OnPaint, this);
}

wxCustomProgressBar::~wxCustomProgressBar() = default;

// Setting 0 repaints even when the value is 0 already. The value is capped by the range of the
// moment, so a larger range has to be set first.
void wxCustomProgressBar::SetValue(unsigned int value) {
    if (value == value_ && value != 0) return;
    value_ = std::min(value, range_);
    Redraw();
}

// A range of 0 is ignored. The value is kept as it is: 80 shows as full with a range of 50 and as
// half with a range of 160.
void wxCustomProgressBar::SetRange(unsigned int range) {
    if (range != 0) range_ = range;
    Redraw();
}

void wxCustomProgressBar::Redraw() {
    // Drawing on a client context outside a paint is not portable.
    Refresh(false);
    // Paints now, so progress shows even while a long task keeps the event loop from running.
    Update();
}

unsigned int wxCustomProgressBar::ShownValue() const {
    // A range made smaller than the value shows a full bar, not one past its end.
    return std::min(value_, range_);
}

// The width leaves at least 4 columns for the fill in Draw, the height at least one line of
// gradient.
bool wxCustomProgressBar::IsFramed(const wxSize& size, int border) {
    return size.x >= 4 * border + 2 && size.y >= 2 * border + 2;
}

bool wxCustomProgressBar::NeedsRebuild() const {
    // A missing bitmap counts only at a size that can have one; otherwise a tiny bar would rebuild
    // on each paint.
    return !SameRGB(GetBackgroundColour(), cachedBackground_) || !SameRGB(GetForegroundColour(), cachedForeground_) ||
           GetClientSize() != cachedSize_ || (!bitmap_ && IsFramed(cachedSize_, border_));
}

wxImage wxCustomProgressBar::BuildImage(const wxSize& size, int border, const wxColour& background,
                                        const wxColour& foreground, const wxColour& parentBackground) {
    if (!IsFramed(size, border)) return wxImage();
    const int width = size.x;
    const int height = size.y;
    wxImage image(width, height * 2, true);
    if (!image.IsOk()) return image;
    DrawEmptyRow(image, width, height, border, background, parentBackground);
    unsigned char* rgb = image.GetData();
    // Copies the finished empty look into the lower half, 3 bytes a pixel, before the fill is
    // drawn over it, so the filled look has the same frame.
    std::copy(rgb, rgb + size_t(width) * height * 3, rgb + size_t(width) * height * 3);
    DrawFilledRow(image, width - 2 * border, height, border, background, foreground);
    return image;
}

void wxCustomProgressBar::Rebuild() {
    bitmap_.reset();
    const int width = cachedSize_.x;
    const int height = cachedSize_.y;
    const int c = border_;
    // Strips 0 to 2 are the left edge, middle and right edge of the empty look; 3 to 5 are the
    // left cap, body and right cap of the filled one.
    sources_[0] = wxRect(0, 0, c, height);
    sources_[1] = wxRect(c, 0, width - 2 * c, height);
    sources_[2] = wxRect(width - c, 0, c, height);
    sources_[3] = wxRect(c - 1, height, c - 1, height);
    sources_[4] = wxRect(2 * (c - 1), height, width - 4 * c + 2, height);
    sources_[5] = wxRect(width - 2 * c + 1, height, c - 1, height);
    wxImage image = BuildImage(cachedSize_, c, cachedBackground_, cachedForeground_, parentBackground_);
    if (image.IsOk()) bitmap_ = std::make_unique<wxBitmap>(image);
}

void wxCustomProgressBar::DrawPlain(wxDC& dc) {
    const int width = cachedSize_.x;
    const int height = cachedSize_.y;
    if (width <= 0 || height <= 0) return;
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(cachedBackground_, wxBRUSHSTYLE_SOLID));
    dc.DrawRectangle(0, 0, width, height);
    // Multiplies in 64 bits, since a large value times the width can overflow 32.
    const int filled = static_cast<int>(uint64_t(ShownValue()) * unsigned(width) / range_);
    if (filled > 0) {
        dc.SetBrush(wxBrush(cachedForeground_, wxBRUSHSTYLE_SOLID));
        dc.DrawRectangle(0, 0, filled, height);
    }
}

void wxCustomProgressBar::Draw(wxDC& dc) {
    if (NeedsRebuild()) {
        // Rebuild works from these cached values, so they are updated before it is called.
        cachedBackground_ = GetBackgroundColour();
        cachedForeground_ = GetForegroundColour();
        cachedSize_ = GetClientSize();
        Rebuild();
    }
    if (!bitmap_) {
        DrawPlain(dc);
        return;
    }
    wxMemoryDC source;
    source.SelectObjectAsSource(*bitmap_);
    const int width = cachedSize_.x;
    const int height = cachedSize_.y;
    const int c = border_;
    const int inside = width - 4 * c + 2;
    const int fill = static_cast<int>(uint64_t(ShownValue()) * unsigned(inside) / range_);
    auto copy = [&](int x, int w, const wxRect& from) {
        if (w > 0) dc.Blit(x, 0, w, height, &source, from.x, from.y, wxCOPY, false);
    };
    // A fill this short shows as empty: with 90 columns inside and a range of 100, value 2 gives 1
    // and value 3 gives 2.
    if (fill <= 1) {
        copy(0, width, wxRect(0, 0, width, height));
        return;
    }
    // For width 100, c = 3 and fill 45, the left cap goes to columns 2 .. 3, the body to 4 .. 49,
    // the right cap to 50 .. 51, the empty middle to 52 .. 96 and the right edge to 97 .. 99. The
    // left cap overlaps the last column of the left edge, so it must come later.
    copy(0, sources_[0].width, sources_[0]);
    copy(3 * c - 2 + fill, inside - fill, sources_[1]);
    copy(width - c, sources_[2].width, sources_[2]);
    copy(c - 1, sources_[3].width, sources_[3]);
    // At a full bar this is one column wider than sources_[4] and takes in the column between it
    // and sources_[5].
    copy(2 * c - 2, fill + 1, sources_[4]);
    copy(2 * c - 1 + fill, sources_[5].width, sources_[5]);
}

void wxCustomProgressBar::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    Draw(dc);
}
