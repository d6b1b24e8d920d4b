#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/file_operations.h"
#include "engine/installer.h"
#include "utility/files.h"
#include "utility/paths.h"
#include "utility/text.h"

namespace {

constexpr int kNameChars = kLongTextSize - 1;
constexpr int kValueChars = kPathSize - 1;

bool startsReferenceName(char c) {
    return c == '$' || c == '_' || std::isalnum(static_cast<unsigned char>(c));
}

bool isExpressionNameChar(char c) { return c == '_' || std::isalnum(static_cast<unsigned char>(c)); }

void copyIfBuffer(char* buffer, const char* text, int size) {
    if (buffer && size > 0) KUtils::copyText(buffer, text, size);
}

void clearIfBuffer(char* buffer, int size) {
    if (buffer && size > 0) buffer[0] = '\0';
}

bool isBuiltInName(const char* name) {
    static const char* const names[] = {"GUI_INSTALL", "INSTALLER_DIR", "TEMP_DIR", "WX_PORT"};
    for (const char* builtIn : names)
        if (KUtils::compareTextNoCase(name, builtIn) == 0) return true;
    return false;
}

// Whether expression holds "$name" as a whole reference.
bool namesVariable(const char* expression, const char* name) {
    const size_t length = std::strlen(name);
    for (const char* p = std::strchr(expression, '$'); p; p = std::strchr(p + 1, '$')) {
        if (std::strncmp(p + 1, name, length) == 0 && !isExpressionNameChar(p[1 + length])) return true;
    }
    return false;
}

}  // namespace

int Installer::GetVariable(const char* name, char* buffer, int size) {
    if (!name || !*name) return -1;
    if (name[0] == '$') {
        const char* value = std::getenv(name + 1);
        if (!value) {
            clearIfBuffer(buffer, size);
            Log("WARNING: Environment variable \"%s\" is not defined!", name + 1);
            return -1;
        }
        copyIfBuffer(buffer, value, size);
        return -2;
    }
    if (isBuiltInName(name)) {
        if (!buffer || size <= 0) return -2;
        char value[kPathSize] = {};
        if (KUtils::compareTextNoCase(name, "GUI_INSTALL") == 0) {
            KUtils::copyText(value, graphical_ ? "1" : "0", sizeof value);
        } else if (KUtils::compareTextNoCase(name, "INSTALLER_DIR") == 0) {
            KUtils::getModuleDirectory(value, sizeof value);
        } else if (KUtils::compareTextNoCase(name, "WX_PORT") == 0) {
            KUtils::copyText(value, "win", sizeof value);
        } else if (GetTempDir(value, sizeof value) != 0) {
            buffer[0] = '\0';
            Log("WARNING: Failed to obtain temp directory for variable usage!");
            return -1;
        }
        KUtils::copyText(buffer, value, size);
        return -2;
    }
    for (int i = variables_.getCount() - 1; i >= 0; --i) {
        if (std::strncmp(variables_[i].name, name, kLongTextSize) != 0) continue;
        if (buffer && size > 0) {
            std::memset(buffer, 0, static_cast<size_t>(size));
            KUtils::copyText(buffer, variables_[i].value, size);
        }
        return i;
    }
    return -1;
}

int Installer::LookupVariable(const char* name, char* buffer, int size) {
    if (!name || !buffer) return -1;
    for (int i = 0; i < variables_.getCount(); ++i) {
        if (std::strncmp(variables_[i].name, name, kLongTextSize) != 0) continue;
        copyIfBuffer(buffer, variables_[i].value, size);
        return i;
    }
    return -1;
}

int Installer::SetVariable(const char* name, const char* value) {
    if (!name || !*name) return -1;
    char current[kLongTextSize];
    const int index = GetVariable(name, current, sizeof current);
    if (index == -2) return -1;
    if (index >= 0) {
        VariableRecord& record = variables_[index];
        KUtils::copyText(record.name, name, kNameChars + 1);
        if (value) KUtils::copyText(record.value, value, kValueChars + 1);
        KUtils::collapseSeparators(record.value);
        KUtils::collapseSeparators(record.expression);
        KUtils::collapseSeparators(record.defaultValue);
        record.recalculate = 0;
        RecalculateVariables(index);
        return 0;
    }
    VariableRecord record;
    KUtils::copyText(record.name, name, kNameChars + 1);
    KUtils::copyText(record.value, value ? value : "", kValueChars + 1);
    KUtils::collapseSeparators(record.value);
    variables_.append(record);
    return 0;
}

