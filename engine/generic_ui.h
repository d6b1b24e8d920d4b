#pragma once

#include "engine/installer_ui.h"

class Installer;

// The common base of the front ends: the uninstall and ignore-errors flags
// and the engine.
class GenericUI : public InstallerUI {
public:
    GenericUI(int uninstall, int ignoreErrors);
    ~GenericUI() override = default;

    int IgnoresErrors() override { return ignoreErrors_; }

    // Chooses the console's input provider from the input text: 0 on
    // success, 1 on failure. automatic is set when the provider answers by
    // itself. No provider can be made without the console front end, so this
    // base answers 1 and leaves automatic alone.
    virtual int SetInput(const char* input, int* automatic);
    // Keeps an error to show at start; the base does nothing.
    virtual int SetStartupError(const char* text, const char* title);
    // Shows the kept error; the base does nothing.
    virtual int ShowStartupError();

    void SetEngine(Installer* engine) { engine_ = engine; }
    Installer* GetEngine() const { return engine_; }
    int IsUninstall() const { return uninstall_; }

protected:
    int uninstall_;
    int ignoreErrors_;
    Installer* engine_ = nullptr;
};
