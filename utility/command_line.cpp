#include "utility/command_line.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/system_info.h"
#include "utility/debug.h"

namespace KUtils {

namespace {

bool needsQuotes(const char* text) { return *text == '\0' || std::strpbrk(text, " \t\"") != nullptr; }

void appendQuoted(std::string& line, const char* text) {
    line += '"';
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == '"') line += kCommandLineQuoteEscape;
        line += *c;
    }
    line += '"';
}

// The value of "-name=value", or null when the argument is not an option with
// a value or its name part would need quotes itself.
const char* optionValue(const char* argument) {
    if (argument[0] != '-') return nullptr;
    const char* equals = std::strchr(argument, '=');
    if (equals == nullptr) return nullptr;
    for (const char* c = argument; c != equals; ++c) {
        if (*c == ' ' || *c == '\t' || *c == '"') return nullptr;
    }
    return equals + 1;
}

void appendArgument(std::string& line, const char* argument) {
    if (needsQuotes(argument)) {
        appendQuoted(line, argument);
        return;
    }
    line += argument;
}

// The value without the escape, which the parameter list removes from a value
// wherever it stands anyway: left in, one before the closing quote would hide
// that quote and leave the rest of the line unreadable.
std::string withoutEscapes(const char* value) {
    std::string readable = value;
    const size_t escapeLength = std::strlen(kCommandLineQuoteEscape);
    for (size_t at = readable.find(kCommandLineQuoteEscape); at != std::string::npos;
         at = readable.find(kCommandLineQuoteEscape, at)) {
        readable.erase(at, escapeLength);
    }
    return readable;
}

void appendParameter(std::string& line, const char* argument) {
    const char* value = optionValue(argument);
    if (value == nullptr) {
        appendArgument(line, argument);
        return;
    }
    const int nameLength = static_cast<int>(value - argument);
    std::string readable = value;
    if (readable.find(kCommandLineQuoteEscape) != std::string::npos) {
        debugPrintf(
            "WARNING: The value of the command-line option \"%.*s\" holds the character U+00AC, "
            "which is left out: the parameter list reads it as its escape\n",
            nameLength - 1, argument);
        readable = withoutEscapes(value);
    }
    line.append(argument, static_cast<size_t>(nameLength));
    if (needsQuotes(readable.c_str()) || readable[0] == '=') {
        appendQuoted(line, readable.c_str());
    } else {
        line += readable;
    }
}

std::string readOwnCommandLine() {
    std::vector<std::string> ownArguments;
    if (!plat::processArguments(ownArguments)) return {};
    std::vector<const char*> arguments;
    for (const std::string& argument : ownArguments) arguments.push_back(argument.c_str());
    const CharString line = buildCommandLine(arguments.data(), static_cast<int>(arguments.size()));
    return line.isNull() ? std::string() : std::string(line.c_str());
}

}  // namespace

CharString buildCommandLine(const char* const* arguments, int count) {
    std::string line;
    if (count < 1) return CharString("");
    // The parser reads the program name as one quoted or unquoted word.
    appendArgument(line, arguments[0]);
    for (int i = 1; i < count; ++i) {
        line += ' ';
        appendParameter(line, arguments[i]);
    }
    return CharString(line.c_str());
}

const char* getCommandLine() {
    static const std::string commandLine = readOwnCommandLine();
    return commandLine.c_str();
}

}  // namespace KUtils
