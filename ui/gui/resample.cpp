/*
 * Shrinks images with a tent filter and prepares icons for display. ResampleImage works on float
 * pixels, reducing each row in place and then each column of the result, with ResampleLine
 * handling one line at a time. The weights come from a cache that the caller owns and that gains
 * an entry for each new pair of lengths. ScaleToFontScale decides whether an image needs scaling
 * at all, and BuildTaskImageList sends its icons through it before blending them onto the
 * background.
 */
#include "ui/gui/resample.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <wx/bitmap.h>

#include "ui/gui/colour_ops.h"

namespace {

// Where source sample i falls among m targets: cell k, and f of the way to k + 1.
// A line of length 1 has step 0, so nothing divides by zero or leaves the line.
void TargetPosition(int i, int n, int m, int& k, float& f) {
    float step = n > 1 && m > 1 ? float(m - 1) / float(n - 1) : 0.0f;
    float e = step * float(i);
    k = std::clamp(static_cast<int>(e), 0, m - 1);
    f = e - float(k);
}

}  // namespace

// Adds up the share each target gets from the source samples and returns the reciprocals. For n =
// 5 and m = 3 the samples fall at 0, 0.5, 1, 1.5 and 2, the sums are 1.5, 2 and 1.5, and the
// weights about 0.667, 0.5 and 0.667. It needs n >= m >= 1: with fewer samples than targets a sum
// can be 0 and its weight infinite.
const float* ResampleWeights(ResampleWeightCache& cache, int n, int m) {
    for (const auto& entry : cache.entries)
        if (entry.sourceLength == n && entry.targetLength == m) return entry.weights.data();
    std::vector<float> sums(static_cast<size_t>(m), 0.0f);
    for (int i = 0; i < n; ++i) {
        int k;
        float f;
        TargetPosition(i, n, m, k, f);
        sums[k] += 1 - f;
        // The last cell has no right neighbour. Only samples at about m - 1 get there, so the
        // share dropped is about 0.
        if (k + 1 < m) sums[k + 1] += f;
    }
    std::vector<float> weights(static_cast<size_t>(m));
    for (int j = 0; j < m; ++j) weights[j] = 1.0f / sums[j];
    // List nodes stay in place when others are added, so a returned pointer remains valid while
    // its entry is in the cache.
    cache.entries.push_front({n, m, std::move(weights)});
    return cache.entries.front().weights.data();
}

// Spreads each sample over its two nearest targets, at the same positions ResampleWeights used,
// then multiplies by the weights, so a line of one constant colour keeps that colour up to
// rounding. The weights must belong to the same n and m. The target is cleared first and therefore
// must not overlap the source.
void ResampleLine(const FloatColour* source, int n, FloatColour* target, int m, const float* weights) {
    std::fill(target, target + m, FloatColour(0, 0, 0, 0));
    auto add = [](FloatColour& to, const FloatColour& from, float share) {
        to.red += from.red * share;
        to.green += from.green * share;
        to.blue += from.blue * share;
        to.alpha += from.alpha * share;
    };
    for (int i = 0; i < n; ++i) {
        int k;
        float f;
        TargetPosition(i, n, m, k, f);
        add(target[k], source[i], 1 - f);
        if (k + 1 < m) add(target[k + 1], source[i], f);
    }
    for (int j = 0; j < m; ++j) {
        target[j].red *= weights[j];
        target[j].green *= weights[j];
        target[j].blue *= weights[j];
        target[j].alpha *= weights[j];
    }
}

wxImage ResampleImage(const wxImage& image, int width, int height, ResampleWeightCache& cache) {
    const int sourceWidth = image.GetWidth();
    const int sourceHeight = image.GetHeight();
    // Enlarging in even one direction goes to the toolkit, which also keeps ResampleWeights from
    // meeting a target that no sample reaches.
    if (sourceWidth < width || sourceHeight < height) return image.Scale(width, height, wxIMAGE_QUALITY_HIGH);
    if (width <= 0 || height <= 0) return wxImage();

    const float byteToFloat = 1.0f / 255.0f;
    const unsigned char* rgb = image.GetData();
    const unsigned char* alpha = image.HasAlpha() ? image.GetAlpha() : nullptr;
    std::vector<FloatColour> pixels(size_t(sourceWidth) * sourceHeight);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = FloatColour(rgb[i * 3] * byteToFloat, rgb[i * 3 + 1] * byteToFloat, rgb[i * 3 + 2] * byteToFloat,
                                alpha ? alpha[i] * byteToFloat : 1.0f);

    const float* rowWeights = ResampleWeights(cache, sourceWidth, width);
    // Used for rows of width and later for columns of height, hence the larger of the two.
    std::vector<FloatColour> line(size_t(std::max(width, height)));
    for (int y = 0; y < sourceHeight; ++y) {
        FloatColour* row = &pixels[size_t(y) * sourceWidth];
        ResampleLine(row, sourceWidth, line.data(), width, rowWeights);
        // The shortened row goes back to the start of its old place, where it fits because width
        // is at most sourceWidth. Rows stay sourceWidth apart, which the column pass relies on in
        // its index.
        std::copy(line.begin(), line.begin() + width, row);
    }

    const float* columnWeights = ResampleWeights(cache, sourceHeight, height);
    std::vector<FloatColour> column(static_cast<size_t>(sourceHeight));
    wxImageBuffer result;
    result.SetSize(width, height);
    if (!result.Allocate(alpha != nullptr)) return wxImage();
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < sourceHeight; ++y) column[y] = pixels[size_t(y) * sourceWidth + x];
        ResampleLine(column.data(), sourceHeight, line.data(), height, columnWeights);
        for (int y = 0; y < height; ++y) result.SetPixelFloat(x, y, line[y]);
    }
    return result.ToImage();
}

