#include "ui/gui/install_parameter_field.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <wx/dcclient.h>
#include <wx/stattext.h>

#include "engine/installer.h"
#include "engine/text_operations.h"
#include "ui/gui/colour_ops.h"
#include "ui/gui/main_frame.h"
#include "ui/gui/text_fitting.h"
#include "ui/gui/wx_gui.h"
#include "utility/text.h"

namespace {

constexpr char kEllipsis[] = "...";

int KindOf(const char* content) {
    const struct {
        const char* name;
        int kind;
    } kinds[] = {
        {"RadioButtons", InstallParameterField::kKindRadioButtons},
        {"Directory", InstallParameterField::kKindDirectory},
        {"CheckBox", InstallParameterField::kKindCheckBox},
        {"Info", InstallParameterField::kKindInfo},
    };
    for (const auto& entry : kinds)
        if (KUtils::compareTextNoCase(content, entry.name) == 0) return entry.kind;
    return InstallParameterField::kKindUnknown;
}

// Option n of the ';'-separated options; empty past the last separator.
std::string OptionText(const char* options, long n) {
    const char* at = options;
    for (long skipped = 0; skipped < n; ++skipped) {
        at = strchr(at, ';');
        if (!at) return std::string();
        ++at;
    }
    const char* end = strchr(at, ';');
    return end ? std::string(at, end) : std::string(at);
}

int CeilHalf(int value) { return (value + 1) / 2; }

// How many of count pieces a shortened text keeps: halved from half of them
// until candidate(kept) fits or one is left, then searched upwards up to
// twice that for the most that still fit.
template <typename Fits, typename Candidate>
int KeptPieces(int count, const Fits& fits, const Candidate& candidate) {
    int kept = CeilHalf(count);
    while (!fits(candidate(kept)) && kept > 1) kept = CeilHalf(kept);
    int low = kept;
    int high = std::min(2 * kept, count);
    while (high - low > 1) {
        const int middle = (low + high) / 2;
        if (fits(candidate(middle)))
            low = middle;
        else
            high = middle;
    }
    return low;
}

}  // namespace

InstallParameterField::InstallParameterField(const FieldDesc& record, int spacing, int index)
    : DialogField(record, spacing, index), kind(KindOf(record.content)) {}

void InstallParameterField::CreateControls(int& x, int& y, int& nextId, bool isShown) {
    if (!mainFrame) return;
    shown = isShown;
    const int labelWidth = (2 * desc.w) / 5 - spacing / 2;
    const int valueWidth = desc.w - labelWidth - spacing;
    wxPanel* panel = mainFrame->GetPagePanel();
    label_ = new wxStaticText(panel, nextId++, TextFromUtf8(desc.label), wxPoint(x, y), wxSize(labelWidth, -1), 0,
                              "staticText");
    label_->Show(shown);
    valueLeft_ = x + labelWidth + spacing;
    char value[kTextChars + 1] = {};
    if (Installer* engine = Engine()) engine->GetVariable(desc.variable, value, sizeof value);
    FormatValue(value);
    valueText_ = new wxStaticText(panel, nextId++, wxString(), wxPoint(x + labelWidth + spacing, y),
                                  wxSize(valueWidth, -1), 0, "staticText");
    ShowDisplayText();
    valueText_->Show(shown);
    if (Themed() && desc.labelColour != -1) ApplyTextColour();
    height = label_->GetSize().y + spacing;
    if (shown) y += height;
}

void InstallParameterField::FormatValue(const char* value) {
    if (!value) return;
    bool describedByLabel = false;
    switch (kind) {
        case kKindRadioButtons:
            KUtils::copyText(fullText, OptionText(desc.description, strtol(value, nullptr, 10)).c_str(),
                             sizeof fullText);
            break;
        case kKindDirectory:
            KUtils::copyText(fullText, value, sizeof fullText);
            NormalizePath(fullText);
            describedByLabel = true;
            break;
        case kKindCheckBox:
            KUtils::copyText(fullText, strtol(value, nullptr, 10) != 0 ? "Yes" : "No", sizeof fullText);
            describedByLabel = true;
            break;
        case kKindInfo:
            KUtils::copyText(fullText, desc.description, sizeof fullText);
            break;
        default:
            KUtils::copyText(fullText, "Error reading parameter!", sizeof fullText);
            break;
    }
    if (label_ && describedByLabel && desc.description[0]) label_->SetToolTip(TextFromUtf8(desc.description));
    shortened = FitText();
    if (valueText_) ShowDisplayText();
}

