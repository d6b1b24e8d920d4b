/*
 * Turns option text or an argument vector into an ordered list of owned name and value records,
 * then answers lookups by name. parseCommandLine drops the program name and hands the rest to
 * parse; parseArgs takes arguments that are already split and handles no escapes. Each parser
 * appends to what the list holds, and lookups take the first match, so an earlier option wins over
 * a later one of the same name. clear deletes the records whose texts getString and getValue hand
 * out.
 */
#include "utility/param_list.h"

#include <climits>
#include <cstring>
#include <string>

namespace {

// Unlike CharString::fromChars, zero bytes give "" rather than a null text.
CharString charStringOf(const char* text, int length) {
    // The text need not end at length, so the range is copied into a terminated string first.
    return CharString(std::string(text, static_cast<size_t>(length)).c_str());
}

bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }

// atoi of the Microsoft run-time: leading white space, a sign, digits; what
// lies beyond the int range is clamped.
int readIntLikeAtoi(const char* text) {
    if (text == nullptr) return 0;
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    long long magnitude = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        magnitude = magnitude * 10 + (*text - '0');
        // Stopping just past INT_MAX + 1 keeps long digit runs from overflowing magnitude.
        // 2147483648 itself must get through, since with a minus sign it is exactly INT_MIN.
        if (magnitude > static_cast<long long>(INT_MAX) + 1) break;
    }
    if (negative) return magnitude > static_cast<long long>(INT_MAX) + 1 ? INT_MIN : static_cast<int>(-magnitude);
    return magnitude > INT_MAX ? INT_MAX : static_cast<int>(magnitude);
}

// The escape character in UTF-8; no bytes for the code 0.
class Escape {
public:
    explicit Escape(char escape) {
        const auto code = static_cast<unsigned char>(escape);
        if (code == 0) return;
        if (code < 0x80) {
            bytes_[length_++] = static_cast<char>(code);
            return;
        }
        // Codes from 0x80 take two bytes, the top two bits in the first and the low six in the
        // second: 0xE9 becomes C3 A9.
        bytes_[length_++] = static_cast<char>(0xC0 | (code >> 6));
        bytes_[length_++] = static_cast<char>(0x80 | (code & 0x3F));
    }

    // Whether the escape ends right before text[at], within text[from..at).
    bool endsBefore(const char* text, int from, int at) const {
        // The lower limit keeps the match inside the value, so bytes before its start are not
        // taken for an escape.
        return length_ > 0 && at - from >= length_ && std::memcmp(text + at - length_, bytes_, length_) == 0;
    }
    // strncmp stops at the terminating NUL, so a text shorter than the escape is not read past its
    // end.
    bool startsAt(const char* text) const { return length_ > 0 && std::strncmp(text, bytes_, length_) == 0; }
    int length() const { return length_; }

    // Copies text[0..length) without the escapes.
    CharString strippedCopy(const char* text, int length) const {
        std::string result;
        for (int i = 0; i < length;) {
            if (length_ > 0 && i + length_ <= length && std::memcmp(text + i, bytes_, length_) == 0) {
                i += length_;
                continue;
            }
            result += text[i++];
        }
        return CharString(result.c_str());
    }

private:
    char bytes_[2] = {};
    int length_ = 0;
};

}  // namespace

// --- PParam --------------------------------------------------------------------

void PParam::Reporter::report(const char* format, ...) {
    va_list args;
    va_start(args, format);
    reportV(format, args);
    va_end(args);
}

void PParam::setName(const char* text, int length) { name = charStringOf(text, length); }

void PParam::setValue(const char* text, int length) { value = charStringOf(text, length); }

bool PParam::nameIs(const char* other) const {
    // A null text matches only another null; compareTextNoCase is reached with two real texts.
    return (name.c_str() == nullptr || other == nullptr) ? name.c_str() == other
                                                         : KUtils::compareTextNoCase(name.c_str(), other) == 0;
}

