#include "ui/gui/text_fitting.h"

#include <vector>

namespace {

constexpr char kLeftOutMark[] = "...";

// Whether the character belongs to a script written without blanks between
// its words, so that a line may break before and after it.
bool BreaksAnywhere(wxUniChar character) {
    const wxUint32 c = character.GetValue();
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

// A mark that never starts a line.
bool ClosesText(wxUniChar character) {
    static const wxString kClosing = wxString::FromUTF8("、。，．！？：；」』）〕】〉》ー…,.!?:;)]}");
    return kClosing.Find(character) != wxNOT_FOUND;
}

bool IsBlank(wxUniChar character) { return character == ' ' || character == '\t'; }

// The pieces a line of text may break between: runs of blanks, words, and
// single characters of the scripts without blanks, each with the closing
// marks that follow it.
std::vector<wxString> BreakablePieces(const wxString& line) {
    std::vector<wxString> pieces;
    wxString piece;
    const auto close = [&] {
        if (!piece.empty()) pieces.push_back(piece);
        piece.clear();
    };
    for (size_t i = 0; i < line.length(); ++i) {
        const wxUniChar c = line[i];
        const bool blank = IsBlank(c);
        if (!piece.empty() && !IsBlank(piece[0]) && ClosesText(c)) {
            piece += c;
            continue;
        }
        if (BreaksAnywhere(c)) {
            close();
            piece = c;
            continue;
        }
        const bool pieceIsBlank = !piece.empty() && IsBlank(piece[0]);
        const bool pieceBreaksAnywhere = !piece.empty() && BreaksAnywhere(piece[0]);
        if (!piece.empty() && (blank != pieceIsBlank || pieceBreaksAnywhere)) close();
        piece += c;
    }
    close();
    return pieces;
}

// The lines of one line of text, wrapped.
void WrapLine(const wxString& line, int width, const TextWidth& measure, wxArrayString& lines) {
    wxString current;
    wxString blanks;
    const auto startLine = [&](const wxString& piece) {
        if (!current.empty()) lines.Add(current);
        current.clear();
        blanks.clear();
        // A piece wider than a whole line is cut where the line is full.
        wxString rest = piece;
        while (measure(rest) > width && rest.length() > 1) {
            size_t fits = 1;
            while (fits < rest.length() && measure(rest.Left(fits + 1)) <= width) ++fits;
            lines.Add(rest.Left(fits));
            rest = rest.Mid(fits);
        }
        current = rest;
    };
    for (const wxString& piece : BreakablePieces(line)) {
        if (IsBlank(piece[0])) {
            if (!current.empty()) blanks = piece;
            continue;
        }
        if (current.empty()) {
            startLine(piece);
        } else if (measure(current + blanks + piece) <= width) {
            current += blanks + piece;
            blanks.clear();
        } else {
            startLine(piece);
        }
    }
    lines.Add(current);
}

}  // namespace

wxString WrapToWidth(const wxString& text, int width, const TextWidth& measure) {
    if (width <= 0) return text;
    wxArrayString lines;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        WrapLine(text.Mid(start, end == wxString::npos ? wxString::npos : end - start), width, measure, lines);
        if (end == wxString::npos) break;
        start = end + 1;
    }
    return wxJoin(lines, '\n', 0);
}

wxString ShortenInMiddle(const wxString& text, int width, const TextWidth& measure) {
    if (measure(text) <= width) return text;
    const auto kept = [&](size_t count) { return text.Left((count + 1) / 2) + kLeftOutMark + text.Right(count / 2); };
    size_t low = 0;
    size_t high = text.length();
    while (high - low > 1) {
        const size_t middle = (low + high) / 2;
        if (measure(kept(middle)) <= width)
            low = middle;
        else
            high = middle;
    }
    return kept(low);
}
