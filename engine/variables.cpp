/*
 * Keeps the installer's variables in one table and puts their values into texts. GetVariableText
 * resolves a name and tells where it was found: a table index, -2 for an environment or built-in
 * variable, -1 for nothing. SetVariable writes the table and, for a variable already there, has
 * the variables flagged for recalculation worked out again from their "$NAME" expressions, in an
 * order that follows their references. ExpandVariables serves a second notation, "[NAME]" inside
 * ordinary text, through the same lookup.
 */
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <functional>
#include <queue>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/conditions.h"
#include "engine/file_operations.h"
#include "engine/installer.h"
#include "platform/environment.h"
#include "platform/errors.h"
#include "utility/files.h"
#include "utility/paths.h"
#include "utility/text.h"

namespace {

constexpr int kNameChars = kLongTextSize - 1;
// Values are kept whole; this only stops an expression that names itself
// from doubling its value at every recalculation without end.
constexpr size_t kMostValueChars = size_t{1} << 20;

// The cast matters: isalnum is undefined for a negative char, which a non-ASCII byte can be.
bool isExpressionNameChar(char c) { return c == '_' || std::isalnum(static_cast<unsigned char>(c)); }

void copyIfBuffer(char* buffer, const char* text, int size) {
    if (buffer && size > 0) KUtils::copyText(buffer, text, size);
}

void clearIfBuffer(char* buffer, int size) {
    if (buffer && size > 0) buffer[0] = '\0';
}

bool isBuiltInName(const char* name) {
    // Each name here needs its own branch in GetVariableText, where the last branch takes whatever
    // is left: a name added only here would get the temp directory as its value. These names match
    // in either case, while table names are compared exactly.
    static const char* const names[] = {"GUI_INSTALL", "INSTALLER_DIR", "TEMP_DIR", "WX_PORT"};
    for (const char* builtIn : names)
        if (KUtils::compareTextNoCase(name, builtIn) == 0) return true;
    return false;
}

// Whether expression holds "$name" as a whole reference.
bool namesVariable(const char* expression, const char* name) {
    const size_t length = std::strlen(name);
    for (const char* p = std::strchr(expression, '$'); p; p = std::strchr(p + 1, '$')) {
        // For the name "DIR", "$DIR\bin" matches but "$DIRECTORY" does not, because the 'E' after
        // the three equal characters continues the name. The character after the name is read only
        // once the whole name has matched, so the read stays within the expression or on its NUL.
        if (std::strncmp(p + 1, name, length) == 0 && !isExpressionNameChar(p[1 + length])) return true;
    }
    return false;
}

// A length that cannot be told in an int is told as INT_MAX.
int SaturatedSum(int count, size_t more) {
    // Compares before adding, so the sum itself cannot overflow; count must not be negative. With
    // count at INT_MAX - 2, a further 1 gives INT_MAX - 1, and 2 or more give INT_MAX.
    return more >= static_cast<size_t>(INT_MAX - count) ? INT_MAX : count + static_cast<int>(more);
}

// Writes the expression with each "$NAME" replaced by the value that find
// gives: 0, leaving text as it was, when a name has none or the result is
// longer than kMostValueChars.
template <typename Find>
int evaluateExpression(const char* expression, std::string& text, const Find& find) {
    if (!expression) return 0;
    // Built apart from text because text may be the value of a variable that the expression names:
    // find must still see the old value, and a failure must leave it in place.
    std::string result;
    std::string value;
    for (const char* p = expression; *p;) {
        if (*p != '$') {
            result += *p++;
        } else {
            const char* start = ++p;
            while (isExpressionNameChar(*p)) ++p;
            // A '$' without a name character after it gives an empty name, which both lookups used
            // here reject, so a lone '$' fails the whole expression.
            const std::string name(start, p);
            if (!find(name.c_str(), value)) return 0;
            result += value;
        }
        if (result.size() > kMostValueChars) return 0;
    }
    text = std::move(result);
    return 1;
}

}  // namespace

// Returns what GetVariableText returns. A table variable first has the whole buffer zeroed, not
// just ended with a NUL. Without a usable buffer this is a pure lookup, which ResetVariable and
// RecalculatedBase use to get the table index.
int Installer::GetVariable(const char* name, char* buffer, int size) {
    if (!buffer || size <= 0) {
        // A built-in value is made only for a buffer to take it.
        if (name && isBuiltInName(name)) return -2;
        std::string ignored;
        return GetVariableText(name, ignored);
    }
    std::string value;
    const int found = GetVariableText(name, value);
    if (found >= 0) std::memset(buffer, 0, static_cast<size_t>(size));
    // An environment or built-in variable without a value leaves the
    // buffer empty; an unknown one leaves it as it was.
    if (found != -1 || (name && (name[0] == '$' || isBuiltInName(name)))) KUtils::copyText(buffer, value.c_str(), size);
    return found;
}

