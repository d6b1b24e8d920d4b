/*
 * Drives an installation or uninstallation from a console: it prints the engine's pages, asks
 * their fields and reports how the run ended. SetInput chooses the provider that answers questions
 * and must come before Run, since fields are not asked without one. Run steps the engine through
 * the dialogs and passes itself along; ShowDialog prints a page's texts and then has AskFields
 * question its fields. A page that cannot be left, or a question without an answer, sets a flag
 * that End later turns into a failed finish. Quiet mode suppresses most output but still lets
 * warnings, failures and the texts of conditional pages through.
 */
#include "ui/console/console_ui.h"

#include <cstring>
#include <memory>

#include "engine/dialog_condition.h"
#include "engine/installer.h"
#include "ui/console/console_fields.h"
#include "ui/console/input_provider.h"
#include "ui/markup/ovm_parser.h"
#include "ui/markup/pane_text.h"
#include "ui/markup/plain_text_translator.h"
#include "ui/markup/rtf_reader.h"
#include "utility/console_window.h"

namespace {

// Serves twice: as the width when the console's size cannot be read, and as the least width at
// which MarkdownText indents list items.
constexpr int kFallbackColumns = 80;
// "; the USB device XXXX:XXXX must be detached" and its NUL.
constexpr int kUsbDeviceLineSize = 64;
constexpr const char* kContinuePrompt = "Press Enter to continue...";
constexpr const char* kNextPagePrompt = "\nPress ENTER for the next page...";
constexpr const char* kAfterPagePrompt = "\n\n\n";

// Which page ShowDialog showed last and how many of its elements, shared by
// the whole process so that showing a page again resumes where it stopped.
struct ShownElements {
    // -1 in dialog matches no real page, so the first ShowDialog after a reset starts from element
    // 0. In sub, -1 is the dialog's main page, as EnterDialog passes it.
    int dialog = -1;
    int sub = -1;
    int count = 0;
    bool hasCondition = false;
};
ShownElements shown;

// Null means that the console has no prompt for this field type; AskFields then goes on to the
// next field.
std::unique_ptr<ConsoleInterface::ConsoleField> MakeFieldPrompt(int type) {
    switch (type) {
        case kFieldDirectory:
            return std::make_unique<ConsoleInterface::DirectoryField>();
        case kFieldCheckBox:
            return std::make_unique<ConsoleInterface::CheckboxField>();
        case kFieldRadioButtons:
            return std::make_unique<ConsoleInterface::RadioField>();
        default:
            return nullptr;
    }
}

}  // namespace

ConsoleUI::ConsoleUI(int uninstall, int ignoreErrors, int quiet, std::FILE* out, ConsoleSizeSource consoleSize)
    : GenericUI(uninstall, ignoreErrors),
      quiet_(quiet),
      out_(out),
      consoleSize_(consoleSize ? consoleSize : KUtils::getConsoleSize) {}

ConsoleUI::~ConsoleUI() = default;

// The record outlives a ConsoleUI object, so a new run in the same process needs this reset to see
// its first page from the top.
void ConsoleUI::ForgetShownElements() { shown = ShownElements(); }

void ConsoleUI::SetProvider(std::unique_ptr<InputProvider> provider) { input_ = std::move(provider); }

// Picks the provider from a keyword, an empty text or a file path, and returns 0 when it is ready,
// 1 when not. *automatic is only ever set to 1, so the caller has to clear it beforehand.
int ConsoleUI::SetInput(const char* input, int* automatic) {
    const char* text = input ? input : "";
    std::unique_ptr<InputProvider> provider;
    if (std::strcmp(text, "uninstall") == 0) {
        provider = std::make_unique<User>(1, stdin, out_);
    } else if (std::strcmp(text, "autoUninstall") == 0 || std::strcmp(text, "autoInstall") == 0) {
        provider = std::make_unique<Automated>(nullptr, std::strcmp(text, "autoUninstall") == 0 ? 1 : 0, out_);
        if (automatic) *automatic = 1;
    } else if (*text == '\0') {
        provider = std::make_unique<User>(0, stdin, out_);
    } else {
        // Never cut a path: a shorter one could name another file.
        if (std::strlen(text) >= static_cast<size_t>(kPathSize)) return 1;
        auto automated = std::make_unique<Automated>(text, 0, out_);
        // A file that the automated provider cannot use is no error: control falls through to an
        // interactive User, and *automatic stays untouched.
        if (automated->Init()) {
            SetProvider(std::move(automated));
            if (automatic) *automatic = 1;
            return 0;
        }
        provider = std::make_unique<User>(0, stdin, out_);
    }
    const bool ready = provider->Init();
    // The provider is installed even when its Init failed; the return value is what tells the
    // caller.
    SetProvider(std::move(provider));
    return ready ? 0 : 1;
}

