#include "utility/command_line.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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

void appendParameter(std::string& line, const char* argument) {
    const char* value = optionValue(argument);
    if (value != nullptr && (needsQuotes(value) || *value == '=')) {
        line.append(argument, static_cast<size_t>(value - argument));
        appendQuoted(line, value);
        return;
    }
    appendArgument(line, argument);
}

std::string readOwnCommandLine() {
    std::FILE* file = std::fopen("/proc/self/cmdline", "rb");
    if (file == nullptr) return {};
    std::string bytes;
    char block[4096];
    size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) bytes.append(block, got);
    std::fclose(file);

    std::vector<const char*> arguments;
    for (size_t start = 0; start < bytes.size(); start += std::strlen(bytes.c_str() + start) + 1) {
        arguments.push_back(bytes.c_str() + start);
    }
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
