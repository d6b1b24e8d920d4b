#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/errors.h"
#include "tests/support/fake_installer.h"
#include "tests/support/log_capture.h"
#include "tests/support/scripted_ui.h"

// A fake engine whose installation work steps only note their calls, as
// "work <Step>" lines, and answer with preset results. The lines go to
// `journal`, which a test may point at a ScriptedUI's journal so that the
// work shows in order with the calls on the front end. Every engine state
// it is set to is kept in `states`.
class WorkRecordingInstaller : public FakeInstaller {
public:
    std::vector<std::string> ownJournal;
    std::vector<std::string>* journal = &ownJournal;
    // The result of a step by its name; others give 0 (1 for the two
    // registration steps, which report success that way).
    std::map<std::string, int> results;
    // A step named here throws an InstallerError with the text instead.
    std::map<std::string, std::string> failures;
    std::vector<int> states;

    int Install(InstallerUI*) override { return work("Install", 0); }
    int Uninstall(InstallerUI*, const char* backupPath) override {
        return work(backupPath ? std::string("Uninstall ") + backupPath : "Uninstall", 0);
    }
    int RevertInstallation(InstallerUI*) override { return work("RevertInstallation", 0); }
    int RevertUninstallation(InstallerUI*) override { return work("RevertUninstallation", 0); }
    int UninstallPreviousInstallations(InstallerUI*) override { return work("UninstallPreviousInstallations", 0); }
    int PrepareUninstall(InstallerUI*, const char*) override { return work("PrepareUninstall", 0); }
    int PostInstall(InstallerUI*) override { return work("PostInstall", 0); }
    int RunActions(InstallerUI*, const char* tagName) override {
        return work(std::string("RunActions ") + (tagName ? tagName : "null"), 0);
    }
    int RegisterApplication() override { return work("RegisterApplication", 1); }
    int UnregisterApplication(const char* name) override {
        return work(std::string("UnregisterApplication ") + (name ? name : "null"), 1);
    }
    int ExecuteAssignment(const char* text) override {
        journal->push_back(std::string("assign ") + (text ? text : "null"));
        return FakeInstaller::ExecuteAssignment(text);
    }
    int SetState(int state) override {
        states.push_back(state);
        return FakeInstaller::SetState(state);
    }

    // What the run sets before the front end starts, or any page to start from.
    void setCurrentPage(int d, int sub) {
        currentDialog_ = d;
        currentSubDialog_ = sub;
    }
    void setResult(int error) { status_.error = error; }
    ControlVariableNames& controlVariables() { return controlVariables_; }
    // Names the variables of the roles the tests look at.
    void nameControlVariables() {
        controlVariables_.Set(kRoleUninstallError, "UNINSTALL_ERROR");
        controlVariables_.Set(kRoleDlgCondition, "DLG_OK");
    }
    // A variable's value, or "<undefined>".
    std::string value(const char* name) {
        char buffer[kPathSize];
        return GetVariable(name, buffer, sizeof buffer) == -1 ? "<undefined>" : buffer;
    }
    // The journal lines that start with prefix.
    std::vector<std::string> lines(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const std::string& line : *journal)
            if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
        return found;
    }

private:
    int work(const std::string& step, int defaultResult) {
        journal->push_back("work " + step);
        const std::string name = step.substr(0, step.find(' '));
        const auto failure = failures.find(name);
        if (failure != failures.end()) throw InstallerError("%s", failure->second.c_str());
        const auto result = results.find(name);
        return result == results.end() ? defaultResult : result->second;
    }
};

// The engine above driven by a ScriptedUI, whose journal also holds the
// engine's work, and logging into a capture.
struct RecordedEngine {
    RecordedEngine() {
        ui.SetEngine(&engine);
        engine.journal = &ui.journal;
        engine.SetLog(&log);
    }
    RecordedEngine(const RecordedEngine&) = delete;
    RecordedEngine& operator=(const RecordedEngine&) = delete;

    WorkRecordingInstaller engine;
    ScriptedUI ui;
    LogCapture log;
};