bool ConsoleUI::ReadConsoleSize(int& columns, int& rows) const { return consoleSize_(&columns, &rows) != 0; }

int ConsoleUI::ConsoleColumns() const {
    int columns = 0;
    int rows = 0;
    return ReadConsoleSize(columns, rows) ? columns : kFallbackColumns;
}

bool ConsoleUI::RunFailed() const {
    // An action that failed after the verdict leaves the installation as it
    // stands, yet the program ends failed: its last line says so too.
    return engine_ && (engine_->GetResult() != 0 || engine_->InstallRunFailed() || engine_->UninstallRunFailed() ||
                       !engine_->FailuresAfterVerdict().empty());
}

// Returns -1 without an engine or after a failed run, otherwise the result of the walk. That
// result is nonzero when Next could not leave a page.
int ConsoleUI::Run() {
    if (!engine_) return -1;
    const auto walk = [this]() {
        engine_->SetDialog(engine_->GetCurrentDialog(), this);
        if (engine_->IsCancelled()) return 0;
        int result = 0;
        for (;;) {
            // Tested before Next, so a run that finished while its first dialog was being set
            // takes no further step.
            if (engine_->IsFinished() || result != 0) return result;
            result = engine_->Next(this, 1);
            if (engine_->IsCancelled()) return result;
        }
    };
    const int result = walk();
    // Nobody at the console can make the page's condition hold: the walk
    // ends here, and the page's work and everything after it is never done.
    if (result != 0 && !engine_->IsCancelled()) {
        stoppedAtPage_ = true;
        const std::string reason = StoppedPageReason();
        std::fprintf(out_, "%s\n", reason.c_str());
        std::fflush(out_);
        engine_->StopInstalledRun(this, reason.c_str());
    }
    return RunFailed() ? -1 : result;
}

// Looks for the most specific reason first: a hold on the page, then USB devices in the wrong
// state, then running programs, and last a general sentence with the page's name.
std::string ConsoleUI::StoppedPageReason() const {
    const std::string run = uninstall_ ? "uninstallation" : "installation";
    if (const char* hold = engine_->GetPageHold(); hold && *hold)
        return "The " + run + " cannot continue: " + hold + ".";
    const int d = engine_->GetCurrentDialog();
    const int sub = engine_->GetCurrentSubDialog();
    const DialogDesc* page = engine_->GetDialog(d, sub);
    // A sub-page without a condition of its own is explained by the condition of the dialog's main
    // page, sub -1.
    if (!page || !page->dlgCondition.get()) page = engine_->GetDialog(d, -1);
    const DlgCondition* condition = page ? page->dlgCondition.get() : nullptr;
    // dynamic_cast of a null pointer gives null, so a page without a condition passes both casts
    // and reaches the general sentence.
    if (const auto* usb = dynamic_cast<const AttachedUsbCondition*>(condition)) {
        std::string devices;
        for (const UsbDeviceEntry& device : usb->GetDevices()) {
            const bool present = engine_->CountUsbDevices(device.vendorId, device.productId) != 0;
            // Devices already in the required state are left out. One that must be attached and
            // counts 0 gives false against true, so it is listed; one that must be detached and is
            // absent gives false against false and is skipped.
            if (present == (device.mustBeAttached != 0)) continue;
            char line[kUsbDeviceLineSize];
            std::snprintf(line, sizeof line, "%sthe USB device %04X:%04X must be %s", devices.empty() ? "" : "; ",
                          device.vendorId, device.productId, device.mustBeAttached ? "attached" : "detached");
            devices += line;
        }
        if (!devices.empty()) return "The " + run + " cannot continue: " + devices + ".";
    }
    if (const auto* programs = dynamic_cast<const RunningAppsCondition*>(condition)) {
        std::string running;
        for (const RunningAppEntry& entry : programs->GetEntries())
            if (entry.status & kAppRunning) running += (running.empty() ? "" : ", ") + std::string(entry.name.c_str());
        if (!running.empty())
            return "The " + run + " cannot continue, because these programs are running: " + running + ".";
    }
    // A condition that holds again by now, or one of another kind.
    return "The " + run + " cannot continue: the condition of the page \"" + (page ? page->name : "") +
           "\" does not hold.";
}