wxImage ScaleToFontScale(const wxImage& image, int wantedWidth, int wantedHeight, double scale,
                         ResampleWeightCache& cache) {
    const int width = image.GetWidth();
    const int height = image.GetHeight();
    // For a size of 16 at scale 1.5 the scaled size is 24: a wanted 20 gives 20, while a wanted 0
    // or 30 gives 24.
    auto target = [scale](int size, int wanted) {
        int scaled = static_cast<int>(size * scale);
        return wanted < 1 || scaled < wanted ? scaled : wanted;
    };
    const int targetWidth = target(width, wantedWidth);
    const int targetHeight = target(height, wantedHeight);
    if (std::abs(width - targetWidth) > 2 || std::abs(height - targetHeight) > 2)
        return ResampleImage(image, targetWidth, targetHeight, cache);
    // A deep copy, since a plain wxImage copy would share its pixels with the source and
    // BuildTaskImageList writes into the result.
    return image.Copy();
}

void FlattenAlpha(wxImage& image, const wxColour& colour) {
    if (!image.HasAlpha()) return;
    unsigned char* rgb = image.GetData();
    unsigned char* alpha = image.GetAlpha();
    const unsigned char background[3] = {colour.Red(), colour.Green(), colour.Blue()};
    const size_t pixels = size_t(image.GetWidth()) * image.GetHeight();
    for (size_t i = 0; i < pixels; ++i) {
        double x = alpha[i] / 255.0;
        // The cast drops the fraction: alpha 51 makes x 0.2, so background 101 and colour 200 give
        // 80.8 + 40 = 120.8, stored as 120.
        for (int channel = 0; channel < 3; ++channel)
            rgb[i * 3 + channel] = static_cast<unsigned char>(background[channel] * (1 - x) + rgb[i * 3 + channel] * x);
        alpha[i] = 255;
    }
}

void ReplaceGrey240(wxImage& image) {
    unsigned char* rgb = image.GetData();
    const size_t pixels = size_t(image.GetWidth()) * image.GetHeight();
    for (size_t i = 0; i < pixels; ++i, rgb += 3)
        if (rgb[0] == 240 && rgb[1] == 240 && rgb[2] == 240) memset(rgb, 241, 3);
}

// The icons are added in array order, so an icon's index in the list is its index in icons.
std::unique_ptr<wxImageList> BuildTaskImageList(const wxImage (&icons)[5], const wxColour& background, int width,
                                                int height, double scale, ResampleWeightCache& cache) {
    for (const wxImage& icon : icons)
        if (!icon.IsOk()) return nullptr;
    width = width <= 0 ? icons[0].GetWidth() : static_cast<int>(width * scale);
    height = height <= 0 ? icons[0].GetHeight() : static_cast<int>(height * scale);
    auto list = std::make_unique<wxImageList>(width, height, false, 5);
    for (const wxImage& icon : icons) {
        wxImage scaled = ScaleToFontScale(icon, width, height, scale, cache);
        // An icon without an alpha plane reads as transparent everywhere.
        const unsigned char* alpha = scaled.HasAlpha() ? scaled.GetAlpha() : nullptr;
        unsigned char* rgb = scaled.GetData();
        const size_t pixels = size_t(scaled.GetWidth()) * scaled.GetHeight();
        for (size_t i = 0; i < pixels; ++i) {
            wxColour blended = BlendColour(wxColour(rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]), background,
                                           (alpha ? alpha[i] : 0) / 255.0);
            rgb[i * 3] = blended.Red();
            rgb[i * 3 + 1] = blended.Green();
            rgb[i * 3 + 2] = blended.Blue();
        }
        // The background is already mixed into the colours; the old alpha would have the icon
        // blended a second time when drawn.
        if (alpha) memset(scaled.GetAlpha(), 255, pixels);
        list->Add(wxBitmap(scaled));
    }
    return list;
}
