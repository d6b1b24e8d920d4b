#pragma once

// What the engine asks of a front end. Every operation returns an int; the
// engine ignores the results unless an operation says otherwise. d is a
// dialog index, sub a sub-dialog index (-1: the dialog itself).
class InstallerUI {
public:
    virtual ~InstallerUI() = default;

    // Runs the dialogue until the engine is finished or cancelled; its result
    // is the engine run's result.
    virtual int Run() = 0;
    virtual int End() = 0;
    virtual int EnterDialog(int d) = 0;
    virtual int ShowDialog(int d, int sub) = 0;
    virtual int UpdateNavigation(int d, int sub) = 0;
    virtual int RefreshDialog(int d, int sub, int flags, int value) = 0;
    virtual int ReloadFields(int page) = 0;
    virtual int ReevaluateConditions() = 0;
    virtual int EnableControls(int d, int sub, int on) = 0;
    virtual int LeaveDialog(int d) = 0;
    virtual int LeaveSubDialog(int d, int sub) = 0;
    virtual int StoreDialogValues(int d) = 0;
    virtual int StoreSubDialogValues(int d, int sub) = 0;
    virtual int ClearTaskList() = 0;
    virtual int DestroyDialogControls() = 0;
    virtual int RetainControl(const char* elementName) = 0;
    // Nonzero for yes.
    virtual int ConfirmCancel() = 0;
    virtual int EnableDisableableButtons(int on) = 0;
    virtual int KeepAlive() = 0;
    virtual int SetProgress(int percent) = 0;
    virtual int SetSecondProgress(int percent) = 0;
    virtual int SetStatusText(const char* text) = 0;
    virtual int KeepAliveQuiet() = 0;
    // A null text with flush 1 only flushes what has gathered. Long runs of
    // detail lines flush every kDetailFlushInterval lines.
    static constexpr int kDetailFlushInterval = 32;
    virtual int AddDetailLine(const char* text, int flush) = 0;
    // A warning that the user sees also where the details are hidden; it
    // changes neither the run's verdict nor its exit code.
    virtual int AddWarningLine(const char* text) { return AddDetailLine(text, 1); }
    virtual int ClearDetails() = 0;
    // kind 0 OK/Cancel, 1 message, 2 Yes/No; nonzero for OK or Yes.
    virtual int ShowMessageBox(const char* text, int kind) = 0;
    virtual int BeginProgressPhase() { return -1; }
    virtual int EndProgressPhase() { return -1; }
    virtual int IsGraphical() = 0;
    virtual int IgnoresErrors() = 0;
    // state: 0 not started, 1 current, 2 finished, 3 failed, 4 unreached.
    virtual int SetTaskItem(const char* itemName, const char* label, int state) = 0;
    virtual int ShowHelp() { return 0; }
};
