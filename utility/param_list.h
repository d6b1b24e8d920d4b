#pragma once

#include <cstdarg>

#include "utility/array.h"
#include "utility/char_string.h"
#include "utility/text.h"

// Command-line options as {name, value} pairs. An option is one or two dashes
// and a name, optionally followed by '=' and a value; a value holding blanks is
// put in double quotes. Names are compared without regard to ASCII case.
//
// The escape character is given by its code (U+0000..U+00FF, as a byte) and
// matched in its UTF-8 form, because the texts parsed are UTF-8: the escape
// 0xAC is the pair C2 AC (U+00AC), and a character such as "€" (E2 82 AC) is
// left whole. In a quoted value the escape before a double quote keeps that
// quote in the value; every escape is removed from a value.

class PParam {
public:
    // Receives the message of a failed check, with the parameter's name and
    // value as its arguments.
    class Reporter {
    public:
        virtual ~Reporter() = default;
        virtual void reportV(const char* format, va_list args) KUTILS_PRINTF(2, 0) = 0;
        void report(const char* format, ...) KUTILS_PRINTF(2, 3);
    };

    PParam() = default;
    PParam(const char* name, const char* value) : name(name), value(value) {}

    bool nameIs(const char* other) const;
    // 0 when the names differ; else the value cut to size - 1 bytes and a NUL
    // (nothing written for size <= 0) and 1.
    int getString(const char* other, char* buffer, int size) const;

    // 1 and the value when the whole value is valid; else 0 and a report.
    [[nodiscard]] int checkBool(int* result, Reporter* reporter) const;
    [[nodiscard]] int checkInt(int* result, Reporter* reporter) const;
    [[nodiscard]] int checkFloat(float* result, Reporter* reporter) const;

    // A copy of length bytes; "" (never null) for a length of 0.
    void setName(const char* text, int length);
    void setValue(const char* text, int length);

    CharString name;   // never null once parsed
    CharString value;  // "" for an option given without a value
};

class PParamList {
public:
    // Results of parse and parseCommandLine.
    static constexpr int kNotAnOption = -1;
    static constexpr int kUnclosedQuote = -2;

    PParamList() : params_(100) {}
    PParamList(const PParamList&) = delete;
    PParamList& operator=(const PParamList&) = delete;
    ~PParamList() { clear(); }

    void clear();

    // Skips the program name (a quoted one runs to its closing quote) and
    // parses the rest.
    int parseCommandLine(const char* commandLine, char escape);
    // 0 when all was read, kNotAnOption for an item without a leading dash,
    // kUnclosedQuote for a quoted value without its closing quote. Options
    // read before a failure stay in the list. Only blanks separate items.
    int parse(const char* text, char escape);
    // The same from an argument vector, one item per argument; 0, or -1 for
    // a value that no option can take.
    int parseArgs(const KUtils::TextList& arguments);

    // The first option of that name: 1 and its value read like atoi (0 when
    // it holds no number); 0 with value untouched when there is none.
    int getInt(const char* name, int* value) const;
    // The value as getInt reads it, 0 when absent.
    int getIntFound(const char* name, bool* found) const;
    // 1 and the stored text (valid until the list changes), or 0 when absent.
    int getString(const char* name, const char** value) const;
    // The stored text, or null when absent.
    const char* getValue(const char* name) const;
    // The index of the first option after index `after` with that name; -1
    // when none or when after is below -1.
    int findFrom(const char* name, int after) const;

    int getCount() const { return params_.getCount(); }
    const PParam& getParam(int index) const { return *params_[index]; }

    // Removes every escape character from text in place.
    static void stripEscapeChar(char* text, char escape);

private:
    const PParam* find(const char* name) const;
    void append(PParam* param) { params_.append(param); }

    PArray<PParam*> params_;  // owned, in command-line order
};
