/*
 * Turns the raw bytes of a text into UTF-8, makes UTF-8 fit for a terminal and words the messages
 * about texts that cannot be shown. DecodePaneText chooses the encoding by the byte order mark and
 * blanks control bytes. TerminalFilter takes a text in pieces and carries a cut-off character or a
 * just-seen CR from one Pass to the next, so pieces must come in order, with Finish after the
 * last. TerminalText runs both steps over a whole text.
 */
#include "ui/markup/pane_text.h"

#include <algorithm>
#include <initializer_list>

#include "platform/utf16.h"

namespace {

constexpr char16_t kReplacementCharacter = 0xFFFD;

bool isHighHalf(char16_t unit) { return unit >= 0xD800 && unit < 0xDC00; }
bool isLowHalf(char16_t unit) { return unit >= 0xDC00 && unit < 0xE000; }

// UTF-16 in the byte order its mark gives, the mark left out, as UTF-8.
std::string Utf16Text(const unsigned char* bytes, size_t size, bool bigEndian) {
    std::u16string units;
    units.reserve(size / 2 + 1);
    // Starts behind the two mark bytes. With size 5, bytes 2 and 3 make a unit and the odd byte 4
    // becomes one replacement character below.
    for (size_t at = 2; at + 1 < size; at += 2) {
        units += static_cast<char16_t>(bigEndian ? bytes[at] << 8 | bytes[at + 1] : bytes[at + 1] << 8 | bytes[at]);
    }
    if (size % 2 != 0) units += kReplacementCharacter;
    for (size_t at = 0; at < units.size(); ++at) {
        // A high half with its low half is stepped over as a pair: D83D DE00 stays, while D83D
        // 0041 becomes FFFD 0041.
        if (isHighHalf(units[at]) && at + 1 < units.size() && isLowHalf(units[at + 1])) {
            ++at;
        } else if (isHighHalf(units[at]) || isLowHalf(units[at])) {
            units[at] = kReplacementCharacter;
        }
    }
    std::string text;
    // Every surrogate is paired by now.
    plat::utf16ToUtf8(units, text);
    return text;
}

bool startsWith(const unsigned char* bytes, size_t size, std::initializer_list<unsigned char> mark) {
    // The size test must come first, as std::equal reads as many bytes as the mark has.
    return size >= mark.size() && std::equal(mark.begin(), mark.end(), bytes);
}

constexpr char kReplacementText[] = "\xEF\xBF\xBD";

// Whether the bytes begin a UTF-8 character of more bytes than they hold: a
// lead byte and only continuation bytes after it.
bool cutOffCharacter(std::string_view bytes) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    // Length 0 stands for ASCII and for bytes that cannot lead, so the next test answers false for
    // them. E2 82 has length 3 but two bytes and counts as cut off; E2 41 does not. The bytes must
    // not be empty.
    const size_t length = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    if (bytes.size() >= length) return false;
    return std::all_of(bytes.begin() + 1, bytes.end(),
                       [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; });
}

bool isControlByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7F;
}

}  // namespace

std::string DecodePaneText(const unsigned char* bytes, size_t size) {
    std::string text;
    if (startsWith(bytes, size, {0xFF, 0xFE})) {
        text = Utf16Text(bytes, size, false);
    } else if (startsWith(bytes, size, {0xFE, 0xFF})) {
        text = Utf16Text(bytes, size, true);
    } else if (startsWith(bytes, size, {0xEF, 0xBB, 0xBF})) {
        text.assign(reinterpret_cast<const char*>(bytes) + 3, size - 3);
    } else if (size > 0) {
        // Without a mark the bytes are taken as UTF-8 already.
        text.assign(reinterpret_cast<const char*>(bytes), size);
    }
    // No byte of a character beyond ASCII is below 0x80 in UTF-8.
    std::replace_if(text.begin(), text.end(), isControlByte, ' ');
    return text;
}

std::string TerminalText(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    TerminalFilter filter;
    filter.Pass(text, shown);
    filter.Finish(shown);
    return shown;
}

void TerminalFilter::Pass(std::string_view piece, std::string& shown) {
    // Declared outside the if because piece may view it until the loop ends.
    std::string joined;
    if (!waiting_.empty()) {
        joined = waiting_ + std::string(piece);
        waiting_.clear();
        piece = joined;
    }
    for (size_t at = 0; at < piece.size();) {
        // The CR has already written the line feed, so the LF of a CR LF is dropped, even when it
        // opens the next piece.
        const bool lineFeedAfterCr = afterCr_ && piece[at] == '\n';
        afterCr_ = false;
        char32_t code = 0;
        size_t next = at;
        if (lineFeedAfterCr) {
            ++at;
        } else if (plat::decodeUtf8(piece, next, code)) {
            // The second range holds DEL and the C1 controls, such as U+009B, which some terminals
            // take as the start of a control sequence.
            const bool control = (code < 0x20 && code != '\t' && code != '\n') || (code >= 0x7F && code < 0xA0);
            if (code == '\r') {
                shown += '\n';
                afterCr_ = true;
            } else if (control) {
                shown += ' ';
            } else {
                shown.append(piece, at, next - at);
            }
            at = next;
        } else if (cutOffCharacter(piece.substr(at))) {
            // At most three bytes wait here, to be decoded again in front of the next piece.
            waiting_.assign(piece, at);
            return;
        } else {
            shown += kReplacementText;
            // Moving on by a single byte lets a valid character right after a bad byte still be
            // decoded.
            ++at;
        }
    }
}

void TerminalFilter::Finish(std::string& shown) {
    // One replacement for each byte held, as Pass writes for bytes it cannot decode.
    for (size_t i = 0; i < waiting_.size(); ++i) shown += kReplacementText;
    waiting_.clear();
    afterCr_ = false;
}

bool ShowsAnything(const char* text, size_t length) {
    // False for an empty text too.
    return std::any_of(text, text + length, [](char c) { return c != ' ' && c != '\t' && c != '\n' && c != '\r'; });
}

std::string UnreadablePaneTextMessage(const char* fileName, const char* problem) {
    // A null name leaves the quotes empty, as std::string cannot be built from null.
    return std::string("The text \"") + (fileName ? fileName : "") + "\" cannot be shown: " + problem + ".";
}

std::string HeldPageReason(const char* pageName) {
    return std::string("the page \"") + (pageName ? pageName : "") +
           "\" asks about a text that cannot be shown, and cannot be passed";
}