// The provider is told of a failure also when the run stopped at a page or was cancelled for lack
// of an answer. Those two cases have printed their reason already, so the summary depends on
// RunFailed alone.
int ConsoleUI::End() {
    if (!quiet_) EraseProgressLine();
    const bool failed = RunFailed() || stoppedAtPage_ || cancelledUnanswered_;
    // Quiet hides the pages, never why a run failed.
    if (quiet_ && RunFailed()) PrintErrorSummary();
    if (input_) input_->Finish(failed ? 1 : 0);
    return 0;
}

void ConsoleUI::PrintErrorSummary() {
    const ErrorList* errors = engine_ ? engine_->GetErrorList() : nullptr;
    // With no errors recorded, the heading is left out as well.
    if (!errors || errors->GetCount() == 0) return;
    std::fprintf(out_, "%s errors summary:\n", uninstall_ ? "Uninstallation" : "Installation");
    for (int i = 0; i < errors->GetCount(); ++i) std::fprintf(out_, "%s\n", errors->At(i));
    std::fflush(out_);
}

int ConsoleUI::EnterDialog(int d) {
    if (d == 0 && quiet_ == 0) {
        std::fputs("*******************************\n", out_);
        std::fputs(uninstall_ ? "* Orvik Group uninstaller     *\n" : "* Orvik Group installer       *\n", out_);
        std::fputs("*******************************\n", out_);
        std::fflush(out_);
    }
    return ShowDialog(d, -1);
}

void ConsoleUI::EraseProgressLine() {
    if (quiet_) return;
    progressLine_ = false;
    // The carriage return goes back to the line's start, 78 blanks cover what stood there, and the
    // second one returns the cursor before the line feed.
    out_.WriteUnfiltered(("\r" + std::string(78, ' ') + "\r").c_str());
    std::fputs("\n", out_);
}

// SuspendProgressLine and ResumeProgressLine frame a printed text. Both take the state saved
// beforehand, because erasing clears progressLine_ and the member could no longer tell whether to
// restore it.
void ConsoleUI::SuspendProgressLine(bool active) {
    if (active) EraseProgressLine();
}

void ConsoleUI::ResumeProgressLine(bool active) {
    if (active) progressLine_ = true;
}

// Prints the page's elements from where the last call for the same page left off, then asks its
// fields. Fields are asked in quiet mode too.
int ConsoleUI::ShowDialog(int d, int sub) {
    if (!engine_) return 0;
    if (d != shown.dialog || sub != shown.sub) {
        shown.dialog = d;
        shown.sub = sub;
        shown.count = 0;
    }
    const DialogDesc* page = engine_->GetDialog(d, sub);
    shown.hasCondition = page && page->dlgCondition.get();
    // A page with a condition is printed even in quiet mode, since the run may stop there and its
    // texts can say why.
    const bool printing = quiet_ == 0 || shown.hasCondition;
    const int count = engine_->GetElementCount(d, sub);
    const bool wasActive = progressLine_;

    for (int i = shown.count; i < count; ++i) {
        const ElementDesc* element = engine_->GetElement(d, i, sub);
        if (!element) continue;
        switch (element->type) {
            case kElementText:
                if (!printing || engine_->EvaluateCondition(element->condition) == 0) break;
                SuspendProgressLine(wasActive);
                std::fprintf(out_, "%s\n", element->text ? element->text : "");
                std::fflush(out_);
                ResumeProgressLine(wasActive);
                ++shown.count;
                break;
            case kElementRichEditText:
            case kElementPlainEditText: {
                if (!printing || engine_->EvaluateCondition(element->condition) == 0) break;
                std::string problem;
                // The text is read before the prompt, so nobody is asked to press Enter for a text
                // that then turns out to be unreadable.
                const std::string text = ReadPaneText(*element, problem);
                if (problem.empty()) {
                    std::fflush(out_);
                    if (input_) input_->PromptAndWaitEnter(kContinuePrompt);
                }
                SuspendProgressLine(wasActive);
                if (problem.empty()) {
                    PrintPaged(text.c_str());
                } else {
                    ReportUnreadableText(*element, problem.c_str());
                }
                ResumeProgressLine(wasActive);
                ++shown.count;
                break;
            }
            default:
                if (quiet_ == 0) ++shown.count;
                break;
        }
    }
    // Nobody is asked about a text that could not be shown.
    const char* hold = engine_->GetPageHold();
    if (!hold || !*hold) AskFields(d, sub);
    return 0;
}

