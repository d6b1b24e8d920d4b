#pragma once

#include "engine/records.h"

// Dialog records built by hand for tests of navigation and dialog steps.

inline DialogDesc Page(const char* name, int flags = 0, const char* condition = "") {
    return DialogDesc(name, 0, 760, 520, ColourPair(-1, -1), flags, condition);
}

inline FieldDesc Field(const char* variable, int type, const char* condition = "",
                       const char* validationVariable = "") {
    return FieldDesc("label", variable, type, 0, 0, "", condition, 0, 0, "", "", validationVariable, 0, 0, -1, -1, -1,
                     -1, -1, -1, -1);
}

inline ElementDesc Element(const char* condition) {
    return ElementDesc("", kElementText, 0, 0, 0, 0, condition, "", "text", 0, 0, -1, -1);
}

// A run-time dialog condition that the test switches.
class SwitchCondition : public DlgCondition {
public:
    explicit SwitchCondition(const bool& holds) : holds_(holds) {}
    int Evaluate(Installer*, InstallerUI*) override { return holds_ ? 1 : 0; }

private:
    const bool& holds_;
};