int PParam::getString(const char* other, char* buffer, int size) const {
    if (!nameIs(other)) return 0;
    KUtils::copyText(buffer, value.c_str(), size);
    return 1;
}

int PParam::checkBool(int* result, Reporter* reporter) const {
    int parsed = 0;
    // A number such as 2 parses but is refused here and reported like a text that is no number;
    // result is then left alone.
    if (KUtils::tryParseInt(parsed, value.c_str()) && (parsed == 0 || parsed == 1)) {
        *result = parsed;
        return 1;
    }
    if (reporter) {
        reporter->report("Integer value of 0 or 1 expected for parameter '%s', but got '%s'", name.c_str(),
                         value.c_str());
    }
    return 0;
}

int PParam::checkInt(int* result, Reporter* reporter) const {
    int parsed = 0;
    if (KUtils::tryParseInt(parsed, value.c_str())) {
        *result = parsed;
        return 1;
    }
    if (reporter) {
        reporter->report("Integer value expected for parameter '%s', but got '%s'", name.c_str(), value.c_str());
    }
    return 0;
}

int PParam::checkFloat(float* result, Reporter* reporter) const {
    float parsed = 0;
    if (KUtils::tryParseFloat(parsed, value.c_str())) {
        *result = parsed;
        return 1;
    }
    if (reporter) {
        reporter->report("Floating point value expected for parameter '%s', but got '%s'", name.c_str(), value.c_str());
    }
    return 0;
}

// --- PParamList ----------------------------------------------------------------

void PParamList::clear() {
    for (PParam* param : params_) delete param;
    params_.clear();
}

int PParamList::parseCommandLine(const char* commandLine, char escape) {
    if (commandLine == nullptr) return 0;
    const char* p = commandLine;
    while (isBlankOrTab(*p)) ++p;
    if (*p == '"') {
        ++p;
        while (*p != '\0' && *p != '"') ++p;
        // Without a closing quote the name runs to the end, and parse finds no options.
        if (*p == '"') ++p;
    } else {
        while (*p != '\0' && !isBlankOrTab(*p)) ++p;
    }
    while (isBlankOrTab(*p)) ++p;
    return parse(p, escape);
}

int PParamList::parse(const char* text, char escape) {
    if (text == nullptr) return 0;
    const Escape escapeSequence(escape);
    while (isBlankOrTab(*text)) ++text;
    const int n = static_cast<int>(std::strlen(text));
    int pos = 0;
    auto skipBlanks = [&] {
        while (text[pos] == ' ') ++pos;
    };

    while (pos < n) {
        // A quote may open before the dashes and enclose the option with its value: "-b=x y" gives
        // b the value x y.
        const bool quotedItem = text[pos] == '"';
        if (quotedItem) ++pos;
        if (text[pos] != '-') return kNotAnOption;
        ++pos;
        if (text[pos] == '-') ++pos;

        const int nameStart = pos;
        while (pos < n && text[pos] != ' ' && text[pos] != '=') ++pos;
        int nameLength = pos - nameStart;
        // A whole option in quotes without a value: its closing quote is no part of the name.
        if (quotedItem && nameLength > 0 && text[pos - 1] == '"') --nameLength;
        auto* param = new PParam();
        param->setName(text + nameStart, nameLength);
        // Blanks may stand around the equals sign, so -a = 1 works, whereas in -a 1 the 1 becomes
        // an item of its own and ends the parse with kNotAnOption.
        skipBlanks();

        if (text[pos] == '=') {
            while (text[pos] == '=' || text[pos] == ' ') ++pos;
            bool quoted = quotedItem;
            if (text[pos] == '"') {
                quoted = true;
                ++pos;
            }
            const int valueStart = pos;
            // The value ends at the first double quote that does not follow an escape. With a
            // backslash as the escape, "a\"b" runs to the last quote and is stored as a"b.
            if (quoted) {
                while (pos < n && !(text[pos] == '"' && !escapeSequence.endsBefore(text, valueStart, pos))) ++pos;
                if (pos >= n) {
                    // The record is not in the list yet, so clear would not free it.
                    delete param;
                    return kUnclosedQuote;
                }
            } else {
                while (pos < n && text[pos] != ' ') ++pos;
            }
            param->value = escapeSequence.strippedCopy(text + valueStart, pos - valueStart);
            if (pos < n) ++pos;  // the closing quote or the blank
        } else {
            param->value = "";
        }
        skipBlanks();
        append(param);
    }
    return 0;
}