int InstallParameterField::TextWidth(const wxString& text) const {
    if (measurer_) return measurer_(text);
    if (!mainFrame) return 0;
    wxPanel* panel = mainFrame->GetPagePanel();
    wxClientDC dc(panel);
    dc.SetFont(panel->GetFont());
    return dc.GetTextExtent(text).x;
}

bool InstallParameterField::FitText() {
    int available = (3 * desc.w) / 5 - spacing / 2;
    if (mainFrame && valueLeft_ >= 0) {
        int pageWidth = 0;
        int pageHeight = 0;
        mainFrame->GetPageSize(pageWidth, pageHeight);
        available = std::min(available, pageWidth - valueLeft_ - spacing);
    }
    KUtils::copyText(displayText, fullText, sizeof displayText);
    const wxString full = TextFromUtf8(fullText);
    if (TextWidth(full) <= available) return false;
    if (kind != kKindDirectory && kind != kKindRadioButtons) return false;
    const auto fits = [&](const wxString& text) { return TextWidth(text) <= available; };
    wxString fitted;
    if (kind == kKindDirectory) {
        std::vector<int> afterSeparators;
        for (size_t i = 0; i < full.length(); ++i)
            if (full[i] == '\\' || full[i] == '/') afterSeparators.push_back(static_cast<int>(i) + 1);
        const int n = static_cast<int>(afterSeparators.size());
        // Too short to hold "..." in place of anything: shown as it is.
        if (full.length() < 3) return false;
        if (n > 2) {
            // m separators kept: the head up to separator ceil(m/2), the
            // tail from the separator (m - ceil(m/2)) before the last one.
            const auto candidate = [&](int m) {
                const int k = CeilHalf(m);
                return full.Left(afterSeparators[k]) + kEllipsis + full.Mid(afterSeparators[n - 1 - (m - k)] - 1);
            };
            fitted = candidate(KeptPieces(n - 1, fits, candidate));
        }
        // No cut at separators is short enough: the path loses characters
        // from its middle, keeping both its drive and its last name's end.
        if (n <= 2 || !fits(fitted))
            fitted = ShortenInMiddle(full, available, [&](const wxString& text) { return TextWidth(text); });
    } else {
        std::vector<int> cuts{0};
        for (size_t i = 0; i < full.length(); ++i)
            if (full[i] == ' ') cuts.push_back(static_cast<int>(i));
        cuts.push_back(static_cast<int>(full.length()));
        const int last = static_cast<int>(cuts.size()) - 1;
        const auto candidate = [&](int q) { return full.Left(cuts[q]) + kEllipsis; };
        fitted = candidate(KeptPieces(last, fits, candidate));
    }
    KUtils::copyText(displayText, fitted.utf8_string().c_str(), sizeof displayText);
    return true;
}

void InstallParameterField::ShowDisplayText() {
    valueText_->SetLabelText(TextFromUtf8(displayText));
    if (shortened)
        valueText_->SetToolTip(TextFromUtf8(fullText));
    else
        valueText_->UnsetToolTip();
}

void InstallParameterField::ApplyTextColour() {
    int colour = desc.labelColour;
    if (desc.invalidFgColour != -1 && !Validate()) colour = desc.invalidFgColour;
    if (colour == -1) return;
    label_->SetOwnForegroundColour(RecordColour(colour));
    valueText_->SetOwnForegroundColour(RecordColour(colour));
}

void InstallParameterField::LoadValue() {
    Installer* engine = Engine();
    if (!engine || !shown || !valueText_) return;
    char value[kTextChars + 1] = {};
    if (engine->GetVariable(desc.variable, value, sizeof value) == -1) value[0] = '\0';
    FormatValue(value);
}

void InstallParameterField::LayOut(int& y) {
    if (!label_) return;
    int y0 = 0;
    if (!PlaceByCondition(y, y0)) {
        label_->Hide();
        valueText_->Hide();
        return;
    }
    label_->Move(label_->GetPosition().x, y0);
    valueText_->Move(valueText_->GetPosition().x, y0);
    label_->Show();
    valueText_->Show();
    if (Themed() && desc.invalidFgColour != -1) ApplyTextColour();
    y += height;
}

bool InstallParameterField::Validate() {
    if (!shown || kind != kKindDirectory) return true;
    return fullText[0] != '\0';
}

void InstallParameterField::DestroyControls() {
    for (wxStaticText* text : {label_, valueText_})
        if (text) text->Destroy();
    label_ = nullptr;
    valueText_ = nullptr;
}

void InstallParameterField::Enable(bool on) {
    for (wxStaticText* text : {label_, valueText_})
        if (text) text->Enable(on);
}

void InstallParameterField::Raise() {
    if (!shown) return;
    for (wxStaticText* text : {label_, valueText_})
        if (text) text->Raise();
}
