#include "ui/markup/rtf_reader.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/code_pages.h"
#include "platform/utf16.h"
#include "ui/markup/char_classes.h"

namespace {

using markup::isBlankOrTab;
using markup::isDigit;

constexpr int kFormatBufferSize = 2048;
constexpr int kTabWidth = 8;
const char kEscapeNormal[] = "\033[0m";

bool isControlWordChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '-'; }

int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A control word's name (its letters) and its number, 0 when it has none.
struct ControlWord {
    std::string_view name;
    int number = 0;
    bool hasNumber = false;
};

// Numbers beyond this either way are taken as this.
constexpr int kMaxNumber = 10000000;

ControlWord splitControlWord(const char* word) {
    ControlWord split;
    size_t length = 0;
    while (isLetter(word[length])) ++length;
    split.name = std::string_view(word, length);
    const char* digits = word + length;
    const bool negative = *digits == '-';
    if (negative) ++digits;
    split.hasNumber = isDigit(*digits);
    for (; isDigit(*digits); ++digits) split.number = std::min(split.number * 10 + (*digits - '0'), kMaxNumber);
    if (negative) split.number = -split.number;
    return split;
}

// Groups whose text is not for the reader: tables, document information,
// headers and footers, pictures and objects, field instructions, the
// numbering templates of lists, the fallback of nested tables for readers
// without them and the picture that stands for a shape.
bool isDestination(std::string_view name) {
    static const char* const kDestinations[] = {
        "fonttbl",      "colortbl",  "stylesheet",
        "info",         "pict",      "object",
        "header",       "headerl",   "headerr",
        "headerf",      "footer",    "footerl",
        "footerr",      "footerf",   "fldinst",
        "pn",           "pntxta",    "pntxtb",
        "filetbl",      "listtable", "listoverridetable",
        "revtbl",       "rsidtbl",   "generator",
        "xmlnstbl",     "themedata", "colorschememapping",
        "latentstyles", "datastore", "nonshppict",
        "shprslt",      "sp",        "bkmkstart",
        "bkmkend",      "pgdsctbl",  "mmathPr",
        "ftnsep",       "ftnsepc",   "aftnsep",
        "aftnsepc",     "userprops", "docvar",
        "nonesttables",
    };
    for (const char* destination : kDestinations) {
        if (name == destination) return true;
    }
    return false;
}

// Groups that start with "\*" and still hold text: a shape's instructions,
// where a text box's words are, and a nested table's properties, which end
// its rows.
bool isShownWhenStarred(std::string_view name) {
    return name == "shpinst" || name == "shpgrp" || name == "nesttableprops";
}

// The code page of a font's character set; 0 for the ANSI, default and
// symbol sets, whose text is in the document's code page.
int codePageOfCharset(int charset) {
    static const struct {
        int charset;
        int codePage;
    } kCharsets[] = {
        {77, 10000}, {128, 932},  {129, 949},  {130, 1361}, {134, 936},  {136, 950}, {161, 1253}, {162, 1254},
        {163, 1258}, {177, 1255}, {178, 1256}, {186, 1257}, {204, 1251}, {222, 874}, {238, 1250}, {255, 437},
    };
    for (const auto& entry : kCharsets) {
        if (entry.charset == charset) return entry.codePage;
    }
    return 0;
}

// The code page that a document's character set word names; 0 for any
// other word.
int codePageOfCharsetWord(std::string_view name) {
    if (name == "mac") return 10000;
    if (name == "pc") return 437;
    if (name == "pca") return 850;
    return 0;
}

// Words that stand for a character: typographic punctuation, and wide
// blanks, which the console shows as one.
uint32_t symbolCharacter(std::string_view name) {
    static const struct {
        const char* name;
        uint32_t character;
    } kSymbols[] = {
        {"emdash", 0x2014},    {"endash", 0x2013},    {"bullet", 0x2022}, {"lquote", 0x2018}, {"rquote", 0x2019},
        {"ldblquote", 0x201C}, {"rdblquote", 0x201D}, {"emspace", ' '},   {"enspace", ' '},
    };
    for (const auto& symbol : kSymbols) {
        if (name == symbol.name) return symbol.character;
    }
    return 0;
}

