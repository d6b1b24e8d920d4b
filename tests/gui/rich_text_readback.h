/*
 * Reads a rich text control back into plain structures that tests can compare, and supplies the
 * fixture that owns such a control. ReadRichText walks the buffer's paragraphs and their text
 * pieces, while TextsWith and FindParagraph search the result. What is read is a copy: text
 * written to the control later needs a new reading.
 */
#pragma once

#include <string>
#include <vector>

#include <wx/frame.h>
#include <wx/richtext/richtextctrl.h>

#include "tests/gui/gui_toolkit.h"

namespace guitest {

// A stretch of text in one style, as the control shows it (paragraph and
// character styles combined).
struct RichRun {
    std::string text;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    wxColour colour;
};

// The indent is in tenths of a millimetre, the unit of wxRichTextAttr. The text covers the
// paragraph's whole range, whereas the runs leave out empty pieces and objects that are not plain
// text.
struct RichParagraph {
    std::string text;
    int alignment = wxTEXT_ALIGNMENT_DEFAULT;
    int leftIndent = 0;
    std::vector<RichRun> runs;
};

inline std::vector<RichParagraph> ReadRichText(wxRichTextCtrl& control) {
    std::vector<RichParagraph> paragraphs;
    for (wxRichTextObject* child : control.GetBuffer().GetChildren()) {
        auto* paragraph = wxDynamicCast(child, wxRichTextParagraph);
        if (!paragraph) continue;
        RichParagraph read;
        read.text = paragraph->GetTextForRange(paragraph->GetRange()).utf8_string();
        const wxRichTextAttr& attributes = paragraph->GetAttributes();
        // An attribute counts only when its flag is set; otherwise the getter's value says nothing
        // about the paragraph.
        read.alignment = attributes.HasAlignment() ? attributes.GetAlignment() : wxTEXT_ALIGNMENT_DEFAULT;
        read.leftIndent = attributes.HasLeftIndent() ? attributes.GetLeftIndent() : 0;
        for (wxRichTextObject* piece : paragraph->GetChildren()) {
            auto* text = wxDynamicCast(piece, wxRichTextPlainText);
            if (!text || text->GetText().empty()) continue;
            wxRichTextAttr style;
            // Asking the control at the piece's first position gives the combined style. The
            // piece's own attributes would miss what comes from the paragraph.
            control.GetStyle(text->GetRange().GetStart(), style);
            RichRun run;
            run.text = text->GetText().utf8_string();
            run.bold = style.HasFontWeight() && style.GetFontWeight() == wxFONTWEIGHT_BOLD;
            run.italic = style.HasFontItalic() && style.GetFontStyle() == wxFONTSTYLE_ITALIC;
            run.underline = style.HasFontUnderlined() && style.GetFontUnderlined();
            run.colour = style.GetTextColour();
            read.runs.push_back(run);
        }
        paragraphs.push_back(read);
    }
    return paragraphs;
}

// The stretches of text that have the style, each made of the neighbouring
// runs of one paragraph that have it.
inline std::vector<std::string> TextsWith(const std::vector<RichParagraph>& paragraphs, bool RichRun::*style) {
    std::vector<std::string> texts;
    for (const RichParagraph& paragraph : paragraphs) {
        // Starting afresh for each paragraph keeps a bold end and a bold beginning of the next one
        // apart.
        bool inStretch = false;
        for (const RichRun& run : paragraph.runs) {
            // Runs "bold " and "both" that both have the style give one entry, "bold both"; a run
            // without it in between would give two.
            if (run.*style && inStretch)
                texts.back() += run.text;
            else if (run.*style)
                texts.push_back(run.text);
            inStretch = run.*style;
        }
    }
    return texts;
}

// The first paragraph with exactly this text, or null.
inline const RichParagraph* FindParagraph(const std::vector<RichParagraph>& paragraphs, const std::string& text) {
    for (const RichParagraph& paragraph : paragraphs) {
        // The pointer leads into the caller's vector and is valid only as long as that vector
        // lives unchanged.
        if (paragraph.text == text) return &paragraph;
    }
    return nullptr;
}

// A rich text control made as the window's rich pane makes it, on a frame of its own.
class RichTextPaneTest : public WxWindowTest {
protected:
    void SetUp() override {
        WxWindowTest::SetUp();
        // A fatal failure in the base SetUp returns from that function only, so it has to be asked
        // for before windows are made.
        if (HasFatalFailure()) return;
        frame_ = new wxFrame(nullptr, wxID_ANY, "rich text");
        control_ = new wxRichTextCtrl(frame_, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(400, 300),
                                      wxTE_MULTILINE | wxTE_READONLY | wxBORDER_STATIC | wxVSCROLL);
        control_->Hide();
    }
    void TearDown() override {
        // The frame is null when SetUp stopped early. Destroying it also destroys the control, its
        // child.
        if (frame_) frame_->Destroy();
    }

    std::vector<RichParagraph> Paragraphs() { return ReadRichText(*control_); }
    std::string Shown() { return control_->GetValue().utf8_string(); }

    wxFrame* frame_ = nullptr;
    wxRichTextCtrl* control_ = nullptr;
};

}  // namespace guitest
