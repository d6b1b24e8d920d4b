#pragma once

#include "engine/records.h"

class Installer;
class InputProvider;

// The console's field prompts: each asks one field of a dialog through the
// input provider and stores the answer into the field's variable at once.
namespace ConsoleInterface {

class ConsoleField {
public:
    virtual ~ConsoleField() = default;
    // 0; -1 when no answer could be had (input ended before one or after a
    // refused one, or the only answer the provider gives was refused), and
    // nothing was stored. A field whose Condition is false is neither asked
    // nor changed.
    int Run(const FieldDesc* field, InputProvider* provider, Installer* engine);

protected:
    virtual int Ask(const FieldDesc* field, InputProvider* provider, Installer* engine) = 0;
};

// A folder, asked as a text with the variable's value as its default. Only
// a folder that the engine's check (Installer::DirectoryAnswerProblem)
// accepts is taken; any other answer is asked again with the reason.
class DirectoryField : public ConsoleField {
protected:
    int Ask(const FieldDesc* field, InputProvider* provider, Installer* engine) override;
};

// "no" or "yes", stored as 0 or 1.
class CheckboxField : public ConsoleField {
protected:
    int Ask(const FieldDesc* field, InputProvider* provider, Installer* engine) override;
};

// A menu of the options in Content, stored as the chosen option's index.
class RadioField : public ConsoleField {
protected:
    int Ask(const FieldDesc* field, InputProvider* provider, Installer* engine) override;
};

}  // namespace ConsoleInterface
