#include "ui/gui/image_buffer.h"

#include <algorithm>
#include <cstdlib>

wxImageBuffer::~wxImageBuffer() { wxImageBuffer::Free(); }

void wxImageBuffer::SetSize(int width, int height) {
    width_ = width;
    height_ = height;
}

int wxImageBuffer::Allocate(bool withAlpha) {
    if (width_ <= 0 || height_ <= 0) return 0;
    Free();
    handedOver_ = false;
    rgb_ = nullptr;
    alpha_ = nullptr;
    size_t pixels = size_t(width_) * size_t(height_);
    rgb_ = static_cast<unsigned char*>(malloc(pixels * 3));
    if (withAlpha) alpha_ = static_cast<unsigned char*>(malloc(pixels));
    if (!rgb_ || (withAlpha && !alpha_)) {
        free(rgb_);
        free(alpha_);
        rgb_ = nullptr;
        alpha_ = nullptr;
        return 0;
    }
    return 1;
}

void wxImageBuffer::Free() {
    if (handedOver_) return;
    free(rgb_);
    free(alpha_);
    rgb_ = nullptr;
    alpha_ = nullptr;
}

void wxImageBuffer::SetPixel(int x, int y, unsigned int argb) {
    size_t index = size_t(x) + size_t(y) * size_t(width_);
    unsigned char* rgb = rgb_ + index * 3;
    rgb[0] = (argb >> 16) & 0xFF;
    rgb[1] = (argb >> 8) & 0xFF;
    rgb[2] = argb & 0xFF;
    if (alpha_) alpha_[index] = (argb >> 24) & 0xFF;
}

static unsigned int FloatToByte(float channel) {
    return static_cast<unsigned int>(std::clamp(channel * 256.0f, 0.0f, 255.0f));
}

void wxImageBuffer::SetPixelFloat(int x, int y, const FloatColour& colour) {
    SetPixel(x, y,
             FloatToByte(colour.alpha) << 24 | FloatToByte(colour.red) << 16 | FloatToByte(colour.green) << 8 |
                 FloatToByte(colour.blue));
}

wxImage wxImageBuffer::ToImage() {
    if (handedOver_ || !rgb_) return wxImage();
    handedOver_ = true;
    if (alpha_) return wxImage(width_, height_, rgb_, alpha_, false);
    return wxImage(width_, height_, rgb_, false);
}
