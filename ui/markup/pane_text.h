#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// What the front ends make of a pane's file (a licence, a readme) and what
// they say when they cannot show it: a text that cannot be read is never
// shown as an empty one.

// The file's text, read by its bytes: a UTF-16 file, known by its byte-order
// mark, becomes UTF-8 (a surrogate without its other half, or half a unit at
// the end, U+FFFD); a UTF-8 byte-order mark goes; a NUL byte and every other
// control byte but tab, line feed and carriage return becomes a blank, so
// that no byte ends the text early or reaches a terminal as a command.
std::string DecodePaneText(const unsigned char* bytes, size_t size);

// A text from a pane or the description as the console prints it: every
// control character, C0, DEL and C1 alike, becomes a blank, but tab and line
// feed; a carriage return ends a line as a line feed does (CR LF ends one);
// each byte that is no part of a UTF-8 character becomes U+FFFD. A terminal
// acts on such characters, and an 8-bit one on such bytes, as commands.
std::string TerminalText(std::string_view text);

// TerminalText of a text that comes in pieces, as a stream writes it: the
// pieces give what the whole text would. The start of a character that a
// piece cuts off waits for the next piece.
class TerminalFilter {
public:
    // Appends what the text read so far shows, up to the piece's end.
    void Pass(std::string_view piece, std::string& shown);
    // The text's end: a character still waiting for its end shows as U+FFFD
    // for each of its bytes.
    void Finish(std::string& shown);
    // Bytes went out around the filter after the text read so far: a LF that
    // follows them pairs with no CR before them. A cut character still waits.
    void WrittenAround() { afterCr_ = false; }

private:
    // The start of a character cut off at the last piece's end.
    std::string waiting_;
    // Whether the last piece ended with a CR, which a LF may follow.
    bool afterCr_ = false;
};

// Whether a text shows anything: a character other than blanks, tabs and
// line ends.
bool ShowsAnything(const char* text, size_t length);

// Why a pane's file shows nothing.
namespace PaneTextProblem {
inline constexpr char kNotInSetup[] = "the setup holds no file of that name";
inline constexpr char kNotExtracted[] = "it cannot be extracted from the setup";
inline constexpr char kEmpty[] = "the file is empty";
inline constexpr char kBrokenRtf[] = "its RTF is cut off or its braces do not pair";
inline constexpr char kNoText[] = "it holds no text to show";
}  // namespace PaneTextProblem

// The line that stands in for a text that cannot be shown.
std::string UnreadablePaneTextMessage(const char* fileName, const char* problem);
// Why a page that asks about such a text cannot be passed.
std::string HeldPageReason(const char* pageName);
