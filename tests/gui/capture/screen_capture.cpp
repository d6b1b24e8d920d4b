#include "tests/gui/capture/screen_capture.h"

#include <wx/utils.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace guitest {

namespace {

// How far a colour mask's lowest bit sits from bit 0, and how wide it is.
struct Channel {
    int shift = 0;
    int bits = 0;
    explicit Channel(unsigned long mask) {
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++shift;
        }
        while (mask & 1) {
            mask >>= 1;
            ++bits;
        }
    }
    unsigned char Of(unsigned long pixel) const {
        if (bits == 0) return 0;
        const unsigned long value = (pixel >> shift) & ((1ul << bits) - 1);
        return static_cast<unsigned char>(bits >= 8 ? value >> (bits - 8) : value * 255 / ((1ul << bits) - 1));
    }
};

}  // namespace

wxImage ReadScreenArea(const wxRect& area) {
    Display* display = wxGetX11Display();
    if (!display || area.width <= 0 || area.height <= 0) return wxImage();
    const int screen = DefaultScreen(display);
    const wxRect whole(0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen));
    if (!whole.Contains(area)) return wxImage();
    // The toolkit draws through this same connection, so once the server
    // has handled what it sent, the root window holds the drawing.
    XSync(display, False);
    XImage* shot =
        XGetImage(display, RootWindow(display, screen), area.x, area.y, area.width, area.height, AllPlanes, ZPixmap);
    if (!shot) return wxImage();
    const Channel red(shot->red_mask);
    const Channel green(shot->green_mask);
    const Channel blue(shot->blue_mask);
    wxImage picture(area.width, area.height, false);
    unsigned char* out = picture.GetData();
    for (int y = 0; y < area.height; ++y)
        for (int x = 0; x < area.width; ++x) {
            const unsigned long pixel = XGetPixel(shot, x, y);
            *out++ = red.Of(pixel);
            *out++ = green.Of(pixel);
            *out++ = blue.Of(pixel);
        }
    XDestroyImage(shot);
    return picture;
}

}  // namespace guitest
