#pragma once

#include <vector>

#include <wx/colour.h>

int ClampToByte(int value);
// A colour as a description gives it: 0xBBGGRR.
wxColour RecordColour(int colour);
// Red, green and blue equal; alpha is ignored.
bool SameRGB(const wxColour& a, const wxColour& b);
// a × t + b × (1 - t) per channel; opaque.
wxColour BlendColour(const wxColour& a, const wxColour& b, double t);
wxColour AddToColour(const wxColour& colour, int delta);
wxColour ScaleColour(const wxColour& colour, double factor);
// n × n, row-major: squared distance from the middle minus r²; the two middle
// rows and columns are both at distance 0.
std::vector<float> CornerDistances(int r, int n);
// Each cell x times itself plus (1 - x) / 4 of each of its four neighbours (the
// edge cell where there is none); x outside 0 .. 1 is 0.2.
void SmoothColours(std::vector<wxColour>& grid, int width, int height, double x);