// The order of the checks sets the precedence: a leading '$' goes to the environment and a
// built-in name hides a table variable of the same name. Callers must tell -2 from -1, since both
// are negative but only -1 means that there is no value.
int Installer::GetVariableText(const char* name, std::string& value) {
    value.clear();
    if (!name || !*name) return -1;
    if (name[0] == '$') {
        if (plat::getEnvironmentVariable(name + 1, value) != plat::kErrorSuccess) {
            value.clear();
            Log("WARNING: Environment variable \"%s\" is not defined!", name + 1);
            return -1;
        }
        return -2;
    }
    if (isBuiltInName(name)) {
        char builtIn[kPathSize] = {};
        if (KUtils::compareTextNoCase(name, "GUI_INSTALL") == 0) {
            KUtils::copyText(builtIn, graphical_ ? "1" : "0", sizeof builtIn);
        } else if (KUtils::compareTextNoCase(name, "INSTALLER_DIR") == 0) {
            KUtils::getModuleDirectory(builtIn, sizeof builtIn);
        } else if (KUtils::compareTextNoCase(name, "WX_PORT") == 0) {
            KUtils::copyText(builtIn, "win", sizeof builtIn);
        } else if (GetTempDir(builtIn, sizeof builtIn) != 0) {
            Log("WARNING: Failed to obtain temp directory for variable usage!");
            return -1;
        }
        value = builtIn;
        return -2;
    }
    // Searched from the end, so the last of several records with one name counts. The name index
    // in RecalculateVariables has to pick the same one.
    for (int i = variables_.getCount() - 1; i >= 0; --i) {
        if (std::strncmp(variables_[i].name, name, kLongTextSize) != 0) continue;
        value = variables_[i].value;
        return i;
    }
    return -1;
}

// Looks at the table alone, without environment or built-in variables, and from the front, so with
// duplicate names it finds the first record where GetVariableText finds the last.
int Installer::LookupVariable(const char* name, char* buffer, int size) {
    if (!name || !buffer) return -1;
    for (int i = 0; i < variables_.getCount(); ++i) {
        if (std::strncmp(variables_[i].name, name, kLongTextSize) != 0) continue;
        copyIfBuffer(buffer, variables_[i].value.c_str(), size);
        return i;
    }
    return -1;
}

// Environment and built-in variables cannot be set and give -1, as does an empty name. A null
// value keeps the present value of an existing variable and makes a new one empty.
int Installer::SetVariable(const char* name, const char* value) {
    if (!name || !*name) return -1;
    std::string current;
    const int index = GetVariableText(name, current);
    if (index == -2) return -1;
    if (index >= 0) {
        VariableRecord& record = variables_[index];
        KUtils::copyText(record.name, name, kNameChars + 1);
        if (value) record.value = value;
        KUtils::collapseSeparators(record.value);
        KUtils::collapseSeparators(record.expression);
        KUtils::collapseSeparators(record.defaultValue);
        // A value set directly stays: with the flag cleared, later recalculations pass this
        // variable over. ResetVariable can set the flag again.
        record.recalculate = 0;
        RecalculateVariables(index);
        return 0;
    }
    VariableRecord record;
    KUtils::copyText(record.name, name, kNameChars + 1);
    record.value = value ? value : "";
    KUtils::collapseSeparators(record.value);
    variables_.append(record);
    return 0;
}

// Takes the name between '[' and ']' and the value between single quotes, as in "[NAME] 'value'".
// Returns -2 when either part cannot be taken, otherwise the result of SetVariable.
int Installer::ExecuteAssignment(const char* text) {
    if (!text) return -2;
    char name[kLongTextSize];
    // The value is taken whole, whatever its length.
    std::vector<char> value(std::strlen(text) + 1);
    if (!KUtils::copyTextBetween(text, '[', ']', name, sizeof name)) return -2;
    if (!KUtils::copyTextBetween(text, '\'', '\'', value.data(), static_cast<int>(value.size()))) return -2;
    return SetVariable(name, value.data());
}

// Works the value out from the variable's expression, or empties it when there is none, and stores
// flag as its recalculation mark. An expression that fails keeps the old value, yet the flag is
// stored and 0 returned. Only table variables can be reset.
int Installer::ResetVariable(const char* name, int flag) {
    if (!name) return -1;
    const int index = GetVariable(name, nullptr, 0);
    if (index < 0) return -1;
    VariableRecord& record = variables_[index];
    if (record.expression.empty()) {
        record.value.clear();
    } else {
        EvaluateVariableExpression(record.expression.c_str(), record.value);
    }
    record.recalculate = static_cast<uint8_t>(flag);
    return 0;
}

