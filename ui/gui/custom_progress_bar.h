#pragma once

#include <memory>

#include <wx/bitmap.h>
#include <wx/dc.h>
#include <wx/image.h>
#include <wx/panel.h>

// The owner-drawn bar: a rounded, shaded frame filled from the left with a
// gradient. Both looks are drawn once into a two-row bitmap that each paint
// composes from.
class wxCustomProgressBar : public wxPanel {
public:
    wxCustomProgressBar(wxWindow* parent, wxWindowID id, unsigned int range, const wxPoint& position,
                        const wxSize& size, long style, int border);
    ~wxCustomProgressBar() override;

    void SetValue(unsigned int value);
    void SetRange(unsigned int range);
    unsigned int GetValue() const { return value_; }
    unsigned int GetRange() const { return range_; }
    void Redraw();
    virtual void Draw(wxDC& dc);

    // The empty look in rows 0 .. H-1 and the filled look below; an invalid image
    // for a bar too small for its frame.
    static wxImage BuildImage(const wxSize& size, int border, const wxColour& background, const wxColour& foreground,
                              const wxColour& parentBackground);
    // Too small for the frame: drawn as two plain rectangles.
    static bool IsFramed(const wxSize& size, int border);

protected:
    bool NeedsRebuild() const;
    virtual void Rebuild();

private:
    void OnPaint(wxPaintEvent& event);
    void DrawPlain(wxDC& dc);
    unsigned int ShownValue() const;

    wxRect sources_[6];
    std::unique_ptr<wxBitmap> bitmap_;
    wxSize cachedSize_;
    wxColour parentBackground_;
    wxColour cachedBackground_;
    wxColour cachedForeground_;
    int border_;
    unsigned int range_;
    unsigned int value_ = 0;
};