// problem must come in empty and stays so on success; callers go by it, not by the returned text,
// which may be non-empty even when nothing in it would be visible.
std::string ConsoleUI::ReadPaneText(const ElementDesc& element, std::string& problem) const {
    int size = 0;
    const RefBuffer<> bytes = engine_->GetPayloadFile(element.text, &size);
    if (!bytes.data) {
        problem = engine_->HasPayloadFile(element.text) ? PaneTextProblem::kNotExtracted : PaneTextProblem::kNotInSetup;
        return std::string();
    }
    if (size <= 0) {
        problem = PaneTextProblem::kEmpty;
        return std::string();
    }
    std::string text;
    // The Details name the text's format for a rich pane too: a markdown
    // licence read as RTF would show the user nothing.
    if (KUtils::compareTextNoCase(element.details, "OrvikMarkdown") == 0) {
        text = MarkdownText(DecodePaneText(bytes.data, static_cast<size_t>(size)));
    } else if (element.type == kElementRichEditText) {
        RtfReader reader;
        // Wraps two columns short of the console's width: 78 for a console of 80.
        const char* converted = reader.Convert(reinterpret_cast<const char*>(bytes.data), static_cast<size_t>(size),
                                               RtfReader::kCallbackMode, ConsoleColumns() - 2);
        if (!converted) {
            problem = PaneTextProblem::kBrokenRtf;
            return std::string();
        }
        text = converted;
    } else {
        text = DecodePaneText(bytes.data, static_cast<size_t>(size));
    }
    // The check for visible content comes after this conversion, so it judges the text as it will
    // be printed.
    text = TerminalText(text);
    if (!ShowsAnything(text.data(), text.size())) problem = PaneTextProblem::kNoText;
    return text;
}

std::string ConsoleUI::MarkdownText(const std::string& source) const {
    OVMParseOptions parseOptions;
    parseOptions.joinChar = ' ';
    OVMParser parser(parseOptions);
    // Better the text as written than no text at all.
    if (!parser.Parse(source.c_str()).IsShowable()) return source;
    const int columns = ConsoleColumns();
    PlainTextOptions options;
    options.flags = PlainTextOptions::kIndentItems | PlainTextOptions::kWrap | PlainTextOptions::kCollectSpans;
    options.indentChar = ' ';
    options.bulletChar = '-';
    // A console of 80 columns gets an indent of 2 and lines wrapped at 78; one of 60 gets no
    // indent and lines wrapped at 58.
    options.indentWidth = columns >= kFallbackColumns ? 2 : 0;
    options.wrapWidth = columns - 2;
    InstallerPlainTextTranslator translator(options);
    parser.Translate(translator);
    const char* text = translator.GetText();
    return text ? text : "";
}

void ConsoleUI::ReportUnreadableText(const ElementDesc& element, const char* problem) {
    std::fprintf(out_, "%s\n", UnreadablePaneTextMessage(element.text, problem).c_str());
    std::fflush(out_);
    // Unattended runs answer by their command, not by what they were shown.
    if (!input_ || !input_->Interactive()) return;
    const DialogDesc* page = engine_->GetDialog(engine_->GetCurrentDialog(), engine_->GetCurrentSubDialog());
    // The hold is what ShowDialog looks for before it asks the fields, and what StoppedPageReason
    // reports first.
    engine_->HoldPage(HeldPageReason(page ? page->name : "").c_str());
}

void ConsoleUI::PrintPaged(const char* text) {
    page_.clear();
    if (!text) return;
    int columns = 0;
    int rows = 0;
    // Without a known height, or with two rows or fewer, the text goes out in one piece. This also
    // keeps the divisor rows - 2 at 1 or more in the loop.
    if (!ReadConsoleSize(columns, rows) || rows <= 2) {
        std::fputs(text, out_);
        std::fflush(out_);
        return;
    }
    int lines = 0;
    bool reachedEnd = true;
    for (const char* c = text; *c != '\0'; ++c) {
        page_.appendChar(*c);
        if (*c != '\n') continue;
        ++lines;
        // In quiet mode no page is cut here; the whole text gathers in page_ and is printed after
        // the loop.
        if (lines % (rows - 2) != 0 || quiet_ != 0) continue;
        std::fputs(page_.getText(), out_);
        page_.clear();
        std::fflush(out_);
        if (input_) input_->PromptAndWaitEnter(kNextPagePrompt);
        std::fputs(kAfterPagePrompt, out_);
        std::fflush(out_);
        // The console may have been resized during the wait. If it can no longer be paged, the
        // rest is taken over from the character after this line feed and printed at once.
        if (!ReadConsoleSize(columns, rows) || rows <= 2) {
            page_.append(c + 1);
            reachedEnd = false;
            break;
        }
    }
    std::fputs(page_.getText(), out_);
    page_.clear();
    // reachedEnd has to be tested first: after the early exit rows may be 2, and the remainder
    // would divide by zero. A remainder of 0 means that the last full page has already had its
    // pause.
    if (reachedEnd && lines % (rows - 2) != 0) {
        std::fflush(out_);
        if (input_) input_->PromptAndWaitEnter(kNextPagePrompt);
        std::fputs(kAfterPagePrompt, out_);
    }
    std::fflush(out_);
}