// All or nothing: a result that does not fit with its NUL gives 0 and leaves the buffer alone. A
// size of 4 takes at most three characters.
int Installer::EvaluateVariableExpression(const char* expression, char* buffer, int size) {
    std::string text;
    if (!buffer || size <= 0 || !EvaluateVariableExpression(expression, text) ||
        text.size() >= static_cast<size_t>(size))
        return 0;
    KUtils::copyText(buffer, text.c_str(), size);
    return 1;
}

int Installer::EvaluateVariableExpression(const char* expression, std::string& text) {
    return evaluateExpression(
        expression, text, [this](const char* name, std::string& value) { return GetVariableText(name, value) != -1; });
}

// Orders the flagged variables by their references before computing them, so that one pass is
// enough. Take A, B = "$A" and C = "$B", all flagged and in that table order: they are collected
// as C, B, A; only A waits for nothing, so the order becomes A, B, C. The variable at index except
// is left out.
void Installer::RecalculateVariables(int except) {
    if (recalculationSuspended_) return;
    std::vector<int> pending;
    for (int i = variables_.getCount() - 1; i >= 0; --i)
        if (variables_[i].recalculate && i != except) pending.push_back(i);
    if (pending.empty()) return;

    // Which pending variables each one's expression names: names made of
    // expression characters are found by reading its references, any other
    // name by searching the expression for it.
    std::unordered_map<std::string, std::vector<size_t>> byName;
    std::vector<size_t> oddlyNamed;
    for (size_t j = 0; j < pending.size(); ++j) {
        const char* name = variables_[pending[j]].name;
        const bool plain = *name && std::all_of(name, name + std::strlen(name), isExpressionNameChar);
        if (plain) {
            byName[name].push_back(j);
        } else {
            oddlyNamed.push_back(j);
        }
    }
    // Both are indexed by position in pending, not in the table: dependents[j] lists those that
    // name j, and waitsFor[i] counts the variables i still waits for.
    std::vector<std::vector<size_t>> dependents(pending.size());
    std::vector<size_t> waitsFor(pending.size(), 0);
    std::vector<size_t> named;
    for (size_t i = 0; i < pending.size(); ++i) {
        const char* expression = variables_[pending[i]].expression.c_str();
        named.clear();
        for (const char* p = std::strchr(expression, '$'); p; p = std::strchr(p + 1, '$')) {
            const char* end = p + 1;
            while (isExpressionNameChar(*end)) ++end;
            const auto found = byName.find(std::string(p + 1, end));
            if (found != byName.end()) named.insert(named.end(), found->second.begin(), found->second.end());
        }
        for (size_t j : oddlyNamed)
            if (namesVariable(expression, variables_[pending[j]].name)) named.push_back(j);
        std::sort(named.begin(), named.end());
        named.erase(std::unique(named.begin(), named.end()), named.end());
        for (size_t j : named) {
            // A variable that names itself must not wait for itself, or it would never become
            // ready; it is computed from its previous value.
            if (j == i) continue;
            dependents[j].push_back(i);
            ++waitsFor[i];
        }
    }

    // Each variable after the ones its expression names; among those ready,
    // the earliest collected goes first.
    std::priority_queue<size_t, std::vector<size_t>, std::greater<size_t>> ready;
    for (size_t i = 0; i < pending.size(); ++i)
        if (waitsFor[i] == 0) ready.push(i);
    std::vector<int> order;
    std::vector<bool> done(pending.size(), false);
    while (!ready.empty()) {
        const size_t next = ready.top();
        ready.pop();
        done[next] = true;
        order.push_back(pending[next]);
        for (size_t i : dependents[next])
            if (--waitsFor[i] == 0) ready.push(i);
    }
    // What is left is in a cycle or depends on one. These run last and may read values from before
    // this recalculation.
    if (order.size() < pending.size()) {
        Log("WARNING: Recalculated variables name each other in a cycle; the rest are computed in table order");
        // pending was filled from the end of the table, so walking it backwards gives ascending
        // table order.
        for (size_t i = pending.size(); i-- > 0;)
            if (!done[i]) order.push_back(pending[i]);
    }
    // Names found through an index of the table, as GetVariable would find
    // them, so that a long chain is not searched for each of its links.
    std::unordered_map<std::string, int> latest;
    // Later records overwrite earlier ones of the same name, which keeps the last, as
    // GetVariableText does.
    for (int i = 0; i < variables_.getCount(); ++i) latest[variables_[i].name] = i;
    const auto find = [&](const char* name, std::string& value) {
        if (!*name || isBuiltInName(name)) return GetVariableText(name, value) != -1;
        const auto found = latest.find(name);
        if (found == latest.end()) return false;
        value = variables_[found->second].value;
        return true;
    };
    for (int index : order) {
        VariableRecord& record = variables_[index];
        evaluateExpression(record.expression.c_str(), record.value, find);
    }
}

