/*
 * Drives the console front end without a terminal: text goes to memory streams, the console size
 * comes from an injected function, and answers come from a scripted provider or from the real
 * ones. The main fixture joins a ConsoleUI to a work-recording engine and a payload held in
 * memory; tests add pages to the engine, show or walk them, and check the printed text and the
 * provider calls. What has been shown is remembered outside any one ConsoleUI and the console size
 * sits in globals, so the fixture resets both. Tests that need a fresh engine for each case build
 * their own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/console/memory_streams.h"
#include "tests/support/dialog_records.h"
#include "tests/support/memory_payload.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"
#include "tests/support/work_recording_installer.h"
#include "ui/console/console_ui.h"
#include "ui/console/input_provider.h"

namespace console_ui_test {
namespace {

using Lines = std::vector<std::string>;

// A provider that notes every call, one line each, and answers from a queue
// (the default once the queue is empty).
class ScriptedProvider : public InputProvider {
public:
    // One entry for each question, wait or finish, in call order. Init, InputEnded and Interactive
    // leave no entry.
    Lines calls;
    std::deque<int> answers;
    // Tests set this and the next flag directly. The queue does not look at ended, so questions
    // are still noted and answered after it is set.
    bool ended = false;
    bool interactive = true;

    int Init() override { return 1; }
    // Text questions take the default whatever the queue holds, so a queued number waits for the
    // next two-way or menu question.
    int AskText(const char* prompt, char* buffer, int size, const char* defaultText, const char*, int) override {
        calls.push_back(std::string("AskText ") + prompt);
        KUtils::copyText(buffer, defaultText, size);
        return 1;
    }
    int AskTwoWay(const char* prompt, int defaultChoice, const char* first, const char* second, int caseSensitive,
                  int prefix) override {
        // The two digits at the end are caseSensitive and prefix as passed: a check box leaves 01,
        // an OK/Cancel box 11 and a yes/no box 00.
        calls.push_back(std::string("AskTwoWay ") + prompt + " " + first + "/" + second + " " +
                        std::to_string(caseSensitive) + std::to_string(prefix));
        return next(defaultChoice);
    }
    // The options and their flags are not noted, so a test of a menu's wording needs the real User
    // provider.
    int AskMenu(const char* title, int defaultIndex, const KUtils::TextList&, const uint8_t*) override {
        calls.push_back(std::string("AskMenu ") + title);
        return next(defaultIndex);
    }
    int ShowMessageAndWait(const char* text) override {
        calls.push_back(std::string("ShowMessageAndWait ") + text);
        return 0;
    }
    int PromptAndWaitEnter(const char* text) override {
        calls.push_back(std::string("Wait ") + text);
        return 0;
    }
    int Finish(int error) override {
        calls.push_back("Finish " + std::to_string(error));
        return 1;
    }
    bool InputEnded() const override { return ended; }
    bool Interactive() const override { return interactive; }

    // Matches whole entries, so part of a call's text counts as 0.
    size_t count(const std::string& call) const {
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
    }

private:
    // Taking an answer removes it, so queued answers go to the questions in the order they are
    // asked. An empty queue gives the default the caller offered.
    int next(int fallback) {
        if (answers.empty()) return fallback;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

// These are globals because the size function is handed nothing but its two results. The fixture's
// constructor puts both back, so a change made by one test does not reach the next.
int consoleRows = 24;
bool consoleKnown = true;
// With 24 rows a page is 22 lines. For an unknown console it gives 0 and leaves both results
// unwritten.
int InjectedConsoleSize(int* columns, int* rows) {
    if (!consoleKnown) return 0;
    *columns = 80;
    *rows = consoleRows;
    return 1;
}

// The word Wait and its blank come from ScriptedProvider; the prompt itself begins with the line
// feed.
const std::string kNextPage = "Wait \nPress ENTER for the next page...";
const std::string kContinue = "Wait Press Enter to continue...";

// The strings go to ElementDesc in another order than they come in: condition, details, then text.
ElementDesc MakeElement(int type, const char* text, const char* details = "", const char* condition = "") {
    return ElementDesc("", type, 0, 0, 0, 0, condition, details, text, 0, 0, -1, -1);
}

// The label is fixed, so the notes of different fields are told apart by the kind of question,
// such as AskTwoWay Choose and AskMenu Choose.
FieldDesc MakeVariableField(const char* variable, int type, const char* content = "") {
    return FieldDesc("Choose", variable, type, 0, 0, content, "", 0, 0, "", "", "", 0, 0, -1, -1, -1, -1, -1, -1, -1);
}

// A shorter result is the beginning of a longer one, so cutting NumberedLines(44) at the length of
// NumberedLines(22) leaves exactly the second page.
std::string NumberedLines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
}

const char* const kDescription =
    "<OrvikGroupInstallation><ProductDesc><Fullname>Fixture Product</Fullname></ProductDesc>"
    "</OrvikGroupInstallation>";

// A page element naming a payload file (or, for a text element, its text),
// and what the console shows of it.
struct PaneCase {
    const char* name;
    int type;
    const char* details;
    // A std::string, so that bytes with a NUL among them can be given with their length.
    std::string bytes;
    const char* shown;
};

// A console front end over a hand-made engine, printing into memory, with
// an 80x24 console, on a platform root of its own.
class ConsoleFrontEnd : public TempPlatformRoot {
protected:
    // ui is built from streams.out, so streams must stay declared before it. The engine, log and
    // payload are declared after ui and are joined to it in the body, once they exist. The shown
    // count outlives a ConsoleUI, so it is cleared lest a page shown by an earlier test resume
    // part way.
    explicit ConsoleFrontEnd(int quiet = 0, int uninstall = 0)
        : ui(uninstall, 0, quiet, streams.out, InjectedConsoleSize) {
        consoleRows = 24;
        consoleKnown = true;
        ConsoleUI::ForgetShownElements();
        ui.SetEngine(&engine);
        // ui owns the provider from here on. The raw pointer stays good for queuing answers and
        // reading calls as long as ui keeps that provider.
        ui.SetProvider(std::unique_ptr<InputProvider>(provider));
        engine.SetLog(&log);
        engine.SetPayloadSource(&payload);
        engine.description().parse(kDescription);
    }

    // Appends a dialog; its index.
    int addDialog(DialogDesc page) {
        engine.dialogs().append(page);
        return engine.dialogs().getCount() - 1;
    }

    // What a quiet automatic install of the engine's pages prints, from the
    // first page to its end; result is what the walk gave.
    std::string quietAutomaticRun(int& result) {
        // The run has a stream and a console of its own, so the fixture's ui and its scripted
        // provider take no part in it.
        MemoryStreams output;
        ConsoleUI console(0, 0, 1, output.out, InjectedConsoleSize);
        console.SetEngine(&engine);
        int automatic = 0;
        EXPECT_EQ(console.SetInput("autoInstall", &automatic), 0);
        // Puts the walk on the first page before Run takes it from there.
        engine.setCurrentPage(0, -1);
        result = console.Run();
        // End comes before the output is read, since the closing lines are part of what the
        // callers compare.
        console.End();
        return output.output();
    }

    // What showing a page of the case's element prints.
    std::string showElement(const PaneCase& c) {
        ConsoleUI::ForgetShownElements();
        // The name serves twice, as the payload key here and as the element's text below. For a
        // kElementText case the payload entry is simply not what gets printed.
        payload.files[c.name] = c.bytes;
        DialogDesc page = Page(c.name);
        page.elements.append(MakeElement(c.type, c.name, c.details));
        const int d = addDialog(page);
        // The stream keeps growing from case to case, so what was there before this page is cut
        // off by its length.
        const size_t before = streams.output().size();
        ui.ShowDialog(d, -1);
        return streams.output().substr(before);
    }

    MemoryStreams streams;
    ScriptedProvider* provider = new ScriptedProvider();
    ConsoleUI ui;
    LogCapture log;
    MemoryPayload payload;
    WorkRecordingInstaller engine;
};

class QuietConsoleFrontEnd : public ConsoleFrontEnd {
protected:
    // The 1 is quiet; uninstall stays 0.
    QuietConsoleFrontEnd() : ConsoleFrontEnd(1) {}
};

class UninstallConsoleFrontEnd : public ConsoleFrontEnd {
protected:
    // The order is quiet, then uninstall, so this one prints as usual but as an uninstaller.
    UninstallConsoleFrontEnd() : ConsoleFrontEnd(0, 1) {}
};

// The blanks make up the width: 7 after installer here and 5 after uninstaller in the other
// banner, so both lines are 31 characters long.
const char* const kBanner =
    "*******************************\n* Orvik Group installer       *\n*******************************\n";

TEST_F(ConsoleFrontEnd, BannerOpensTheFirstDialogOnly) {
    DialogDesc welcome = Page("Welcome");
    welcome.elements.append(MakeElement(kElementText, "Hello"));
    addDialog(welcome);
    // The second dialog is a copy of the first, so the banner is the one thing that can differ
    // between their outputs.
    addDialog(welcome);
    ui.EnterDialog(0);
    ui.EnterDialog(1);
    EXPECT_EQ(streams.output(), std::string(kBanner) + "Hello\nHello\n");
}

TEST_F(UninstallConsoleFrontEnd, BannerNamesTheUninstaller) {
    addDialog(Page("Welcome"));
    ui.EnterDialog(0);
    EXPECT_EQ(streams.output(),
              "*******************************\n* Orvik Group uninstaller     *\n*******************************\n");
}

TEST_F(QuietConsoleFrontEnd, OnlyDialogsWithADialogConditionPrint) {
    const bool holds = true;
    DialogDesc plain = Page("Welcome");
    plain.elements.append(MakeElement(kElementText, "Hidden"));
    plain.elements.append(MakeElement(kElementRichEditText, "licence.rtf"));
    plain.fields.append(MakeVariableField("EXTRA", kFieldCheckBox));
    DialogDesc guarded = Page("RunningApps");
    guarded.elements.append(MakeElement(kElementText, "Please close:"));
    // The guard holds, and having it is what lets this page print: the plain page also has a text
    // element, and quiet mode keeps that one silent.
    guarded.dlgCondition.attach(new SwitchCondition(holds));
    addDialog(plain);
    addDialog(guarded);
    payload.files["licence.rtf"] = "{\\rtf1 Terms}";

    ui.EnterDialog(0);
    ui.EnterDialog(1);
    // No banner; the fields of the silent dialog are still asked.
    EXPECT_EQ(streams.output(), "Please close:\n");
    EXPECT_EQ(provider->calls, Lines{"AskTwoWay Choose no/yes 01"});
    // A quiet yes/no box is agreed to without asking: it gives 1 while the provider's call count
    // stays at 1.
    EXPECT_EQ(ui.ShowMessageBox("Overwrite?", 2), 1);
    ui.SetStatusText("Copying");
    ui.AddDetailLine("file.txt", 1);
    EXPECT_EQ(provider->calls.size(), 1u);
    EXPECT_EQ(streams.output(), "Please close:\n");
}

TEST_F(ConsoleFrontEnd, PagesStopEveryConsoleHeightLessTwoLines) {
    const std::string after = "\n\n\n";
    const std::string page = NumberedLines(22);
    const std::string twoPages = NumberedLines(44);
    struct Case {
        const char* what;
        std::string text;
        size_t stops;
        std::string output;
    };
    const Case cases[] = {
        {"two whole pages", twoPages, 2, page + after + twoPages.substr(page.size()) + after},
        {"a page and a line", NumberedLines(23), 2, page + after + "line 23\n" + after},
        {"an empty text", "", 0, ""},
        {"a short text without a final line end", "one\ntwo", 1, "one\ntwo" + after},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryStreams output;
        auto* scripted = new ScriptedProvider();
        ConsoleUI console(0, 0, 0, output.out, InjectedConsoleSize);
        console.SetProvider(std::unique_ptr<InputProvider>(scripted));
        console.PrintPaged(c.text.c_str());
        // The expected list is c.stops copies of the prompt, so 0 stands for no call at all.
        EXPECT_EQ(scripted->calls, Lines(c.stops, kNextPage));
        EXPECT_EQ(output.output(), c.output);
    }
}

TEST_F(ConsoleFrontEnd, PagingStopsWhenTheConsoleGoesAway) {
    const std::string text = NumberedLines(30);
    MemoryStreams output;
    auto* scripted = new ScriptedProvider();
    ConsoleUI console(0, 0, 0, output.out, [](int* columns, int* rows) {
        // The console is there for the first reading only.
        static int readings = 0;
        // The counter is static because the function captures nothing and must still remember the
        // earlier reading.
        if (++readings > 1) return 0;
        *columns = 80;
        *rows = 24;
        return 1;
    });
    console.SetProvider(std::unique_ptr<InputProvider>(scripted));
    console.PrintPaged(text.c_str());
    // The first reading gives a page of 22 lines and a stop. The size is then read again, and as
    // that fails the other 8 lines come out in one go, with no closing prompt.
    EXPECT_EQ(scripted->calls, Lines{kNextPage});
    EXPECT_EQ(output.output(), NumberedLines(22) + "\n\n\n" + text.substr(NumberedLines(22).size()));
}

TEST_F(ConsoleFrontEnd, WithoutAConsoleTextsAreNotPaged) {
    consoleKnown = false;
    const std::string text = NumberedLines(50);
    // At 24 rows these 50 lines would make three pages. With no size to go by they are printed
    // whole, and there is no wait at the end either.
    ui.PrintPaged(text.c_str());
    EXPECT_TRUE(provider->calls.empty());
    EXPECT_EQ(streams.output(), text);
}

TEST_F(QuietConsoleFrontEnd, QuietTextsAreNotPagedButGetTheClosingPrompt) {
    // One line more than a page, which would stop twice if paged. Quiet mode leaves a single
    // prompt, after the last line.
    const std::string text = NumberedLines(23);
    ui.PrintPaged(text.c_str());
    EXPECT_EQ(provider->calls, Lines{kNextPage});
    EXPECT_EQ(streams.output(), text + "\n\n\n");
}

TEST_F(ConsoleFrontEnd, ShowingAPageAgainResumesAtTheShownCount) {
    DialogDesc page = Page("Options");
    // The false condition makes the count of shown elements differ from their positions. After the
    // first call the count is 2 although three elements were passed, and resuming at index 2
    // prints Third once more.
    page.elements.append(MakeElement(kElementText, "First", "", "'1'=='2'"));
    page.elements.append(MakeElement(kElementText, "Second"));
    page.elements.append(MakeElement(kElementText, "Third"));
    page.fields.append(MakeVariableField("EXTRA", kFieldCheckBox));
    addDialog(Page("Welcome"));
    const int d = addDialog(page);
    ui.ShowDialog(d, -1);
    ui.ShowDialog(d, -1);
    // The hidden first element was not counted, so the second call starts
    // at the third.
    EXPECT_EQ(streams.output(), "Second\nThird\nThird\n");
    // Fields are not part of that count: both calls ask the check box.
    EXPECT_EQ(provider->count("AskTwoWay Choose no/yes 01"), 2u);
    // Another page starts from its beginning.
    ui.ShowDialog(0, -1);
    ui.ShowDialog(d, -1);
    EXPECT_EQ(streams.output(), "Second\nThird\nThird\nSecond\nThird\n");
}

TEST_F(ConsoleFrontEnd, DocumentsArePrintedAfterAPrompt) {
    DialogDesc page = Page("Licence");
    page.elements.append(MakeElement(kElementRichEditText, "licence.rtf"));
    page.elements.append(MakeElement(kElementRichEditText, "missing.rtf"));
    page.elements.append(MakeElement(kElementRichEditText, "broken.rtf"));
    page.elements.append(MakeElement(kElementPlainEditText, "notes.md", "orvikmarkdown"));
    page.elements.append(MakeElement(kElementPlainEditText, "unpaired.md", "OrvikMarkdown"));
    // This file has no details, so its stars are printed as they stand, while those in terms.md
    // are read as markdown and dropped.
    page.elements.append(MakeElement(kElementPlainEditText, "readme.txt"));
    page.elements.append(MakeElement(kElementRichEditText, "terms.md", "OrvikMarkdown"));
    page.elements.append(MakeElement(kElementText, "End"));
    payload.files["licence.rtf"] = "{\\rtf1\\ansi {\\fonttbl{\\f0 Arial;}}Licence terms\\par}";
    payload.files["broken.rtf"] = "{\\rtf1 Unbalanced";
    payload.files["notes.md"] = "# Notes\n\n- one\n- two\n";
    payload.files["unpaired.md"] = "**Note that this stays\n";
    payload.files["readme.txt"] = "  Plain *text*\n";
    payload.files["terms.md"] = "## Terms\n\nUse it **freely**.\n";
    const int d = addDialog(page);
    ui.ShowDialog(d, -1);
    // Only texts that can be shown are waited for.
    EXPECT_EQ(provider->count(kContinue), 5u);
    const std::string output = streams.output();
    // Texts are looked for rather than compared whole, because paging puts its own line ends
    // between them.
    EXPECT_NE(output.find("Licence terms"), std::string::npos) << output;
    EXPECT_EQ(output.find("Unbalanced"), std::string::npos);
    EXPECT_NE(output.find("The text \"missing.rtf\" cannot be shown: the setup holds no file of that name.\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("The text \"broken.rtf\" cannot be shown: its RTF is cut off or its braces do not pair.\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("Notes"), std::string::npos);
    EXPECT_NE(output.find("- one\n"), std::string::npos);
    EXPECT_NE(output.find("Note that this stays"), std::string::npos);
    EXPECT_NE(output.find("  Plain *text*\n"), std::string::npos);
    // A rich pane of markdown reads as markdown, not as RTF.
    EXPECT_NE(output.find("Terms\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Use it freely."), std::string::npos) << output;
    EXPECT_NE(output.find("End\n"), std::string::npos);
    // All eight were counted: showing the page again prints nothing.
    ui.ShowDialog(d, -1);
    EXPECT_EQ(streams.output(), output);
}

// Files as licences come: what the console shows of each, or why it cannot.
TEST_F(ConsoleFrontEnd, PaneFilesAreReadByTheirBytes) {
    // Writes the byte order mark, then the two bytes of each unit in the same order: U+00E9
    // becomes E9 00 or 00 E9. Units are not checked, so half of a surrogate pair can be written on
    // purpose.
    const auto utf16 = [](const std::u16string& text, bool bigEndian) {
        std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (const char16_t unit : text) {
            const char high = static_cast<char>(unit >> 8);
            const char low = static_cast<char>(unit & 0xFF);
            bytes += bigEndian ? std::string{high, low} : std::string{low, high};
        }
        return bytes;
    };
    // In halves.txt two lone surrogates and a last byte that makes no whole unit each become
    // U+FFFD. In binary.rtf the two bytes of \bin2 are the NUL and the first closing brace, so the
    // second brace closes the picture group and b is ordinary text again. The lengths 23 and 25
    // count the NUL inside each literal.
    const PaneCase cases[] = {
        {"utf16.md", kElementPlainEditText, "OrvikMarkdown",
         utf16(u"# Licence\r\n\r\nCaf\u00e9 \U0001F60A terms\r\n", false), "Licence\n\n\nCaf\u00e9 \U0001F60A terms\n"},
        {"utf16be.txt", kElementPlainEditText, "", utf16(u"Big \u00e9nd\n", true), "Big \u00e9nd\n"},
        {"halves.txt", kElementPlainEditText, "",
         utf16(u"a\xD800"
               u"b\xDC00",
               false) +
             "c",
         "a\uFFFDb\uFFFD\uFFFD"},
        {"bom.md", kElementPlainEditText, "OrvikMarkdown", "\xEF\xBB\xBF# Title\n", "Title\n\n\n"},
        {"nul.md", kElementPlainEditText, "OrvikMarkdown", std::string("First part\0second part\n", 23),
         "First part second part\n"},
        {"controls.txt", kElementPlainEditText, "", "a\x1b[2Jb\x07\tc\n", "a [2Jb \tc\n"},
        {"empty.txt", kElementPlainEditText, "", "", "The text \"empty.txt\" cannot be shown: the file is empty.\n"},
        {"blank.md", kElementRichEditText, "OrvikMarkdown", "  \n\n\t\n",
         "The text \"blank.md\" cannot be shown: it holds no text to show.\n"},
        {"tables.rtf", kElementRichEditText, "", "{\\rtf1{\\info{\\title Terms}}}",
         "The text \"tables.rtf\" cannot be shown: it holds no text to show.\n"},
        {"binary.rtf", kElementRichEditText, "", std::string("{\\rtf1 a{\\pict\\bin2 \0}}b}", 25), "ab\n"},
    };
    for (const PaneCase& c : cases) {
        const std::string shown = showElement(c);
        EXPECT_NE(shown.find(c.shown), std::string::npos) << c.name << ": " << shown;
    }
}

// No text from a pane or the description reaches the terminal with a
// control character but tab and line feed, whichever reader it went through.
TEST_F(ConsoleFrontEnd, PrintsNoControlCharacters) {
    // A hex escape takes in each hex digit that follows, so literals are split after \x9B to keep
    // the 2 of 2J out of it. In bytes.txt the first C2 lacks its second byte and gives U+FFFD, C2
    // 9B is a control and becomes a blank, and E2 9B is cut short by z, giving one U+FFFD for each
    // byte. Controls written as RTF escapes are dropped instead of blanked, so c1.rtf shows a2Jb.
    const PaneCase cases[] = {
        {"c1.md", kElementPlainEditText, "OrvikMarkdown",
         "# T\xC2\x80itle\n\nA\xC2\x9B"
         "2J b\xC2\x9F\tc\n",
         "T itle\n\n\nA 2J b \tc\n"},
        {"c1.txt", kElementPlainEditText, "",
         "a\xC2\x80\xC2\x9B"
         "2J\xC2\x9F\tb\n",
         "a  2J \tb\n"},
        {"c1.rtf", kElementRichEditText, "", "{\\rtf1 a\\u128?\\u155?2J\\u159?b}", "a2Jb\n"},
        {"c1utf8.rtf", kElementRichEditText, "",
         "{\\rtf1 \xC3\xA9\xC2\x9B"
         "2J}",
         "\u00e92J\n"},
        {"Welcome\xC2\x9B"
         "2J\x1B[1m",
         kElementText, "", "", "Welcome 2J [1m\n"},
        {"only.txt", kElementPlainEditText, "", "\xC2\x9B\xC2\x9B\x1B\n",
         "The text \"only.txt\" cannot be shown: it holds no text to show.\n"},
        // A carriage return ends a line rather than going back over it.
        {"cr.txt", kElementPlainEditText, "", "accept\rreject\r\nend\n", "accept\nreject\nend\n"},
        // What is no UTF-8 is no command to a terminal either.
        {"bytes.txt", kElementPlainEditText, "",
         "x\xC2\xC2\x9By\xE2\x9B"
         "z\xC0\x9B\n",
         "x\uFFFD y\uFFFD\uFFFDz\uFFFD\uFFFD\n"},
    };
    // Unpaged, the output is the text alone.
    consoleKnown = false;
    // Equality, not a search as in the test before, so a stray character anywhere in the output
    // fails the case.
    for (const PaneCase& c : cases) EXPECT_EQ(showElement(c), c.shown) << c.name;

    // Every other way to the terminal, whatever the text's source: an
    // action's log line, an error, a product's name in a message, an answer.
    struct Hostile {
        std::string text;
        std::string shown;
        const char* holds;  // as a folder's refusal names it
    };
    // One text for each form the control can take: the ESC byte, U+009B as UTF-8, and a bare 9B
    // byte that is no UTF-8. The first two print as a blank and the last as U+FFFD.
    const Hostile hostiles[] = {{"Kavo\x1B[2J", "Kavo [2J", "0x1B"},
                                {"Kavo\xC2\x9B"
                                 "2J",
                                 "Kavo 2J", "U+009B"},
                                {"Kavo\x9B"
                                 "2J",
                                 "Kavo\uFFFD2J", "0x9B"}};
    // The returned console owns the provider. Each caller declares its streams first, so they
    // outlive the console that writes to them, also where it is a temporary.
    const auto console = [](MemoryStreams& io, int quiet, InputProvider* provider) {
        auto made = std::make_unique<ConsoleUI>(0, 0, quiet, io.out, InjectedConsoleSize);
        made->SetProvider(std::unique_ptr<InputProvider>(provider));
        return made;
    };
    // Makes the install fail and puts the text into the engine's error list, which is where the
    // summary takes its lines from.
    const auto failedRun = [&](const std::string& text) {
        WorkRecordingInstaller failing;
        failing.SetLog(&log);
        failing.description().parse(kDescription);
        failing.results["Install"] = -1;
        failing.GetErrorList()->Add("FAILED to Create C:\\" + text);
        failing.dialogs().append(Page("CopyProgress", kDialogAutoNext));
        failing.dialogs().append(Page("Finish", kDialogFinish));
        failing.setCurrentPage(0, -1);
        MemoryStreams io;
        auto quiet = console(io, 1, new Automated(nullptr, 0, io.out));
        quiet->SetEngine(&failing);
        quiet->Run();
        quiet->End();
        return io.output();
    };
    // Types the text as the only answer. It is refused, the question comes again and input is
    // over, so the run is cancelled rather than given the default C:\App.
    const auto folderAnswer = [&](const std::string& text) {
        WorkRecordingInstaller asking;
        asking.SetLog(&log);
        asking.description().parse(kDescription);
        DialogDesc page = Page("Folder");
        page.fields.append(MakeVariableField("INSTALLDIR", kFieldDirectory));
        asking.dialogs().append(page);
        asking.DefineVariable("INSTALLDIR", "C:\\App");
        MemoryStreams io("C:\\" + text + "\n");
        auto asks = console(io, 0, new User(0, io.in, io.out));
        asks->SetEngine(&asking);
        asks->AskFields(0, -1);
        return io.output();
    };
    // expected takes the whole Hostile, because the folder route does not repeat the text: it
    // names the control through holds.
    const struct {
        const char* route;
        std::function<std::string(const std::string&)> print;
        std::function<std::string(const Hostile&)> expected;
    } routes[] = {
        {"status",
         [&](const std::string& text) {
             MemoryStreams io;
             console(io, 0, new ScriptedProvider())->SetStatusText(text.c_str());
             return io.output();
         },
         [](const Hostile& h) { return h.shown + "\n"; }},
        {"detail",
         [&](const std::string& text) {
             MemoryStreams io;
             console(io, 0, new ScriptedProvider())->AddDetailLine(("Create C:\\" + text).c_str(), 1);
             return io.output();
         },
         [](const Hostile& h) { return "Create C:\\" + h.shown + "\n"; }},
        {"summary", failedRun,
         [](const Hostile& h) {
             return "Installation errors summary:\nFAILED to Create C:\\" + h.shown +
                    "\nThe automatic installer has encountered an ERROR!\n";
         }},
        {"message box",
         [&](const std::string& text) {
             MemoryStreams io("\n");
             console(io, 0, new User(0, io.in, io.out))->ShowMessageBox(text.c_str(), 1);
             return io.output();
         },
         [](const Hostile& h) { return "\n" + h.shown + "\nPress Enter to continue..."; }},
        {"folder answer", folderAnswer,
         [](const Hostile& h) {
             return "Choose [C:\\App]:A folder cannot hold a tab, a line break or another control character (the "
                    "answer holds " +
                    std::string(h.holds) +
                    ").\nChoose [C:\\App]:\nInput has ended after a refused answer: the installation is "
                    "cancelled.\n";
         }},
    };
    for (const auto& route : routes) {
        for (const Hostile& h : hostiles) EXPECT_EQ(route.print(h.text), route.expected(h)) << route.route;
    }
}

// A person is never asked to accept a text that was not shown; an
// unattended run answers by its command as before, and a page that asks
// nothing about the text can be passed.
TEST_F(ConsoleFrontEnd, APageAskingAboutATextThatCannotBeShownIsHeld) {
    struct Case {
        bool interactive;
        bool asks;
        bool held;
    };
    // A hold takes both a person and a question. The unattended run is asked its check box once
    // although the text is missing, and the page without fields is not held.
    const Case cases[] = {{true, true, true}, {false, true, false}, {true, false, false}};
    for (const Case& c : cases) {
        ConsoleUI::ForgetShownElements();
        provider->interactive = c.interactive;
        // Cleared so that the count below belongs to this case alone.
        provider->calls.clear();
        DialogDesc page = Page("Licence");
        page.elements.append(MakeElement(kElementRichEditText, "missing.rtf"));
        if (c.asks) page.fields.append(MakeVariableField("ACCEPT", kFieldCheckBox));
        const int d = addDialog(page);
        // Goes through the engine rather than through ui.ShowDialog, so that the page becomes the
        // engine's current one and GetPageHold can be asked about it.
        engine.SetDialog(d, &ui);
        const std::string where = std::to_string(c.interactive) + std::to_string(c.asks);
        EXPECT_NE(streams.output().find("The text \"missing.rtf\" cannot be shown"), std::string::npos) << where;
        EXPECT_EQ(provider->count("AskTwoWay Choose no/yes 01"), c.asks && !c.held ? 1u : 0u) << where;
        EXPECT_EQ(std::string(engine.GetPageHold()).empty(), !c.held) << where;
        if (c.held) {
            EXPECT_EQ(engine.GetPageHold(),
                      std::string("the page \"Licence\" asks about a text that cannot be shown, and cannot be passed"));
            // The hold stops the way forward and not just the question: Next gives -1 and the
            // current dialog is still this one.
            EXPECT_EQ(engine.Next(&ui, 1), -1);
            EXPECT_EQ(engine.GetCurrentDialog(), d);
        }
    }
}

TEST_F(ConsoleFrontEnd, StatusTextsWaitForTheProgressPhaseToEnd) {
    ui.SetStatusText("Copying files\n");
    ui.BeginProgressPhase();
    // A text given during the phase is dropped, not kept for later: it is nowhere in the expected
    // output.
    ui.SetStatusText("Withheld");
    ui.SetSecondProgress(40);
    ui.SetProgress(50);
    ui.EndProgressPhase();
    // Of these 400 characters 303 are printed, followed by a line end. The first text brought its
    // own line feed and got no second one.
    ui.SetStatusText(std::string(400, 's').c_str());
    const std::string erase = "\r" + std::string(78, ' ') + "\r\n";
    EXPECT_EQ(streams.output(), "Copying files\n" + erase + std::string(303, 's') + "\n");
}

TEST_F(ConsoleFrontEnd, EraseProgressLineWritesItsBytes) {
    ui.BeginProgressPhase();
    ui.EraseProgressLine();
    // EndProgressPhase has not been called: once the progress line is erased, a status text is
    // printed again.
    ui.SetStatusText("Shown");
    EXPECT_EQ(streams.output(), "\r" + std::string(78, ' ') + "\r\nShown\n");
}

TEST_F(ConsoleFrontEnd, DetailLinesArePrintedLineByLine) {
    ui.AddDetailLine("C:\\app\\tool.exe", 0);
    // A null line prints nothing, not even a line end.
    ui.AddDetailLine(nullptr, 1);
    EXPECT_EQ(streams.output(), "C:\\app\\tool.exe\n");
}

TEST_F(ConsoleFrontEnd, MessageBoxesAnswerWithTheProvidersAnswers) {
    // Answer 0 picks the first word, and the box turns it into 1 for agreed; answer 1 becomes 0. A
    // box of type 1 only waits and gives 0, and type 7 gives 1 without a call to the provider.
    provider->answers = {0, 1, 0, 1};
    EXPECT_EQ(ui.ShowMessageBox("Retry?", 0), 1);
    EXPECT_EQ(ui.ShowMessageBox("Retry?", 0), 0);
    EXPECT_EQ(ui.ShowMessageBox("Overwrite?", 2), 1);
    EXPECT_EQ(ui.ShowMessageBox("Overwrite?", 2), 0);
    EXPECT_EQ(ui.ShowMessageBox("Done", 1), 0);
    EXPECT_EQ(ui.ShowMessageBox("Odd", 7), 1);
    EXPECT_EQ(provider->calls,
              (Lines{"AskTwoWay Retry? OK/Cancel 11", "AskTwoWay Retry? OK/Cancel 11", "AskTwoWay Overwrite? yes/no 00",
                     "AskTwoWay Overwrite? yes/no 00", "ShowMessageAndWait Done"}));
    // One line feed for each of the six boxes, including the one of type 7.
    EXPECT_EQ(streams.output(), "\n\n\n\n\n\n");
    // Once input has ended nothing is agreed to, and a cancel is confirmed.
    EXPECT_EQ(ui.ConfirmCancel(), 0);
    provider->ended = true;
    EXPECT_EQ(ui.ShowMessageBox("Retry?", 0), 0);
    EXPECT_EQ(ui.ShowMessageBox("Overwrite?", 2), 0);
    EXPECT_EQ(ui.ConfirmCancel(), 1);
}

TEST_F(ConsoleFrontEnd, AskFieldsAsksTheConsoleFieldsOnly) {
    DialogDesc page = Page("Options");
    page.fields.append(MakeVariableField("INSTALLDIR", kFieldDirectory));
    // An install parameter is passed over: it leaves no call, and its value is kept.
    page.fields.append(MakeVariableField("PARAM", kFieldInstallParameter));
    page.fields.append(MakeVariableField("EXTRA", kFieldCheckBox));
    page.fields.append(MakeVariableField("KIND", kFieldRadioButtons, "a;b"));
    const int d = addDialog(page);
    engine.DefineVariable("INSTALLDIR", "C:\\Program Files\\App");
    engine.DefineVariable("PARAM", "kept");
    EXPECT_EQ(ui.AskDialogFields(d), 0);
    EXPECT_EQ(provider->calls, (Lines{"AskText Choose", "AskTwoWay Choose no/yes 01", "AskMenu Choose"}));
    EXPECT_EQ(engine.value("PARAM"), "kept");

    // This console is given neither a provider nor an input text. With nothing to ask through,
    // AskFields gives -1 where the fixture's console gave 0.
    ConsoleUI withoutProvider(0, 0, 0, streams.out, InjectedConsoleSize);
    withoutProvider.SetEngine(&engine);
    EXPECT_EQ(withoutProvider.AskFields(d, -1), -1);
}

TEST_F(ConsoleFrontEnd, EndOfInputAtAQuestionWithoutADefaultCancelsOnce) {
    DialogDesc page = Page("Options");
    page.fields.append(MakeVariableField("EXTRA", kFieldCheckBox));
    page.fields.append(MakeVariableField("KIND", kFieldRadioButtons, "a;b"));
    const int d = addDialog(page);
    // A check box takes 0 or 1 as its default and a;b has the indexes 0 and 1, so neither 2 nor 9
    // leaves a default to fall back on.
    engine.DefineVariable("EXTRA", "2");
    engine.DefineVariable("KIND", "9");
    provider->ended = true;
    ui.AskFields(d, -1);
    // The repeated call finds the run already cancelled, so it neither asks again nor prints the
    // message a second time.
    ui.AskFields(d, -1);
    EXPECT_EQ(streams.output(),
              "Input has ended and the question has no usable default: the installation is cancelled.\n");
    EXPECT_TRUE(engine.IsCancelled());
    EXPECT_TRUE(ui.CancelledUnanswered());
    // The run stops at the first unanswered question.
    EXPECT_EQ(provider->calls, Lines{"AskTwoWay Choose no/yes 01"});
    EXPECT_EQ(engine.value("EXTRA"), "2");
    EXPECT_EQ(engine.value("KIND"), "9");
}

TEST_F(UninstallConsoleFrontEnd, EndOfInputNamesTheUninstallation) {
    DialogDesc page = Page("Options");
    // EXTRA is not defined in this test, which leaves the check box without a default just as the
    // value 2 does.
    page.fields.append(MakeVariableField("EXTRA", kFieldCheckBox));
    const int d = addDialog(page);
    provider->ended = true;
    ui.AskFields(d, -1);
    EXPECT_EQ(streams.output(),
              "Input has ended and the question has no usable default: the uninstallation is cancelled.\n");
}

// Each question the console asks again after refusing its answer: input
// that ends there cancels the run rather than take the default, which is
// what ends it without a refusal.
class FieldsAtTheEndOfInput : public TempPlatformRoot {};

TEST_F(FieldsAtTheEndOfInput, CancelOnlyAfterARefusedAnswer) {
    const std::string cancelled = "\nInput has ended after a refused answer: the installation is cancelled.\n";
    const std::string menu = "Choose\n  1) a\n  2) b\nEnter your choice [1-2, default is 1]: ";
    struct Case {
        const char* what;
        int type;
        const char* value;
        std::string input;
        std::string ending;  // of the output
        bool cancels;
    };
    // The NUL row gives its length, 7, because the literal would otherwise end after C:\A. The
    // rows with empty input are the counterparts: the same fields and values, but with no answer
    // refused before input ends.
    const Case cases[] = {
        {"folder refused by the engine", kFieldDirectory, "C:\\App", "Q:\\App\n",
         "There is no drive Q: on this computer.\nChoose [C:\\App]:" + cancelled, true},
        {"folder holding a NUL", kFieldDirectory, "C:\\App", std::string("C:\\A\0B\n", 7),
         "An answer cannot hold a NUL byte; type it again:\n" + cancelled, true},
        {"check box", kFieldCheckBox, "0", "maybe\n", "Please, answer with no or yes: " + cancelled, true},
        {"radio buttons", kFieldRadioButtons, "0", "3\n",
         "Please, answer with a number (1 to 2)\nEnter your choice [1-2, default is 1]: " + cancelled, true},
        {"folder without a refusal", kFieldDirectory, "C:\\App", "",
         "Choose [C:\\App]:\nInput has ended: taking the default C:\\App.\n", false},
        {"check box without a refusal", kFieldCheckBox, "0", "",
         "Choose ([no] or yes): \nInput has ended: taking the default no.\n", false},
        {"radio buttons without a refusal", kFieldRadioButtons, "0", "",
         menu + "\nInput has ended: taking the default 1) a.\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        WorkRecordingInstaller engine;
        engine.SetLog(&log);
        engine.description().parse(kDescription);
        DialogDesc page = Page("Options");
        // The options are passed whatever the type, so that one line serves the three kinds of
        // field; the menu needs them.
        page.fields.append(MakeVariableField("VALUE", c.type, "a;b"));
        engine.dialogs().append(page);
        engine.DefineVariable("VALUE", c.value);
        MemoryStreams streams(c.input);
        ConsoleUI ui(0, 0, 0, streams.out, InjectedConsoleSize);
        ui.SetEngine(&engine);
        ui.SetProvider(std::make_unique<User>(0, streams.in, streams.out));
        // AskFields gives 0 whether or not the run is cancelled, so the cancellation has to be
        // read from the engine and the ui below.
        EXPECT_EQ(ui.AskFields(0, -1), 0);
        const std::string output = streams.output();
        // Compares the tail of the output. Taking the smaller length keeps the start from wrapping
        // below zero when the output is shorter than the ending, where substr would throw.
        EXPECT_EQ(output.substr(output.size() - std::min(output.size(), c.ending.size())), c.ending) << output;
        EXPECT_EQ(engine.IsCancelled() != 0, c.cancels);
        EXPECT_EQ(ui.CancelledUnanswered(), c.cancels);
        // The default is the value itself, so the variable reads the same whether the default was
        // taken or the run cancelled.
        EXPECT_EQ(engine.value("VALUE"), c.value);
    }
}

class SetInput : public TempPlatformRoot {};

TEST_F(SetInput, ChoosesTheProviderFromTheInputText) {
    const std::string good = work() + "/config.xml";
    const std::string bad = work() + "/bad.xml";
    const std::string missing = work() + "/missing.xml";
    writeFile(good, "<Config><DefValues/></Config>");
    // The missing DefValues element is the only difference from the good file, and it is enough
    // for the file to be refused.
    writeFile(bad, "<Config/>");
    struct Case {
        std::string input;
        bool automated;
        int flag;
        int result;
        std::string output;
    };
    // A missing or unusable file still gives 0: a message is printed and a User asks instead. The
    // last row is a slash and kPathSize - 1 letters, so kPathSize characters before any
    // terminating null; it gives 1, prints nothing and sets no provider.
    const Case cases[] = {
        {"uninstall", false, 5, 0, ""},
        {"autoUninstall", true, 1, 0, ""},
        {"autoInstall", true, 1, 0, ""},
        {"", false, 5, 0, ""},
        {good, true, 1, 0, ""},
        {missing, false, 5, 0, "The file \"" + missing + "\" does not exist! Please specify existing file!\n"},
        {bad, false, 5, 0,
         "The file \"" + bad +
             "\" is not a propper XML installation config file. The installation can not continue!\n"},
        {"/" + std::string(kPathSize - 1, 'p'), false, 5, 1, ""},
    };
    for (const Case& c : cases) {
        // Cut to 80 characters so that the overlong path does not fill the report.
        SCOPED_TRACE(c.input.substr(0, 80));
        MemoryStreams streams;
        ConsoleUI ui(0, 0, 0, streams.out, InjectedConsoleSize);
        // No row expects SetInput to write 5, so a flag left alone can be told from one set to 1.
        int flag = 5;
        EXPECT_EQ(ui.SetInput(c.input.c_str(), &flag), c.result);
        EXPECT_EQ(flag, c.flag);
        EXPECT_EQ(streams.output(), c.output);
        if (c.result != 0) {
            EXPECT_EQ(ui.GetProvider(), nullptr);
            // There is no provider to look at, and the check for a User below would fail on null.
            continue;
        }
        EXPECT_EQ(dynamic_cast<Automated*>(ui.GetProvider()) != nullptr, c.automated);
        EXPECT_EQ(dynamic_cast<User*>(ui.GetProvider()) != nullptr, !c.automated);
    }
}

TEST_F(SetInput, UninstallTextsMakeUninstallingProviders) {
    MemoryStreams streams;
    ConsoleUI ui(1, 0, 0, streams.out, InjectedConsoleSize);
    int flag = 0;
    // An ASSERT, because the next line calls through the provider that this one must have made.
    ASSERT_EQ(ui.SetInput("autoUninstall", &flag), 0);
    ui.GetProvider()->Finish(0);
    EXPECT_EQ(streams.output(), "Automatic uninstallation was successful!\n");
}

// The install work fails, then the revert succeeds and clears the engine's
// result. Quiet as the run is, it says why it failed.
TEST(FailedRun, IsReportedAfterASuccessfulRevert) {
    // Both settings must give the same lines and the same result: ignoring errors does not hide a
    // failed install.
    for (const int ignoreErrors : {0, 1}) {
        SCOPED_TRACE(ignoreErrors);
        LogCapture log;
        WorkRecordingInstaller engine;
        engine.SetLog(&log);
        engine.description().parse(kDescription);
        // Only Install is made to fail. RevertInstallation has no entry in results, and its work
        // succeeds.
        engine.results["Install"] = -1;
        engine.GetErrorList()->Add("FAILED to Create C:\\App\\a.txt: No space left on device");
        engine.dialogs().append(Page("CopyProgress", kDialogAutoNext));
        engine.dialogs().append(Page("RevertInstallation", kDialogAutoNext));
        engine.dialogs().append(Page("Finish", kDialogFinish));
        engine.setCurrentPage(0, -1);
        MemoryStreams output;
        ConsoleUI console(0, ignoreErrors, 1, output.out, InjectedConsoleSize);
        console.SetEngine(&engine);
        int automatic = 0;
        ASSERT_EQ(console.SetInput("autoInstall", &automatic), 0);

        EXPECT_EQ(console.Run(), -1);
        console.End();
        EXPECT_EQ(engine.lines("work"), (Lines{"work Install", "work RevertInstallation"}));
        // The successful revert leaves GetResult at 0, so the result alone would look like
        // success. InstallRunFailed keeps the failure, and Run's -1 agrees with it.
        EXPECT_EQ(engine.InstallRunFailed(), 1);
        EXPECT_EQ(engine.GetResult(), 0);
        EXPECT_EQ(output.output(),
                  "Installation errors summary:\n"
                  "FAILED to Create C:\\App\\a.txt: No space left on device\n"
                  "The automatic installer has encountered an ERROR!\n");
    }
}

TEST_F(ConsoleFrontEnd, ASuccessfulRunEndsWithTheSuccessLine) {
    addDialog(Page("CopyProgress", kDialogAutoNext));
    addDialog(Page("Finish", kDialogFinish));
    // Starts at -1, so the 0 checked below must come from the run.
    int result = -1;
    EXPECT_EQ(quietAutomaticRun(result), "Automatic installation was successful!\n");
    EXPECT_EQ(result, 0);
}

// A page after the one that told the verdict runs an action that fails: the
// installation stands, and the program's last line says that it failed, as
// its exit code does.
TEST_F(ConsoleFrontEnd, AnActionFailingAfterTheVerdictEndsWithTheErrorLine) {
    // A positive result counts as a failure here too, not only the -1 used for Install elsewhere.
    engine.results["RunActions"] = 1;
    addDialog(Page("CopyProgress", kDialogAutoNext));
    // An auto-next page instead of kDialogFinish, so the walk goes on to the page behind it.
    addDialog(Page("Finish", kDialogAutoNext));
    DialogDesc after = Page("After", kDialogFinish);
    // Fires when the page starts, by which time the install work and the Finish page are behind
    // the walk.
    after.triggers.append(TriggerDesc(kTriggerOnStart, kTriggerRunActions, "", "AfterAct", ""));
    addDialog(after);
    int result = 0;
    // Unlike a failed install this prints no summary heading: the late failure is kept in
    // FailuresAfterVerdict and changes the closing line.
    EXPECT_EQ(quietAutomaticRun(result), "The automatic installer has encountered an ERROR!\n");
    EXPECT_EQ(engine.FailuresAfterVerdict(), (Lines{"ERROR: The actions <AfterAct> failed"}));
    // The work ends with the action, so the failure sets off no revert of what was installed.
    EXPECT_EQ(engine.lines("work"), (Lines{"work Install", "work RunActions AfterAct"}));
}

}  // namespace
}  // namespace console_ui_test
