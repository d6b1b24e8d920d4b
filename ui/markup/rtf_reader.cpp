#include "ui/markup/rtf_reader.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kFormatBufferSize = 2048;
constexpr int kTabWidth = 8;

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isControlWordChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '-'; }

bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }

int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// The number after "li" in twips, 0 when there is none, kept within the limit.
int indentTwips(const char* digits) {
    const bool negative = *digits == '-';
    if (negative) ++digits;
    int value = 0;
    for (; isDigit(*digits); ++digits) {
        value = std::min(value * 10 + (*digits - '0'), RtfReader::kMaxIndentTwips);
    }
    return negative ? -value : value;
}

// A run of blanks and tabs, or of other characters, of one line.
struct Run {
    int start;
    int length;
    int width;  // a tab is 8 columns
    bool blank;
};

bool isSingleBlank(const Run& run) { return run.blank && run.length == 1 && run.width == 1; }

std::vector<Run> cutIntoRuns(const char* line, int length) {
    std::vector<Run> runs;
    for (int i = 0; i < length;) {
        Run run{i, 0, 0, isBlankOrTab(line[i])};
        for (; i < length && isBlankOrTab(line[i]) == run.blank; ++i) run.width += line[i] == '\t' ? kTabWidth : 1;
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
    if (depth_ >= 2) return true;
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
    if (depth_ >= 2) return true;
    char text[kFormatBufferSize];
    va_list args;
    va_start(args, format);
    KUtils::formatTextV(text, sizeof(text), format, args);
    va_end(args);
    if (!AppendRun(text, static_cast<int>(std::strlen(text)), 0)) return false;
    if (callback_) callback_->AppendText(text);
    return true;
}

bool RtfReader::HandleControlWord(const char* word, bool ansi) {
    if (startsWith(word, "tab")) return AppendChar('\t', false);
    if (startsWith(word, "endash")) return AppendFormatted("-");
    if (startsWith(word, "pard")) {
        if (callback_) callback_->ResetParagraph();
        return true;
    }
    if (startsWith(word, "par")) {
        if (callback_) callback_->EndParagraph();
        return AppendChar('\n', true);
    }

    if (callback_) {
        if (startsWith(word, "qc")) callback_->SetAlignment(1);
        if (startsWith(word, "ql")) callback_->SetAlignment(0);
        if (startsWith(word, "qr")) callback_->SetAlignment(2);
        if (startsWith(word, "qj")) callback_->SetAlignment(3);
    }
    // Style words act at any depth: a colour table's "blue..." begins bold.
    struct StyleWord {
        const char* prefix;
        const char* escape;
        int kind;
        int on;
    };
    static const StyleWord kStyleWords[] = {
        {"b0", "\033[0m", 0, 0},     {"b", "\033[1m", 0, 1},  {"i0", "\033[0m", 1, 0},
        {"i", "\033[1m", 1, 1},      {"ulnone", "\033[0m", 2, 0}, {"ul", "\033[4m", 2, 1},
    };
    for (const StyleWord& style : kStyleWords) {
        if (!startsWith(word, style.prefix)) continue;
        if (ansi) return AppendFormatted("%s", style.escape);
        if (callback_) callback_->SetStyle(style.kind, style.on);
        return true;
    }

    if (startsWith(word, "li")) {
        if (callback_) callback_->SetLeftIndent(static_cast<int>(indentTwips(word + 2) / 20.0 / 72 * 25.4 * 10));
        return true;
    }
    if (startsWith(word, "rquote")) return AppendChar('\'', false);
    if (startsWith(word, "ldblquote") || startsWith(word, "rdblquote")) return AppendChar('"', false);
    if (startsWith(word, "restorenormaltextmode")) {
        if (ansi) return AppendFormatted("\033[0m");
        if (callback_) callback_->ResetParagraph();
    }
    return true;
}

int RtfReader::HandleHexChar(const char* text, int pos) {
    int next = pos + 2;
    int digits[2] = {0, 0};
    for (int& digit : digits) {
        if (text[next] == '\0') break;
        digit = hexValue(text[next++]);
    }
    const int value = digits[0] * 16 + digits[1];
    bool appended = true;
    if (value == 169) appended = AppendFormatted("(c)");
    if (value == 174) appended = AppendFormatted("(r)");
    return appended ? next : -1;
}

int RtfReader::HandleSymbol(const char* text, int pos, bool ansi) {
    const char c = text[pos + 1];
    if (c == '\0') return pos + 1;
    if (c == '\\' || c == '{' || c == '}') return AppendChar(c, false) ? pos + 2 : -1;
    if (c == '\'') return HandleHexChar(text, pos);
    if (c == '~') return AppendChar(' ', false) ? pos + 2 : -1;
    if (c == '_') return AppendChar('-', false) ? pos + 2 : -1;
    if (!isControlWordChar(c)) return pos + 2;

    const int start = pos + 1;
    int end = start;
    while (isControlWordChar(text[end])) ++end;
    if (text[end] == ' ') ++end;
    // The rest of an overlong word is skipped; its start still matches.
    char word[kMaxControlWord + 1];
    const int length = std::min(end - start, kMaxControlWord);
    std::memcpy(word, text + start, static_cast<size_t>(length));
    word[length] = '\0';
    return HandleControlWord(word, ansi) ? end : -1;
}

const char* RtfReader::Convert(const char* text, int mode, int width) {
    if (!text) return nullptr;
    const bool ansi = mode == kAnsiMode;
    const size_t sourceLength = std::strlen(text);
    if (sourceLength > INT_MAX / 2) return nullptr;
    sourceLength_ = static_cast<int>(sourceLength);
    if (!Allocate(static_cast<int64_t>(sourceLength_ * 1.1) + 1000)) return nullptr;
    depth_ = 0;

    for (int pos = 0; pos < sourceLength_;) {
        const char c = text[pos];
        if (c == '\r' || c == '\t' || c == '\n') {
            ++pos;
        } else if (c == '{') {
            ++depth_;
            ++pos;
        } else if (c == '}') {
            if (--depth_ < 0) return nullptr;
            ++pos;
        } else if (c == '\\') {
            pos = HandleSymbol(text, pos, ansi);
            if (pos < 0) return nullptr;
        } else {
            if (!AppendChar(c, false)) return nullptr;
            ++pos;
        }
    }
    if (depth_ != 0) return nullptr;

    if (!HandleControlWord("restorenormaltextmode", ansi)) return nullptr;
    if (callback_) callback_->Flush();
    if (width > 0 && !Rewrap(width)) return nullptr;
    return data_;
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
        int takenWidth = 0;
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

        int printed = 0;
        int gaps = 0;
        for (int r = first; r <= last; ++r) {
            printed += runs[r].width;
            if (isSingleBlank(runs[r])) ++gaps;
        }
        const int spread = width - printed;
        int added = 0;
        int gap = 0;
        for (int r = first; r <= last; ++r) {
            int blanks = 0;
            if (isSingleBlank(runs[r])) {
                const int target = ++gap * spread / gaps;
                blanks = target - added;
                added = target;
            }
            if (!AppendRun(line + runs[r].start, runs[r].length, blanks)) return false;
        }
        if (!AppendChar('\n', true)) return false;
        wroteLine = true;
    }
}