int PParamList::parseArgs(const KUtils::TextList& arguments) {
    auto unquoted = [](const char* text) {
        const int length = static_cast<int>(std::strlen(text));
        // Two characters are needed, or a single quote mark would count as both the opening and
        // the closing one.
        if (length >= 2 && text[0] == '"' && text[length - 1] == '"') return charStringOf(text + 1, length - 2);
        return CharString(text);
    };
    auto empty = [] { return CharString(""); };

    PParam* open = nullptr;  // an option still waiting for its value
    for (const CharString& argument : arguments) {
        const char* item = argument.c_str();
        // Empty arguments are passed over, and a waiting option goes on waiting.
        if (item == nullptr || *item == '\0') continue;
        if (*item == '-') {
            ++item;
            if (*item == '-') ++item;
            const char* equals = std::strchr(item, '=');
            auto* param = new PParam();
            param->setName(item, equals ? static_cast<int>(equals - item) : static_cast<int>(std::strlen(item)));
            append(param);
            if (equals && equals[1] != '\0') {
                param->value = unquoted(equals + 1);
                open = nullptr;
            } else {
                // The option is already listed; its empty value stands if another option or the
                // end follows.
                param->value = empty();
                open = param;
            }
            continue;
        }
        // An option takes one value, so after -a=1 a separate 2 has nowhere to go; the options
        // listed before it stay.
        if (open == nullptr) return -1;
        if (*item == '=') ++item;
        // A lone equals sign leaves the option waiting, so -a, = and 5 as three arguments give a
        // the value 5.
        if (*item == '\0') {
            open->value = empty();
            continue;
        }
        open->value = unquoted(item);
        open = nullptr;
    }
    return 0;
}

const PParam* PParamList::find(const char* name) const {
    const int index = findFrom(name, -1);
    return index < 0 ? nullptr : params_[index];
}

int PParamList::getInt(const char* name, int* value) const {
    const PParam* param = find(name);
    if (param == nullptr) return 0;
    *value = readIntLikeAtoi(param->value.c_str());
    return 1;
}

int PParamList::getIntFound(const char* name, bool* found) const {
    const PParam* param = find(name);
    if (found) *found = param != nullptr;
    return param ? readIntLikeAtoi(param->value.c_str()) : 0;
}

int PParamList::getString(const char* name, const char** value) const {
    const PParam* param = find(name);
    if (param == nullptr) return 0;
    if (value) *value = param->value.c_str();
    return 1;
}

const char* PParamList::getValue(const char* name) const {
    const PParam* param = find(name);
    return param ? param->value.c_str() : nullptr;
}

int PParamList::findFrom(const char* name, int after) const {
    if (after < -1) return -1;
    // Passing the last index found back as after walks through repeated options of the same name;
    // -1 starts at the front.
    for (int i = after + 1; i < params_.getCount(); ++i) {
        if (params_[i]->nameIs(name)) return i;
    }
    return -1;
}

void PParamList::stripEscapeChar(char* text, char escape) {
    if (text == nullptr) return;
    const Escape escapeSequence(escape);
    if (escapeSequence.length() == 0) return;
    // Removal only shortens the text, so out never gets ahead of in and bytes still to be read are
    // not overwritten.
    char* out = text;
    for (const char* in = text; *in != '\0';) {
        if (escapeSequence.startsAt(in)) {
            in += escapeSequence.length();
            continue;
        }
        *out++ = *in++;
    }
    *out = '\0';
}