// Words that end a line of the text: paragraph, line, table row, page,
// section and column ends.
bool isLineEnd(std::string_view name) {
    return name == "par" || name == "line" || name == "row" || name == "nestrow" || name == "page" || name == "sect" ||
           name == "column";
}

bool isCellEnd(std::string_view name) { return name == "cell" || name == "nestcell"; }
bool isRowEnd(std::string_view name) { return name == "row" || name == "nestrow"; }

constexpr int kUtf8CodePage = 65001;

// Code page 1252 from 0x80 to 0x9f; 0 where it defines no character.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Code page 1252's character of a byte, 0 for none.
uint32_t cp1252Character(unsigned char value) {
    if (value < 0x80 || value >= 0xA0) return value;
    return kCp1252High[value - 0x80];
}

bool isTextByte(unsigned char value) { return value >= 0x20 && value != 0x7F; }

// Whether the raw bytes of a document (outside "\binN" data, escapes and
// control words) are UTF-8 with at least one character beyond ASCII. Text
// in a single-byte code page almost never is.
bool rawBytesAreUtf8(const char* text, int length) {
    std::string raw;
    bool beyondAscii = false;
    for (int pos = 0; pos < length;) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte != '\\') {
            raw += static_cast<char>(byte);
            beyondAscii = beyondAscii || byte >= 0x80;
            ++pos;
            continue;
        }
        int end = pos + 1;
        while (end < length && isLetter(text[end])) ++end;
        const bool bin = std::string_view(text + pos + 1, static_cast<size_t>(end - pos - 1)) == "bin";
        int64_t count = 0;
        while (end < length && isDigit(text[end])) count = std::min<int64_t>(count * 10 + (text[end++] - '0'), length);
        if (end == pos + 1) end = std::min(pos + 2, length);
        if (bin && end < length && text[end] == ' ') ++end;
        pos = bin ? static_cast<int>(std::min<int64_t>(end + count, length)) : end;
    }
    return beyondAscii && plat::isValidUtf8(raw);
}

constexpr uint32_t kReplacementCodePoint = 0xFFFD;

bool isHighSurrogate(uint32_t c) { return c >= 0xD800 && c < 0xDC00; }
bool isLowSurrogate(uint32_t c) { return c >= 0xDC00 && c < 0xE000; }

