/*
 * Writes the calls of a tree walk as HTML into one growing buffer. BeginDocument has to come
 * first, as it empties the buffer and sets the depth back; each Begin and End pair then appends
 * its tags, and GetResult copies the text out. The options decide on head, tail, indentation and
 * line ends, while the depth of open lists and quotes sets how far a block tag is indented. The
 * installer's variant puts a font element around everything between head and tail.
 */
#include "ui/markup/html_translator.h"

#include "utility/text.h"

namespace {

const char* const kHeadLines[] = {"<!DOCTYPE html>", "<html>", "<head>", "<title>EULA</title>", "</head>", "<body>"};
const char* const kTailLines[] = {"</body>", "</html>"};

// Holds for 0 to 9 only, which callers must see to.
char digitChar(int value) { return static_cast<char>('0' + value); }

}  // namespace

// The characters pass through uint8_t so that a negative char does not spread into the bytes above
// it. The default options give 0x0A09010F: line feed, tab, width 1 and all four flags.
int HTMLOptions::Pack() const {
    return static_cast<int>(static_cast<uint32_t>(flags) | static_cast<uint32_t>(indentWidth) << 8 |
                            static_cast<uint32_t>(static_cast<uint8_t>(indentChar)) << 16 |
                            static_cast<uint32_t>(static_cast<uint8_t>(lineEndChar)) << 24);
}

HTMLOptions HTMLOptions::Unpack(int packed) {
    const auto bits = static_cast<uint32_t>(packed);
    HTMLOptions options;
    // Each cast keeps the low byte of what was shifted down, so 0x0A09010F shifted by 8 gives a
    // width of 1.
    options.flags = static_cast<uint8_t>(bits);
    options.indentWidth = static_cast<uint8_t>(bits >> 8);
    options.indentChar = static_cast<char>(bits >> 16);
    options.lineEndChar = static_cast<char>(bits >> 24);
    return options;
}

// --- BasicHTMLTranslator -----------------------------------------------------------

BasicHTMLTranslator::BasicHTMLTranslator(int options) : options_(HTMLOptions::Unpack(options)) {}

void BasicHTMLTranslator::WriteIndent() {
    if (!(options_.flags & HTMLOptions::kIndent) || depth_ <= 0) return;
    // A width of 2 at depth 3 writes six indent characters.
    output_.appendRepeated(options_.indentChar, static_cast<unsigned>(options_.indentWidth * depth_));
}

void BasicHTMLTranslator::WriteLineEnd() {
    if (options_.flags & HTMLOptions::kLineEnd) output_.appendChar(options_.lineEndChar);
}

void BasicHTMLTranslator::BeginDocument() {
    // Starting over here lets one translator serve several documents, even without the head.
    depth_ = 0;
    output_.clear();
    if (!(options_.flags & HTMLOptions::kHead)) return;
    for (const char* line : kHeadLines) {
        output_.append(line);
        WriteLineEnd();
    }
}

void BasicHTMLTranslator::EndDocument() {
    if (!(options_.flags & HTMLOptions::kTail)) return;
    for (const char* line : kTailLines) {
        output_.append(line);
        WriteLineEnd();
    }
}

void BasicHTMLTranslator::BeginHeading(int level) {
    WriteIndent();
    output_.append("<h").appendChar(digitChar(level)).appendChar('>');
}

void BasicHTMLTranslator::EndHeading(int level) {
    output_.append("</h").appendChar(digitChar(level)).appendChar('>');
    WriteLineEnd();
}

// The opening tag is indented before the depth rises and EndList lowers it before the closing tag,
// so the two line up with the items one level in. Any kind other than 0 and 1 is a lettered list.
void BasicHTMLTranslator::BeginList(int kind) {
    WriteIndent();
    output_.append(kind == 0 ? "<ul>" : kind == 1 ? "<ol>" : "<ol type=\"a\">");
    WriteLineEnd();
    ++depth_;
}

