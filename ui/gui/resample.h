#pragma once

#include <list>
#include <memory>
#include <vector>

#include <wx/colour.h>
#include <wx/image.h>
#include <wx/imaglist.h>

#include "ui/gui/image_buffer.h"

// Weights for each pair of lengths, computed once and kept as long as the cache lives.
class ResampleWeightCache {
public:
    struct Entry {
        int sourceLength;
        int targetLength;
        std::vector<float> weights;
    };
    std::list<Entry> entries;  // newest first
};

// The m weights that turn the sums of a line of n samples into means.
const float* ResampleWeights(ResampleWeightCache& cache, int n, int m);
// Reduces n samples to m with tent weights.
void ResampleLine(const FloatColour* source, int n, FloatColour* target, int m, const float* weights);
// Reduction by the own filter, enlargement by the toolkit's high-quality scaling.
wxImage ResampleImage(const wxImage& image, int width, int height, ResampleWeightCache& cache);

// The image at scale; a wanted size of at least 1 caps the scaled one. Differences
// of up to 2 pixels are not scaled.
wxImage ScaleToFontScale(const wxImage& image, int wantedWidth, int wantedHeight, double scale,
                         ResampleWeightCache& cache);
// Blends an image with alpha onto colour and makes it opaque.
void FlattenAlpha(wxImage& image, const wxColour& colour);
// Keeps pixels of (240, 240, 240), which the toolkit may take for the background, apart.
void ReplaceGrey240(wxImage& image);
// The five task-state icons at scale, blended onto background; a size not
// above 0 takes the first icon's. Null when an icon is missing.
std::unique_ptr<wxImageList> BuildTaskImageList(const wxImage (&icons)[5], const wxColour& background, int width,
                                                int height, double scale, ResampleWeightCache& cache);