// Returns 1 once nobody is left to ask, because AskFields gave up on a question or input has
// ended; otherwise 0.
int ConsoleUI::ConfirmCancel() { return cancelledUnanswered_ || (input_ && input_->InputEnded()) ? 1 : 0; }

int ConsoleUI::SetProgress(int percent) {
    progress_ = percent;
    return 0;
}

int ConsoleUI::SetSecondProgress(int value) {
    secondProgress_ = value;
    progressLine_ = true;
    return 0;
}

// Keeps the text in statusText_, but prints it just when no progress line is active.
int ConsoleUI::SetStatusText(const char* text) {
    if (quiet_) return 0;
    KUtils::copyText(statusText_, text ? text : "", sizeof statusText_);
    const size_t length = std::strlen(statusText_);
    // One trailing line feed is dropped because printing adds its own: "Copying\n" would otherwise
    // leave a blank line.
    if (length > 0 && statusText_[length - 1] == '\n') statusText_[length - 1] = '\0';
    if (!progressLine_) {
        std::fprintf(out_, "%s\n", statusText_);
        std::fflush(out_);
    }
    return 0;
}

int ConsoleUI::AddDetailLine(const char* text, int) {
    if (quiet_ || !text) return 0;
    std::fprintf(out_, "%s\n", text);
    std::fflush(out_);
    return 0;
}

// Unlike AddDetailLine, this prints in quiet mode too.
int ConsoleUI::AddWarningLine(const char* text) {
    if (!text) return 0;
    std::fprintf(out_, "%s\n", text);
    std::fflush(out_);
    return 0;
}

// Kind 0 offers OK and Cancel, kind 1 only shows the text, kind 2 offers yes and no. For the two
// questions, 1 means that the first choice was taken; quiet mode returns 1 without asking.
int ConsoleUI::ShowMessageBox(const char* text, int kind) {
    if (quiet_) return 1;
    std::fputs("\n", out_);
    std::fflush(out_);
    if (kind < 0 || kind > 2) return 1;
    if (!input_) return 0;
    if (kind == 1) {
        input_->ShowMessageAndWait(text);
        return 0;
    }
    const int answer =
        kind == 0 ? input_->AskTwoWay(text, 0, "OK", "Cancel", 1, 1) : input_->AskTwoWay(text, 0, "yes", "no", 0, 0);
    // Once input has ended, nobody agreed to anything.
    if (input_->InputEnded()) return 0;
    return answer == 0 ? 1 : 0;
}

int ConsoleUI::BeginProgressPhase() {
    progressLine_ = true;
    return 0;
}

int ConsoleUI::EndProgressPhase() {
    EraseProgressLine();
    return 0;
}

// Asks the page's fields in order until one leaves the run cancelled. Answers stored before that
// stay in their variables.
int ConsoleUI::AskFields(int d, int sub) {
    if (!input_ || !engine_) return -1;
    const int count = engine_->GetFieldCount(d, sub);
    for (int i = 0; i < count && !engine_->IsCancelled(); ++i) {
        const FieldDesc* field = engine_->GetField(d, i, sub);
        if (!field) continue;
        const std::unique_ptr<ConsoleInterface::ConsoleField> prompt = MakeFieldPrompt(field->type);
        if (!prompt || prompt->Run(field, input_.get(), engine_) == 0) continue;
        if (!cancelledUnanswered_) {
            const char* run = uninstall_ ? "uninstallation" : "installation";
            // Asked before InputEnded, so that a refused answer is named as the cause and not a
            // missing default.
            if (input_->EndedAfterRefusal())
                std::fprintf(out_, "Input has ended after a refused answer: the %s is cancelled.\n", run);
            else if (input_->InputEnded())
                std::fprintf(out_, "Input has ended and the question has no usable default: the %s is cancelled.\n",
                             run);
            else
                std::fprintf(out_, "The question has no usable answer: the %s is cancelled.\n", run);
            std::fflush(out_);
            // Set before Cancel receives this object, so ConfirmCancel answers 1 from here on. It
            // also keeps the message from being printed a second time.
            cancelledUnanswered_ = true;
        }
        engine_->Cancel(this);
    }
    return 0;
}
