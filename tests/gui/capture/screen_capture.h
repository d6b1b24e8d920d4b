#pragma once

#include <wx/gdicmn.h>
#include <wx/image.h>

namespace guitest {

// The pixels the X server shows now in area (screen coordinates), read from
// the root window after every request sent so far has been handled; an
// invalid image when the area leaves the screen or nothing can be read.
wxImage ReadScreenArea(const wxRect& area);

}  // namespace guitest
