#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/conditions.h"

#include "engine/installer.h"
#include "utility/text.h"

namespace {

// Groups nest at most this deep; the parser recurses once per group.
constexpr int kMaxGroupDepth = 256;

struct Operand {
    enum Kind { kError, kNumber, kString } kind = kError;
    int32_t number = 0;
    std::string text;
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isDigit(char c) { return IsDecimalDigit(c); }

// Neither octal ("0" and digits) nor hexadecimal.
bool startsDecimal(const char* p) {
    if (!isDigit(p[0])) return false;
    if (p[0] != '0') return true;
    return !isDigit(p[1]) && p[1] != 'x' && p[1] != 'X';
}

bool startsReferenceName(char c) { return c == '$' || c == '_' || std::isalnum(static_cast<unsigned char>(c)); }

// Reads a number starting at a digit; wraps in 32 bits like the description
// format always has.
int32_t readNumber(const char*& p) {
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
        uint32_t value = 0;
        for (int digits = 0; IsHexDigit(*p); ++p, ++digits) {
            if (digits >= 8) continue;
            const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
            value = value * 16 + static_cast<uint32_t>(isDigit(c) ? c - '0' : c - 'a' + 10);
        }
        return value > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(value);
    }
    const uint32_t base = p[0] == '0' ? 8 : 10;
    uint32_t value = 0;
    for (; isDigit(*p); ++p) value = value * base + static_cast<uint32_t>(*p - '0');
    return static_cast<int32_t>(value);
}

// A comparison result of two operands: negative, 0 or positive. A string
// counts as -2 against a number; numbers compare without overflow.
int64_t difference(const Operand& a, const Operand& b) {
    if (a.kind == Operand::kString && b.kind == Operand::kString) {
        const int order = std::strcmp(a.text.c_str(), b.text.c_str());
        return order < 0 ? -1 : (order > 0 ? 1 : 0);
    }
    const int64_t first = a.kind == Operand::kString ? -2 : a.number;
    const int64_t second = b.kind == Operand::kString ? -2 : b.number;
    return first - second;
}

}  // namespace

// Parses a condition, resolving each variable reference as it is met so that
// a value never changes the condition's syntax: inside a quoted string the
// value is literal text, and where an operand stands it must be exactly one
// number or quoted string. Without an engine, '[' is an ordinary character.
class ConditionParser {
public:
    ConditionParser(Installer* engine, const char* text) : engine_(engine), text_(text) {}

    // Each returns 1, 0, or -1 for a syntax error, and advances p.
    int EvaluateOrList(const char*& p) {
        const int result = OrList(p);
        return error_ ? -1 : result;
    }
    int EvaluateAndList(const char*& p) {
        const bool result = AndList(p);
        return error_ ? -1 : (result ? 1 : 0);
    }
    int EvaluateComparison(const char*& p) {
        const Operand value = Comparison(p);
        if (value.kind == Operand::kError || error_) return -1;
        return value.kind == Operand::kString || value.number != 0 ? 1 : 0;
    }
    // An operand's value: the number, -2 for a string (its text in text),
    // or the group's 0 or 1; kError for a syntax error.
    Operand EvaluateOperand(const char*& p, bool decimalOrGroupOnly) {
        while (isBlank(*p)) ++p;
        if (decimalOrGroupOnly && *p != '(' && !startsDecimal(p)) return Operand();
        Operand operand = Primary(p);
        return error_ ? Operand() : operand;
    }

private:
    // Every operand is parsed even once the result is known, so that a
    // syntax error anywhere counts.
    int OrList(const char*& p) {
        bool anyTrue = false;
        for (;;) {
            anyTrue = AndList(p) || anyTrue;
            if (*p != ';') return anyTrue ? 1 : 0;
            ++p;
        }
    }

    bool AndList(const char*& p) {
        bool allTrue = true;
        for (;;) {
            const Operand value = Comparison(p);
            if (value.kind == Operand::kError) error_ = true;
            allTrue = allTrue && (value.kind == Operand::kString || value.number != 0);
            while (isBlank(*p)) ++p;
            if (*p != ',') return allTrue;
            ++p;
        }
    }

