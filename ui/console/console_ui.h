#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "engine/generic_ui.h"
#include "ui/console/terminal_stream.h"
#include "utility/str_buf.h"

class InputProvider;

// The text-mode front end. It prints each dialog's texts (RTF and markdown
// documents from the payload as plain text), pages long texts by the height
// of the console window, asks the dialog's fields through the input
// provider, and prints status texts and detail lines; it shows no progress
// percentages. Everything it asks or waits for goes through the provider,
// which it owns; everything it prints, through a terminal stream.
class ConsoleUI : public GenericUI {
public:
    // Columns and rows of the console window: 1, or 0 when there is none.
    using ConsoleSizeSource = int (*)(int* columns, int* rows);

    // Status texts longer than this are cut.
    static constexpr int kStatusTextSize = 304;

    ConsoleUI(int uninstall, int ignoreErrors, int quiet, std::FILE* out = stdout,
              ConsoleSizeSource consoleSize = nullptr);
    ~ConsoleUI() override;
    ConsoleUI(const ConsoleUI&) = delete;
    ConsoleUI& operator=(const ConsoleUI&) = delete;

    // 0, or the failure of Next that ended the run at a page it cannot pass
    // (whose reason it prints); -1 whenever the engine reports an error or a
    // failed install or uninstall run at the end.
    int Run() override;
    int End() override;
    int EnterDialog(int d) override;
    int ShowDialog(int d, int sub) override;
    int UpdateNavigation(int, int) override { return 0; }
    int RefreshDialog(int, int, int, int) override { return 0; }
    int ReloadFields(int) override { return 0; }
    int ReevaluateConditions() override { return 0; }
    int EnableControls(int, int, int) override { return 0; }
    int LeaveDialog(int) override { return 0; }
    int LeaveSubDialog(int, int) override { return 0; }
    // The field prompts store their answers at once.
    int StoreDialogValues(int) override { return 0; }
    int StoreSubDialogValues(int, int) override { return 0; }
    int ClearTaskList() override { return 0; }
    int DestroyDialogControls() override { return 0; }
    int RetainControl(const char*) override { return 0; }
    // A cancel request is confirmed only once a question could not be
    // answered or input has ended: the run cannot go on.
    int ConfirmCancel() override;
    int EnableDisableableButtons(int) override { return 0; }
    int KeepAlive() override { return 0; }
    int SetProgress(int percent) override;
    int SetSecondProgress(int value) override;
    int SetStatusText(const char* text) override;
    int KeepAliveQuiet() override { return 0; }
    int AddDetailLine(const char* text, int flush) override;
    int AddWarningLine(const char* text) override;
    int ClearDetails() override { return 0; }
    int ShowMessageBox(const char* text, int kind) override;
    int BeginProgressPhase() override;
    int EndProgressPhase() override;
    int IsGraphical() override { return 0; }
    int SetTaskItem(const char*, const char*, int) override { return 0; }
    int ShowHelp() override { return 0; }
    // "uninstall", "autoUninstall", "autoInstall", "" (or null) or the path
    // of a configuration file; a path whose file fails its check falls back
    // to the interactive provider. 1 for a path of kPathSize bytes or more,
    // which installs no provider.
    int SetInput(const char* input, int* automatic) override;

    // Runs the field prompts of the page: 0, or -1 without a provider or an
    // engine.
    virtual int AskFields(int d, int sub);
    virtual int AskDialogFields(int d) { return AskFields(d, -1); }

    // Prints text, stopping for the user after every console height less two
    // lines.
    void PrintPaged(const char* text);
    void EraseProgressLine();

    // Replaces the provider that every question and wait goes through.
    void SetProvider(std::unique_ptr<InputProvider> provider);
    InputProvider* GetProvider() const { return input_.get(); }
    // Whether the run was cancelled because a question could not be
    // answered: input ended at one without a usable default or after its
    // answer was refused, or the only answer an automatic run has was
    // refused.
    bool CancelledUnanswered() const { return cancelledUnanswered_; }
    // Whether the run ended at a page whose run-time condition (a USB
    // device, running programs) did not hold, after saying why.
    bool StoppedAtPage() const { return stoppedAtPage_; }
    // The remembered page and shown-element count are shared by every
    // front end in the process; this forgets them.
    static void ForgetShownElements();

private:
    bool ReadConsoleSize(int& columns, int& rows) const;
    // The console's width, 80 without a console.
    int ConsoleColumns() const;
    // Whether the run failed, whatever the latest step reported.
    bool RunFailed() const;
    // The run's errors under their heading, as a Finish page lists them.
    void PrintErrorSummary();
    // Why the walk cannot pass the current page, as one line.
    std::string StoppedPageReason() const;
    // Around text printed during a progress phase.
    void SuspendProgressLine(bool active);
    void ResumeProgressLine(bool active);
    // The text of a pane's payload file as the console shows it: RTF and
    // markdown converted, any other text as it is, each without control
    // characters. Empty, with problem set, when there is nothing to show.
    std::string ReadPaneText(const ElementDesc& element, std::string& problem) const;
    std::string MarkdownText(const std::string& source) const;
    // Says that a pane's text cannot be shown; at the interactive console a
    // page that asks about it is then held.
    void ReportUnreadableText(const ElementDesc& element, const char* problem);

    bool progressLine_ = false;
    int quiet_;
    int progress_ = 0;
    int secondProgress_ = 0;
    char statusText_[kStatusTextSize] = {};
    PStrBuf page_{32768, 0};
    // Every line the console prints goes through it.
    TerminalStream out_;
    std::unique_ptr<InputProvider> input_;
    ConsoleSizeSource consoleSize_;
    bool cancelledUnanswered_ = false;
    bool stoppedAtPage_ = false;
};
