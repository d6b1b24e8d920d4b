/*
 * Asks a dialog's fields on the console, one per call, and writes the answer into the field's
 * engine variable. Run passes over a field whose condition is false and hands others to the Ask of
 * the concrete type, which reads the variable as the default, questions the provider and stores
 * the result. The prompts keep no state of their own, so a call depends just on the field,
 * provider and engine passed in.
 */
#include "ui/console/console_fields.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/file_operations.h"
#include "engine/installer.h"
#include "engine/text_operations.h"
#include "ui/console/input_provider.h"
#include "utility/text.h"

namespace ConsoleInterface {

namespace {

constexpr int kCheckboxValueSize = 16;

// The decimal integer that the whole text holds (blanks around it allowed).
bool ParseInteger(const char* text, int& value) {
    // value is written on success only. strtol skips leading blanks itself; the range test matters
    // where long is wider than int, ERANGE where it is not. "1 " gives 1, while "1x" and "" fail.
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE || number < INT32_MIN || number > INT32_MAX) return false;
    while (*end == ' ' || *end == '\t') ++end;
    if (*end != '\0') return false;
    value = static_cast<int>(number);
    return true;
}

// An automatic provider's -1 is its answer; an interactive one's means
// that input ended before the question was answered, or after its answer
// was refused.
bool NoAnswer(int answer, const InputProvider* provider) { return answer < 0 && provider->InputEnded(); }

void StoreIndex(Installer* engine, const FieldDesc* field, int index) {
    engine->SetVariable(field->variable, std::to_string(index).c_str());
}

}  // namespace

int ConsoleField::Run(const FieldDesc* field, InputProvider* provider, Installer* engine) {
    if (!field || !provider || !engine) return 0;
    if (engine->EvaluateCondition(field->condition) == 0) return 0;
    return Ask(field, provider, engine);
}

int DirectoryField::Ask(const FieldDesc* field, InputProvider* provider, Installer* engine) {
    // Room for one character more than a path may have: a longer value or
    // answer is refused for its length, never cut to a path it did not name.
    char value[kPathSize + 1] = {};
    char plain[kPathSize + 1] = {};
    engine->GetVariable(field->variable, value, sizeof value);
    engine->LookupVariable(field->variable, plain, sizeof plain);
    for (;;) {
        char answer[kPathSize + 1] = {};
        // When AskText returns 0 with input still open, the text from LookupVariable becomes the
        // answer and goes through the same check as one that was entered.
        if (provider->AskText(field->label, answer, sizeof answer, value, plain, 1) == 0) {
            if (provider->InputEnded()) return -1;
            KUtils::copyText(answer, plain, sizeof answer);
        }
        // The path is normalised before the check, so the form that is judged is the form that
        // gets stored.
        NormalizePath(answer);
        const std::string problem = engine->DirectoryAnswerProblem(field->variable, answer);
        if (problem.empty()) {
            engine->SetVariable(field->variable, answer);
            return 0;
        }
        provider->RefuseAnswer(problem.c_str());
        // Without this test, a provider that has just one answer to give could have it refused
        // here without end.
        if (!provider->CanAskAgain()) return -1;
    }
}

int CheckboxField::Ask(const FieldDesc* field, InputProvider* provider, Installer* engine) {
    char value[kCheckboxValueSize] = {};
    engine->GetVariable(field->variable, value, sizeof value);
    int choice = -1;
    // A value such as "2", "yes" or "" ends as -1, which means no preselected choice.
    if (!ParseInteger(value, choice) || choice < -1 || choice > 1) choice = -1;
    const int answer = provider->AskTwoWay(field->label, choice, "no", "yes", 0, 1);
    if (NoAnswer(answer, provider)) return -1;
    StoreIndex(engine, field, answer);
    return 0;
}

int RadioField::Ask(const FieldDesc* field, InputProvider* provider, Installer* engine) {
    char value[kTextSize] = {};
    engine->GetVariable(field->variable, value, sizeof value);
    KUtils::TextList options;
    KUtils::TextList descriptions;
    KUtils::TextList conditions;
    KUtils::split(field->content, ';', options);
    KUtils::split(field->description, ';', descriptions);
    if (field->enable[0] != '\0') KUtils::split(field->enable, '|', conditions);
    const int count = options.getCount();
    if (count == 0) {
        // Such a menu could take no answer; the variable stays as it is.
        if (PConsole* log = engine->GetLog()) log->printf("WARNING: radio field %s has no options", field->variable);
        return 0;
    }
    // Content "A;B" with the descriptions "first;second" gives "A first" and "B second". With more
    // descriptions than options none is added, which also keeps options[j] inside the list.
    if (count >= descriptions.getCount()) {
        for (int j = 0; j < descriptions.getCount(); ++j) {
            options[j].append(" ");
            options[j].appendString(descriptions[j]);
        }
    }
    // One byte per option, 1 for enabled. Options beyond the last condition keep their 1: with
    // three options and "c1|c2" the third stays enabled, and an empty enable text leaves them all
    // so.
    std::string enabled(static_cast<size_t>(count), '\1');
    for (int j = 0; j < count && j < conditions.getCount(); ++j)
        enabled[static_cast<size_t>(j)] = engine->EvaluateCondition(conditions[j].c_str()) != 0 ? 1 : 0;
    int defaultIndex = -1;
    if (!ParseInteger(value, defaultIndex) || defaultIndex < 0 || defaultIndex >= count) defaultIndex = -1;
    const int answer =
        provider->AskMenu(field->label, defaultIndex, options, reinterpret_cast<const uint8_t*>(enabled.data()));
    if (NoAnswer(answer, provider)) return -1;
    StoreIndex(engine, field, answer);
    return 0;
}

}  // namespace ConsoleInterface
