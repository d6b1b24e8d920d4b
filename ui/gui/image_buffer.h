#pragma once

#include <wx/image.h>

// One colour with channels in 0 .. 1.
struct FloatColour {
    float red = 0;
    float green = 0;
    float blue = 0;
    float alpha = 0;

    FloatColour() = default;
    FloatColour(float r, float g, float b, float a = 1.0f) : red(r), green(g), blue(b), alpha(a) {}
};

// Pixel planes from malloc that a wxImage takes over without a copy.
class wxImageBuffer {
public:
    wxImageBuffer() = default;
    wxImageBuffer(const wxImageBuffer&) = delete;
    wxImageBuffer& operator=(const wxImageBuffer&) = delete;
    virtual ~wxImageBuffer();

    // Stores the size; nothing is allocated.
    virtual void SetSize(int width, int height);
    // 0 for a size that is not positive or when a plane cannot be had (no planes then).
    virtual int Allocate(bool withAlpha);
    // Frees the planes unless an image owns them.
    virtual void Free();
    // 0xAARRGGBB; the caller keeps x and y inside the buffer.
    virtual void SetPixel(int x, int y, unsigned int argb);
    virtual void SetPixelFloat(int x, int y, const FloatColour& colour);

    // The image owning the planes; an empty image once handed over or without planes.
    wxImage ToImage();

    int GetWidth() const { return width_; }
    int GetHeight() const { return height_; }
    bool HasAlpha() const { return alpha_ != nullptr; }

private:
    int width_ = 0;
    int height_ = 0;
    unsigned char* rgb_ = nullptr;
    unsigned char* alpha_ = nullptr;
    bool handedOver_ = false;
};