    Operand Comparison(const char*& p) {
        Operand first = Primary(p);
        if (first.kind == Operand::kError) return first;
        while (isBlank(*p)) ++p;
        std::string op;
        if (*p == '=' || *p == '!') {
            if (p[1] != '=') return Operand();
            op.assign(p, 2);
            p += 2;
        } else if (*p == '<' || *p == '>') {
            op.assign(p, p[1] == '=' ? 2 : 1);
            p += op.size();
        } else {
            return first;
        }
        const Operand second = Primary(p);
        if (second.kind == Operand::kError) return second;
        const int64_t d = difference(first, second);
        Operand result;
        result.kind = Operand::kNumber;
        result.number = (op == "==" && d == 0) || (op == "!=" && d != 0) || (op == "<" && d < 0) ||
                        (op == "<=" && d <= 0) || (op == ">" && d > 0) || (op == ">=" && d >= 0);
        return result;
    }

    Operand Primary(const char*& p) {
        while (isBlank(*p)) ++p;
        if (engine_ && StartsReference(p)) {
            std::string value;
            p = engine_->ExpandReference(p + 1, text_, value);
            return WholeOperand(value);
        }
        if (*p == '(') {
            if (depth_ == kMaxGroupDepth) return Operand();
            ++p;
            Operand group;
            group.kind = Operand::kNumber;
            ++depth_;
            group.number = OrList(p);
            --depth_;
            while (isBlank(*p)) ++p;
            if (*p == ')') ++p;
            return group;
        }
        return Literal(p, true);
    }

    // A number or a quoted string; references inside a string are resolved
    // only when expand is set.
    Operand Literal(const char*& p, bool expand) {
        Operand operand;
        if (isDigit(*p)) {
            operand.kind = Operand::kNumber;
            operand.number = readNumber(p);
            return operand;
        }
        if (*p != '\'') return operand;
        operand.kind = Operand::kString;
        for (++p; *p && *p != '\'';) {
            if (expand && engine_ && StartsReference(p)) {
                std::string value;
                p = engine_->ExpandReference(p + 1, text_, value);
                operand.text += value;
            } else {
                operand.text += *p++;
            }
        }
        if (*p == '\'') ++p;
        return operand;
    }

    // A reference's value read as one number or one closed quoted string;
    // anything else is an error.
    Operand WholeOperand(const std::string& value) {
        const char* p = value.c_str();
        while (isBlank(*p)) ++p;
        const char* start = p;
        Operand operand = Literal(p, false);
        if (operand.kind == Operand::kString && (p - start < 2 || p[-1] != '\'')) return Operand();
        while (isBlank(*p)) ++p;
        if (*p) return Operand();
        return operand;
    }

    Installer* engine_;
    const char* text_;
    bool error_ = false;
    int depth_ = 0;
};

int Installer::EvaluateCondition(const char* condition) {
    if (!condition || !*condition) return 1;
    ConditionParser parser(this, condition);
    const char* p = condition;
    const int result = parser.EvaluateOrList(p);
    if (result == -1) Log("WARNING: Syntax error in the condition \"%s\"", condition);
    return result;
}

int Installer::EvaluateConditionGroup(const char* text, int& position, char* buffer, int size) {
    if (!text) return -1;
    ConditionParser parser(this, text);
    const char* p = text + position;
    const Operand operand = parser.EvaluateOperand(p, false);
    position = static_cast<int>(p - text);
    if (operand.kind == Operand::kError) return -1;
    if (operand.kind == Operand::kNumber) return operand.number;
    if (buffer && size > 0) KUtils::copyText(buffer, operand.text.c_str(), size);
    return -2;
}

namespace {

template <typename Step>
int parseAt(const char* text, int& position, Step step) {
    if (!text) return -1;
    ConditionParser parser(nullptr, text);
    const char* p = text + position;
    const int result = step(parser, p);
    position = static_cast<int>(p - text);
    return result;
}

}  // namespace

int EvaluateComparison(const char* text, int& position) {
    return parseAt(text, position,
                   [](ConditionParser& parser, const char*& p) { return parser.EvaluateComparison(p); });
}

int EvaluateAndList(const char* text, int& position) {
    return parseAt(text, position, [](ConditionParser& parser, const char*& p) { return parser.EvaluateAndList(p); });
}

int EvaluateOrList(const char* text, int& position) {
    return parseAt(text, position, [](ConditionParser& parser, const char*& p) { return parser.EvaluateOrList(p); });
}

int ParseDecimalOrGroup(const char* text, int& position) {
    return parseAt(text, position, [](ConditionParser& parser, const char*& p) {
        const Operand operand = parser.EvaluateOperand(p, true);
        return operand.kind == Operand::kError ? -1 : operand.number;
    });
}

void SkipConditionBlanks(const char* text, int& position) {
    if (!text) return;
    while (isBlank(text[position])) ++position;
}

bool StartsReference(const char* p) { return p[0] == '[' && (startsReferenceName(p[1]) || p[1] == '\0'); }

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHexDigit(char c) { return IsDecimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