int Installer::ExecuteAssignment(const char* text) {
    if (!text) return -2;
    char name[kLongTextSize];
    char value[kLongTextSize];
    if (!KUtils::copyTextBetween(text, '[', ']', name, sizeof name)) return -2;
    if (!KUtils::copyTextBetween(text, '\'', '\'', value, sizeof value)) return -2;
    return SetVariable(name, value);
}

int Installer::ResetVariable(const char* name, int flag) {
    if (!name) return -1;
    const int index = GetVariable(name, nullptr, 0);
    if (index < 0) return -1;
    VariableRecord& record = variables_[index];
    if (!record.expression[0]) {
        record.value[0] = '\0';
    } else {
        EvaluateVariableExpression(record.expression, record.value, sizeof record.value);
    }
    record.recalculate = static_cast<uint8_t>(flag);
    return 0;
}

int Installer::EvaluateVariableExpression(const char* expression, char* buffer, int size) {
    if (!expression || !buffer || size <= 0) return 0;
    std::string result;
    char value[kPathSize];
    for (const char* p = expression; *p;) {
        if (*p != '$') {
            result += *p++;
        } else {
            const char* start = ++p;
            while (isExpressionNameChar(*p)) ++p;
            const std::string name(start, p);
            if (GetVariable(name.c_str(), value, sizeof value) == -1) return 0;
            result += value;
        }
        if (result.size() >= static_cast<size_t>(size)) return 0;
    }
    KUtils::copyText(buffer, result.c_str(), size);
    return 1;
}

void Installer::RecalculateVariables(int except) {
    if (recalculationSuspended_) return;
    std::vector<int> pending;
    for (int i = variables_.getCount() - 1; i >= 0; --i)
        if (variables_[i].recalculate && i != except) pending.push_back(i);
    if (pending.empty()) return;

    // Each variable after the ones its expression names; among those ready,
    // the earliest collected goes first.
    std::vector<int> order;
    std::vector<bool> done(pending.size(), false);
    while (order.size() < pending.size()) {
        size_t ready = pending.size();
        for (size_t i = 0; i < pending.size() && ready == pending.size(); ++i) {
            if (done[i]) continue;
            bool waits = false;
            for (size_t j = 0; j < pending.size() && !waits; ++j)
                waits = j != i && !done[j] &&
                        namesVariable(variables_[pending[i]].expression, variables_[pending[j]].name);
            if (!waits) ready = i;
        }
        if (ready == pending.size()) break;
        done[ready] = true;
        order.push_back(pending[ready]);
    }
    if (order.size() < pending.size()) {
        Log("WARNING: Recalculated variables name each other in a cycle; the rest are computed in table order");
        for (size_t i = pending.size(); i-- > 0;)
            if (!done[i]) order.push_back(pending[i]);
    }
    for (int index : order) {
        VariableRecord& record = variables_[index];
        EvaluateVariableExpression(record.expression, record.value, sizeof record.value);
    }
}

const char* Installer::ExpandReference(const char* reference, const char* text, std::string& value) {
    const char* end = std::strchr(reference, ']');
    const size_t length = end ? static_cast<size_t>(end - reference) : std::strlen(reference);
    const std::string name(reference, length < kNameChars ? length : kNameChars);
    if (length > static_cast<size_t>(kLongTextSize))
        Log("WARNING: Variable [%s] is too long in the expression \"%s\"", name.c_str(), text);
    char found[kPathSize];
    if (GetVariable(name.c_str(), found, sizeof found) == -1) {
        Log("WARNING: Variable [%s] is not initialized in the expression: \"%s\"", name.c_str(), text);
        value = "[" + name + "]";
    } else {
        value = found;
    }
    return end ? end + 1 : reference + length;
}

int Installer::ExpandVariables(const char* text, char* buffer, int size) {
    if (!text || !*text) {
        clearIfBuffer(buffer, size);
        return 0;
    }
    const bool counting = !buffer || size <= 0;
    int count = 0;
    int written = 0;
    std::string value;
    for (const char* p = text; *p && (counting || written < size - 1);) {
        const bool reference = *p == '[' && (startsReferenceName(p[1]) || p[1] == '\0');
        if (!reference) {
            if (!counting) buffer[written++] = *p;
            ++count;
            ++p;
            continue;
        }
        p = ExpandReference(p + 1, text, value);
        count += static_cast<int>(value.size());
        if (counting) continue;
        const size_t room = static_cast<size_t>(size - 1 - written);
        const size_t taken = value.size() < room ? value.size() : room;
        std::memcpy(buffer + written, value.data(), taken);
        written += static_cast<int>(taken);
    }
    if (!counting) buffer[written] = '\0';
    return count + 1;
}