// Collects the variable itself and every flagged variable that depends on it, directly or through
// others: with B = "$A" and C = "$B", A gives A, B and C. A name is queued only when newly
// inserted, which ends the walk on cycles.
std::unordered_set<std::string> Installer::VariablesFollowing(const char* variable) {
    std::unordered_set<std::string> following{variable};
    std::vector<std::string> pending{variable};
    while (!pending.empty()) {
        const std::string name = std::move(pending.back());
        pending.pop_back();
        for (const VariableRecord& record : variables_)
            if (record.recalculate && namesVariable(record.expression.c_str(), name.c_str()) &&
                following.insert(record.name).second)
                pending.emplace_back(record.name);
    }
    return following;
}

// Gives the name that a flagged variable's expression begins with: "$ROOT\bin" gives "ROOT", while
// "x$ROOT" gives an empty string.
std::string Installer::RecalculatedBase(const char* variable) {
    const int index = GetVariable(variable, nullptr, 0);
    if (index < 0 || !variables_[index].recalculate) return {};
    const std::string& expression = variables_[index].expression;
    if (expression.empty() || expression[0] != '$') return {};
    const auto end = std::find_if_not(expression.begin() + 1, expression.end(), isExpressionNameChar);
    return std::string(expression.begin() + 1, end);
}

void Installer::WithVariableTried(const char* variable, std::string_view value, const std::function<void()>& use) {
    // The whole table is copied because setting one variable can append a record or recalculate
    // others. kept is declared before giveBack so that it outlives it; the destructor also
    // restores the table when use throws.
    const std::vector<VariableRecord> kept(variables_.begin(), variables_.end());
    struct GiveBack {
        PArray<VariableRecord>& variables;
        const std::vector<VariableRecord>& kept;
        ~GiveBack() {
            variables.resize(static_cast<int>(kept.size()));
            std::copy(kept.begin(), kept.end(), variables.begin());
        }
    } giveBack{variables_, kept};
    // Not a change of the run's: no override may take it for one.
    Installer::SetVariable(variable, std::string(value).c_str());
    use();
}

// reference points just past the '['; the return value is where reading goes on. Without a ']' the
// rest of the text is the name. An unknown name is put back in brackets, so it stays visible in
// the result.
const char* Installer::ExpandReference(const char* reference, const char* text, std::string& value) {
    const char* end = std::strchr(reference, ']');
    const size_t length = end ? static_cast<size_t>(end - reference) : std::strlen(reference);
    const std::string name(reference, length < kNameChars ? length : kNameChars);
    if (length > static_cast<size_t>(kLongTextSize))
        Log("WARNING: Variable [%s] is too long in the expression \"%s\"", name.c_str(), text);
    // Values are taken whole: no text is ever cut.
    if (GetVariableText(name.c_str(), value) == -1) {
        Log("WARNING: Variable [%s] is not initialized in the expression: \"%s\"", name.c_str(), text);
        value = "[" + name + "]";
    }
    return end ? end + 1 : reference + length;
}

// Returns the size needed including the NUL, but 0 for an empty text. Only a call without a buffer
// is sure to count everything, since filling stops when the buffer is full. With X = "hello",
// "a[X]b" counts 8; into 4 bytes it writes "ahe" and returns 7, the 'b' never being reached.
// Inserted values are not expanded again. The buffer must not overlap text, which is still being
// read.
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
        const bool reference = StartsReference(p);
        if (!reference) {
            if (!counting) buffer[written++] = *p;
            count = SaturatedSum(count, 1);
            ++p;
            continue;
        }
        p = ExpandReference(p + 1, text, value);
        count = SaturatedSum(count, value.size());
        if (counting) continue;
        const size_t room = static_cast<size_t>(size - 1 - written);
        const size_t taken = value.size() < room ? value.size() : room;
        std::memcpy(buffer + written, value.data(), taken);
        written += static_cast<int>(taken);
    }
    if (!counting) buffer[written] = '\0';
    return SaturatedSum(count, 1);
}