void BasicHTMLTranslator::EndList(int kind) {
    --depth_;
    WriteIndent();
    output_.append(kind == 0 ? "</ul>" : "</ol>");
    WriteLineEnd();
}

void BasicHTMLTranslator::BeginItem() {
    // An item does not raise the depth, so a list inside it is indented as far as the item itself.
    WriteIndent();
    output_.append("<li>");
}

void BasicHTMLTranslator::EndItem() {
    WriteIndent();
    output_.append("</li>");
    WriteLineEnd();
}

void BasicHTMLTranslator::BeginBold() { output_.append("<strong>"); }

void BasicHTMLTranslator::EndBold() { output_.append("</strong>"); }

void BasicHTMLTranslator::BeginItalic() { output_.append("<em>"); }

void BasicHTMLTranslator::EndItalic() { output_.append("</em>"); }

void BasicHTMLTranslator::BeginQuote() {
    WriteIndent();
    output_.append("<blockquote>");
    WriteLineEnd();
    ++depth_;
}

void BasicHTMLTranslator::EndQuote() {
    --depth_;
    WriteIndent();
    output_.append("</blockquote>");
    WriteLineEnd();
}

void BasicHTMLTranslator::BeginParagraph() { output_.append("<p>"); }

void BasicHTMLTranslator::EndParagraph() {
    output_.append("</p>");
    WriteLineEnd();
}

void BasicHTMLTranslator::Text(const char* text) { output_.append(text); }

// Sets twice the hinted length as the buffer's block size. The product is 64 bits wide, as the
// hint may be as large as INT_MAX.
void BasicHTMLTranslator::SizeHint(int size) { output_.setBlockSize(2 * static_cast<int64_t>(size)); }

CharString BasicHTMLTranslator::GetResult() const {
    CharString result;
    output_.toCharString(result);
    return result;
}

// --- InstallerHTMLTranslator -------------------------------------------------------

InstallerHTMLTranslator::InstallerHTMLTranslator(const InstallerHTMLOptions& options)
    : BasicHTMLTranslator(options.html.Pack()),
      fontFlags_(options.fontFlags),
      colour_(options.colour),
      fontSize_(options.fontSize) {}

// The lowest byte is red, so 0x00332211 gives "#112233"; the top byte is ignored. The eight
// characters hold the sign, six digits and the terminator.
CharString InstallerHTMLTranslator::FormatHtmlColour(int colour) {
    const auto bits = static_cast<uint32_t>(colour);
    char text[8];
    KUtils::formatText(text, sizeof(text), "#%02x%02x%02x", bits & 0xFF, bits >> 8 & 0xFF, bits >> 16 & 0xFF);
    return CharString(text);
}

void InstallerHTMLTranslator::BeginDocument() {
    BasicHTMLTranslator::BeginDocument();
    // Cleared before the early return, so that a font element from an earlier document cannot make
    // EndDocument close one that was never opened.
    fontOpen_ = false;
    if (!(fontFlags_ & (InstallerHTMLOptions::kColour | InstallerHTMLOptions::kSize))) return;
    output_.append("<font");
    if (fontFlags_ & InstallerHTMLOptions::kColour) {
        output_.append(" color=\"").appendString(FormatHtmlColour(colour_)).appendChar('"');
    }
    if (fontFlags_ & InstallerHTMLOptions::kSize) {
        // HTML font sizes are one digit.
        fontSize_ = static_cast<uint8_t>(fontSize_ % 10);
        // A size of 12 has become 2 by now, which digitChar can write.
        output_.append(" size=\"").appendChar(digitChar(fontSize_)).appendChar('"');
    }
    output_.appendChar('>');
    WriteLineEnd();
    fontOpen_ = true;
}

void InstallerHTMLTranslator::EndDocument() {
    // The font element closes before the tail, so that it ends inside the body it was opened in.
    if (fontOpen_) {
        WriteLineEnd();
        output_.append("</font>");
    }
    BasicHTMLTranslator::EndDocument();
}