// The UTF-8 form of a code point below 0x110000, NUL-terminated.
void encodeUtf8(uint32_t c, char (&out)[5]) {
    int n = 0;
    if (c < 0x80) {
        out[n++] = static_cast<char>(c);
    } else if (c < 0x800) {
        out[n++] = static_cast<char>(0xC0 | (c >> 6));
        out[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out[n++] = static_cast<char>(0xE0 | (c >> 12));
        out[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out[n++] = static_cast<char>(0xF0 | (c >> 18));
        out[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[n++] = static_cast<char>(0x80 | (c & 0x3F));
    }
    out[n] = '\0';
}

// A byte that continues a UTF-8 character takes no column of its own.
bool isUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A run of blanks and tabs, or of other characters, of one line.
struct Run {
    int start;
    int length;
    int64_t width;  // a tab is 8 columns
    bool blank;
};

bool isSingleBlank(const Run& run) { return run.blank && run.length == 1 && run.width == 1; }

std::vector<Run> cutIntoRuns(const char* line, int length) {
    std::vector<Run> runs;
    for (int i = 0; i < length;) {
        Run run{i, 0, 0, isBlankOrTab(line[i])};
        for (; i < length && isBlankOrTab(line[i]) == run.blank; ++i) {
            if (!isUtf8Continuation(line[i])) run.width += line[i] == '\t' ? kTabWidth : 1;
        }
        run.length = i - run.start;
        runs.push_back(run);
    }
    return runs;
}

}  // namespace

void RtfReader::Init() {
    Free();
    sourceLength_ = 0;
    depth_ = 0;
    callback_ = nullptr;
    groups_.clear();
}

void RtfReader::Free() {
    std::free(data_);
    data_ = nullptr;
    length_ = 0;
    capacity_ = 0;
}

bool RtfReader::Allocate(int64_t capacity) {
    Free();
    if (capacity < 16) capacity = 16;
    if (capacity > INT_MAX) return false;
    data_ = static_cast<char*>(std::malloc(static_cast<size_t>(capacity)));
    if (!data_) return false;
    capacity_ = static_cast<int>(capacity);
    data_[0] = '\0';
    return true;
}

bool RtfReader::Grow(int64_t needed) {
    const int64_t capacity = std::max(static_cast<int64_t>(capacity_ * 1.25), needed);
    if (capacity > INT_MAX) return false;
    char* grown = static_cast<char*>(std::realloc(data_, static_cast<size_t>(capacity)));
    if (!grown) return false;
    data_ = grown;
    capacity_ = static_cast<int>(capacity);
    return true;
}

bool RtfReader::AppendChar(char c, bool silent) {
    if (!ShowsText()) return true;
    if (!ForgetHighSurrogate()) return false;
    if (cellEnded_) {
        cellEnded_ = false;
        if (!AppendChar('\t', false)) return false;
    }
    if (length_ + 2 > capacity_ && !Grow(static_cast<int64_t>(length_) + 2)) return false;
    data_[length_++] = c;
    data_[length_] = '\0';
    if (!silent && callback_) {
        const char text[2] = {c, '\0'};
        callback_->AppendText(text);
    }
    return true;
}

bool RtfReader::AppendRun(const char* text, int length, int blanks) {
    for (int i = 0; i < length; ++i) {
        if (!AppendChar(text[i], true)) return false;
    }
    for (int i = 0; i < blanks; ++i) {
        if (!AppendChar(' ', true)) return false;
    }
    return true;
}

bool RtfReader::AppendFormatted(const char* format, ...) {
    if (!ShowsText()) return true;
    char text[kFormatBufferSize];
    va_list args;
    va_start(args, format);
    KUtils::formatTextV(text, sizeof(text), format, args);
    va_end(args);
    if (!AppendRun(text, static_cast<int>(std::strlen(text)), 0)) return false;
    if (callback_) callback_->AppendText(text);
    return true;
}

bool RtfReader::AppendCodePoint(uint32_t codePoint) {
    // Control characters would reach the console as they are.
    if (codePoint < 0x20 || (codePoint >= 0x7F && codePoint < 0xA0)) return true;
    if (codePoint == 0xA9) return AppendFormatted("(c)");
    if (codePoint == 0xAE) return AppendFormatted("(r)");
    char text[5];
    encodeUtf8(codePoint, text);
    return AppendFormatted("%s", text);
}

bool RtfReader::AppendUnicode(int number) {
    // A half in text that is not shown pairs with nothing that is.
    if (!ShowsText()) return true;
    if (number < 0) number += 65536;
    const uint32_t unit = number >= 0 && number < 65536 ? static_cast<uint32_t>(number) : 0;
    if (highSurrogate_ != 0 && isLowSurrogate(unit)) {
        const uint32_t high = highSurrogate_;
        highSurrogate_ = 0;
        return AppendCodePoint(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
    }
    if (!ForgetHighSurrogate()) return false;
    if (isHighSurrogate(unit)) {
        highSurrogate_ = unit;
        return true;
    }
    return AppendCodePoint(isLowSurrogate(unit) ? kReplacementCodePoint : unit);
}

bool RtfReader::ForgetHighSurrogate() {
    if (highSurrogate_ == 0) return true;
    highSurrogate_ = 0;
    return AppendCodePoint(kReplacementCodePoint);
}

bool RtfReader::EndParagraph() {
    if (callback_) callback_->EndParagraph();
    return AppendChar('\n', true);
}

bool RtfReader::HandleControlWord(const char* word, bool ansi) {
    const ControlWord split = splitControlWord(word);
    StartGroupWith(split.name);
    DropPendingBytes();
    if (split.name == "ansicpg" && split.hasNumber) {
        codePage_ = split.number;
        return true;
    }
    if (const int codePage = codePageOfCharsetWord(split.name)) {
        codePage_ = codePage;
        return true;
    }
    if (split.name == "uc" && split.hasNumber) {
        if (!groups_.empty()) groups_.back().fallbackLength = std::max(split.number, 0);
        return true;
    }
    if (split.name == "u" && split.hasNumber) {
        skipCount_ = groups_.empty() ? 1 : groups_.back().fallbackLength;
        return AppendUnicode(split.number);
    }
    if (split.name == "v") {
        if (!groups_.empty()) groups_.back().hidden = !split.hasNumber || split.number != 0;
        return true;
    }
    if (HandleFontWord(split.name, split.number)) return true;

    if (const uint32_t character = symbolCharacter(split.name)) return AppendCodePoint(character);
    if (split.name == "tab") return AppendChar('\t', false);
    // The tab after a cell waits for more text: a row's last cell needs none.
    if (isCellEnd(split.name)) {
        if (!ShowsText()) return true;
        if (!ForgetHighSurrogate()) return false;
        // An empty cell still takes its place in the row.
        const bool emptyCell = cellEnded_;
        cellEnded_ = false;
        if (emptyCell && !AppendChar('\t', false)) return false;
        cellEnded_ = true;
        return true;
    }
    if (isRowEnd(split.name)) cellEnded_ = false;
    if (split.name == "pard") {
        if (callback_) callback_->ResetParagraph();
        return true;
    }
    if (isLineEnd(split.name)) return EndParagraph();

    if (callback_) {
        if (split.name == "qc") callback_->SetAlignment(1);
        if (split.name == "ql") callback_->SetAlignment(0);
        if (split.name == "qr") callback_->SetAlignment(2);
        if (split.name == "qj") callback_->SetAlignment(3);
    }
    // Style words act at any depth; "\b0" ends bold, "\b" and "\b1" begin it.
    struct StyleWord {
        const char* name;
        const char* onEscape;  // null for a word that only ends the style
        int kind;
    };
    static const StyleWord kStyleWords[] = {
        {"b", "\033[1m", 0},
        {"i", "\033[1m", 1},
        {"ul", "\033[4m", 2},
        {"ulnone", nullptr, 2},
    };
    for (const StyleWord& style : kStyleWords) {
        if (split.name != style.name) continue;
        const bool on = style.onEscape && (!split.hasNumber || split.number != 0);
        if (ansi) return AppendFormatted("%s", on ? style.onEscape : kEscapeNormal);
        if (callback_) callback_->SetStyle(style.kind, on ? 1 : 0);
        return true;
    }

    if (split.name == "li") {
        const int twips = std::clamp(split.number, -kMaxIndentTwips, kMaxIndentTwips);
        if (callback_) callback_->SetLeftIndent(static_cast<int>(twips / 20.0 / 72 * 25.4 * 10));
        return true;
    }
    if (split.name == "restorenormaltextmode") {
        if (ansi) return AppendFormatted("%s", kEscapeNormal);
        if (callback_) callback_->ResetParagraph();
    }
    return true;
}

bool RtfReader::HandleFontWord(std::string_view name, int number) {
    if (groups_.empty()) return false;
    Group& group = groups_.back();
    if (name == "deff") {
        defaultFont_ = number;
    } else if (name == "plain") {
        group.font = kDefaultFont;
        group.hidden = false;
    } else if (name == "f" && group.fontTable) {
        definedFont_ = number;
    } else if (name == "f") {
        group.font = number;
    } else if (name == "fcharset" && group.fontTable) {
        fontCodePages_[definedFont_].charsetCodePage = codePageOfCharset(number);
    } else if (name == "cpg" && group.fontTable) {
        fontCodePages_[definedFont_].codePage = std::max(number, 0);
    } else {
        return false;
    }
    return true;
}

int RtfReader::TextCodePage() const {
    const int font = groups_.empty() || groups_.back().font == kDefaultFont ? defaultFont_ : groups_.back().font;
    const auto found = fontCodePages_.find(font);
    if (found == fontCodePages_.end()) return codePage_;
    const FontCodePage& fontCodePage = found->second;
    // A code page named for the font is more exact than its character set.
    if (fontCodePage.codePage != 0) return fontCodePage.codePage;
    return fontCodePage.charsetCodePage != 0 ? fontCodePage.charsetCodePage : codePage_;
}

bool RtfReader::AppendByte(unsigned char value, bool raw) {
    const int codePage = raw && rawUtf8_ ? kUtf8CodePage : TextCodePage();
    if (pendingCount_ > 0 && pendingCodePage_ != codePage) DropPendingBytes();
    if (pendingCount_ == 0 && value < 0x80) {
        // Every code page read here keeps ASCII; control bytes are no text.
        return !isTextByte(value) || AppendChar(static_cast<char>(value), false);
    }
    pending_[pendingCount_++] = value;
    pendingCodePage_ = codePage;
    return DecodePendingBytes();
}

bool RtfReader::DecodePendingBytes() {
    while (pendingCount_ > 0) {
        uint32_t character = 0;
        int used = 1;
        if (pendingCodePage_ == kDefaultCodePage) {
            character = cp1252Character(pending_[0]);
        } else {
            const plat::CodePageCharacter read =
                plat::readCodePageCharacter(pendingCodePage_, pending_, static_cast<size_t>(pendingCount_));
            switch (read.kind) {
                case plat::CodePageCharacter::complete:
                    character = read.character;
                    used = read.length;
                    break;
                case plat::CodePageCharacter::noCharacter:
                    break;
                case plat::CodePageCharacter::incomplete:
                    return true;
                case plat::CodePageCharacter::unknownPage:
                    character = pending_[0];
                    break;
            }
        }
        pendingCount_ -= used;
        std::memmove(pending_, pending_ + used, static_cast<size_t>(pendingCount_));
        // Code point 0 stands for nothing, as control characters do.
        if (!AppendCodePoint(character)) return false;
    }
    return true;
}

int RtfReader::HandleHexChar(const char* text, int length, int pos) {
    StartGroupWith({});
    int next = pos + 2;
    int value = 0;
    for (int digit = 0; digit < 2; ++digit) {
        // An escape that the end cuts off stands for nothing.
        if (next >= length) return length;
        value = value * 16 + hexValue(text[next++]);
    }
    if (skipCount_ > 0) {
        --skipCount_;
        return next;
    }
    return AppendByte(static_cast<unsigned char>(value), false) ? next : -1;
}

int RtfReader::HandleSymbol(const char* text, int length, int pos, bool ansi) {
    if (pos + 1 >= length) return length;
    const char c = text[pos + 1];
    if (c == '\'') return HandleHexChar(text, length, pos);
    const int start = pos + 1;
    int end = start;
    while (end < length && isControlWordChar(text[end])) ++end;
    if (end > start && end < length && text[end] == ' ') ++end;
    // A backslash ends the line: a line break, whatever line end follows.
    if (end == start && (c == '\r' || c == '\n'))
        end = start + (c == '\r' && start + 1 < length && text[start + 1] == '\n' ? 2 : 1);
    if (end == start) end = start + 1;

    // The rest of an overlong word is skipped.
    char word[kMaxControlWord + 1];
    const int wordLength = std::min(end - start, kMaxControlWord);
    std::memcpy(word, text + start, static_cast<size_t>(wordLength));
    word[wordLength] = '\0';
    if (isLetter(c)) {
        const ControlWord split = splitControlWord(word);
        // The bytes after "\binN" are data, never RTF; with them the word
        // counts as one fallback character.
        if (split.name == "bin") {
            StartGroupWith(split.name);
            DropPendingBytes();
            if (skipCount_ > 0) --skipCount_;
            return end + static_cast<int>(std::clamp<int64_t>(split.number, 0, length - end));
        }
    }
    if (skipCount_ > 0) {
        --skipCount_;
        return end;
    }
    // Escaped braces and backslashes are bytes of the text: a double-byte
    // character's trail byte may be one.
    if (c == '\\' || c == '{' || c == '}') {
        StartGroupWith({});
        return AppendByte(static_cast<unsigned char>(c), true) ? end : -1;
    }
    if (c == '*') {
        // The word after it decides what the group is.
        if (groupStarting_) starred_ = true;
        return end;
    }
    if (isControlWordChar(c)) return HandleControlWord(word, ansi) ? end : -1;
    StartGroupWith({});
    DropPendingBytes();
    if (c == '~') return AppendChar(' ', false) ? end : -1;
    if (c == '_') return AppendChar('-', false) ? end : -1;
    if (c == '\r' || c == '\n') return EndParagraph() ? end : -1;
    return end;
}

const char* RtfReader::Convert(const char* text, int mode, int width) {
    return text ? Convert(text, std::strlen(text), mode, width) : nullptr;
}

const char* RtfReader::Convert(const char* text, size_t length, int mode, int width) {
    if (!text) return nullptr;
    const bool ansi = mode == kAnsiMode;
    if (length > INT_MAX / 2) return nullptr;
    sourceLength_ = static_cast<int>(length);
    if (!Allocate(static_cast<int64_t>(sourceLength_ * 1.1) + 1000)) return nullptr;
    depth_ = 0;
    groups_.assign(1, Group());
    groupStarting_ = false;
    starred_ = false;
    skipCount_ = 0;
    codePage_ = kDefaultCodePage;
    cellEnded_ = false;
    fontCodePages_.clear();
    defaultFont_ = kDefaultFont;
    definedFont_ = kDefaultFont;
    highSurrogate_ = 0;
    rawUtf8_ = rawBytesAreUtf8(text, sourceLength_);
    pendingCount_ = 0;

    for (int pos = 0; pos < sourceLength_;) {
        const char c = text[pos];
        if (c == '\r' || c == '\t' || c == '\n') {
            ++pos;
        } else if (c == '{') {
            OpenGroup();
            ++pos;
        } else if (c == '}') {
            if (!CloseGroup()) return nullptr;
            ++pos;
        } else if (c == '\\') {
            pos = HandleSymbol(text, sourceLength_, pos, ansi);
            if (pos < 0) return nullptr;
        } else {
            StartGroupWith({});
            if (skipCount_ > 0) {
                --skipCount_;
            } else if (!AppendByte(static_cast<unsigned char>(c), true)) {
                return nullptr;
            }
            ++pos;
        }
    }
    if (depth_ != 0) return nullptr;
    if (!ForgetHighSurrogate()) return nullptr;
    // A cell that nothing follows needs no tab.
    cellEnded_ = false;

    if (!HandleControlWord("restorenormaltextmode", ansi)) return nullptr;
    if (callback_) callback_->Flush();
    if (width > 0 && !Rewrap(width)) return nullptr;
    return data_;
}

void RtfReader::StartGroupWith(std::string_view word) {
    if (!groupStarting_) return;
    groupStarting_ = false;
    const bool starred = starred_;
    starred_ = false;
    if (groups_.size() < 2) return;
    Group& group = groups_.back();
    const Group& parent = groups_[groups_.size() - 2];
    if (word == "ud" && parent.upr) {
        // Shown where the "\upr" group would have been.
        group.destination = groups_[groups_.size() - 3].destination;
    } else if (word == "upr") {
        group.upr = true;
        group.destination = true;
    } else if (!isShownWhenStarred(word) && (starred || isDestination(word))) {
        group.destination = true;
    }
    if (word == "fonttbl") group.fontTable = true;
}

void RtfReader::OpenGroup() {
    StartGroupWith({});
    DropPendingBytes();
    // A group starts with its parent's state; a destination's groups are
    // destinations too.
    Group group = groups_.back();
    group.upr = false;
    groups_.push_back(group);
    ++depth_;
    groupStarting_ = true;
    skipCount_ = 0;
}

bool RtfReader::CloseGroup() {
    StartGroupWith({});
    DropPendingBytes();
    if (--depth_ < 0) return false;
    groups_.pop_back();
    skipCount_ = 0;
    return true;
}

bool RtfReader::Rewrap(int width) {
    char* input = data_;
    const int inputLength = length_;
    data_ = nullptr;
    length_ = 0;
    capacity_ = 0;
    sourceLength_ = inputLength;

    bool ok = Allocate(static_cast<int64_t>(inputLength) * 3 / 2);
    for (int start = 0, i = 0; ok && i <= inputLength; ++i) {
        if (i < inputLength && input[i] != '\n') continue;
        ok = WrapLine(input + start, i - start, width);
        start = i + 1;
    }
    std::free(input);
    return ok;
}

bool RtfReader::WrapLine(const char* line, int length, int width) {
    if (width <= 0) return AppendRun(line, length, 0) && AppendChar('\n', true);

    const std::vector<Run> runs = cutIntoRuns(line, length);
    const int count = static_cast<int>(runs.size());
    int l = 0;
    bool wroteLine = false;
    while (true) {
        int taken = 0;
        int64_t takenWidth = 0;
        while (l + taken < count && takenWidth + runs[l + taken].width <= width) takenWidth += runs[l + taken++].width;

        if (l + taken == count) {
            // A long run just written ends the line; nothing is left for a line of its own.
            if (l == count && wroteLine) return true;
            if (l < count && isSingleBlank(runs[l])) ++l;
            for (; l < count; ++l) {
                if (!AppendRun(line + runs[l].start, runs[l].length, 0)) return false;
            }
            return AppendChar('\n', true);
        }
        if (taken == 0) {
            if (!AppendRun(line + runs[l].start, runs[l].length, 0) || !AppendChar('\n', true)) return false;
            ++l;
            wroteLine = true;
            continue;
        }

        int first = l;
        int last = l + taken - 1;
        if (isSingleBlank(runs[first])) ++first;
        if (last - first + 1 >= 2 && isSingleBlank(runs[last])) --last;
        l += taken;
        // A leading blank before a run that overflows leaves nothing to write.
        if (first > last) continue;

        // Wide lines hold many gaps and much to spread: their product needs 64 bits.
        int64_t printed = 0;
        int64_t gaps = 0;
        for (int r = first; r <= last; ++r) {
            printed += runs[r].width;
            if (isSingleBlank(runs[r])) ++gaps;
        }
        const int64_t spread = width - printed;
        int64_t added = 0;
        int64_t gap = 0;
        for (int r = first; r <= last; ++r) {
            int blanks = 0;
            if (isSingleBlank(runs[r])) {
                const int64_t target = ++gap * spread / gaps;
                blanks = static_cast<int>(target - added);
                added = target;
            }
            if (!AppendRun(line + runs[r].start, runs[r].length, blanks)) return false;
        }
        if (!AppendChar('\n', true)) return false;
        wroteLine = true;
    }
}
