/*
 * Does the per-channel colour arithmetic and the two grid computations used to draw rounded,
 * softened corners. The functions keep no state between calls; SmoothColours is the one that
 * rewrites its argument in place. Fractions are cut off, not rounded.
 */
#include "ui/gui/colour_ops.h"

#include <algorithm>

wxColour RecordColour(int colour) { return wxColour(static_cast<unsigned long>(colour)); }

int ClampToByte(int value) { return std::clamp(value, 0, 255); }

bool SameRGB(const wxColour& a, const wxColour& b) {
    return a.Red() == b.Red() && a.Green() == b.Green() && a.Blue() == b.Blue();
}

// Keep t within 0 .. 1, since the sum is cast to a byte without a clamp: t = 1 gives a, t = 0
// gives b.
wxColour BlendColour(const wxColour& a, const wxColour& b, double t) {
    auto mix = [t](int first, int second) { return static_cast<unsigned char>(first * t + second * (1 - t)); };
    return wxColour(mix(a.Red(), b.Red()), mix(a.Green(), b.Green()), mix(a.Blue(), b.Blue()));
}

wxColour AddToColour(const wxColour& colour, int delta) {
    return wxColour(ClampToByte(colour.Red() + delta), ClampToByte(colour.Green() + delta),
                    ClampToByte(colour.Blue() + delta));
}

wxColour ScaleColour(const wxColour& colour, double factor) {
    // Clamps after the cast: 221 × 1.25 = 276.25 becomes 276, then 255.
    auto scale = [factor](int channel) { return ClampToByte(static_cast<int>(channel * factor)); };
    return wxColour(scale(colour.Red()), scale(colour.Green()), scale(colour.Blue()));
}

std::vector<float> CornerDistances(int r, int n) {
    // For n = 4 the distances are -1, 0, 0, 1; with r = 1 the corner cells hold 1 and the four
    // middle cells -1.
    auto distance = [n](int t) { return t < n / 2 ? t - (n / 2 - 1) : t - n / 2; };
    std::vector<float> grid(size_t(std::max(n, 0)) * std::max(n, 0));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            grid[i * n + j] = float(distance(i) * distance(i) + distance(j) * distance(j) - r * r);
    return grid;
}

void SmoothColours(std::vector<wxColour>& grid, int width, int height, double x) {
    if (x < 0 || x > 1) x = 0.2;
    double w = (1 - x) / 4;
    // Reads from a copy, so that cells already smoothed do not feed into their neighbours.
    const std::vector<wxColour> source = grid;
    auto at = [&](int row, int column) -> const wxColour& {
        // A corner cell stands in for two of its neighbours: at x = 0.6 it weighs 0.6 + 2 × 0.1 =
        // 0.8.
        return source[std::clamp(row, 0, height - 1) * width + std::clamp(column, 0, width - 1)];
    };
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const wxColour* around[4] = {&at(row + 1, column), &at(row, column + 1), &at(row - 1, column),
                                         &at(row, column - 1)};
            auto smooth = [&](unsigned char (wxColour::*channel)() const) {
                double sum = x * (at(row, column).*channel)();
                for (const wxColour* neighbour : around) sum += w * (neighbour->*channel)();
                return static_cast<unsigned char>(sum);
            };
            grid[row * width + column] =
                wxColour(smooth(&wxColour::Red), smooth(&wxColour::Green), smooth(&wxColour::Blue));
        }
    }
}
