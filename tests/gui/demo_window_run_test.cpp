#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/event.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "engine/installer.h"
#include "operations/windows/wini.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "platform/root.h"
#include "tests/gui/demo_setup.h"
#include "tests/gui/input_walk.h"
#include "tests/gui/window_harness.h"
#include "tests/gui/x11_windows.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_program.h"
#include "tests/support/suite_labels.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"
#include "ui/gui/dialog_fields.h"
#include "ui/gui/main_frame.h"
#include "ui/gui/wx_gui.h"

// The packaged demo product in the window, with the real engine on a fresh
// platform root, in a child of this program (each run starts the toolkit
// through wxEntry). A walk on a timer gives it real input, one step at a time
// once the step's page is up; boxes are answered through the hook.

namespace demo_window_run_test {
namespace {

namespace fs = std::filesystem;

using DemoStepAction = std::function<void(MainFrame&, wxUIActionSimulator&)>;

struct DemoStep {
    const char* page;
    const char* name;
    // Whether the page is ready for the step, beyond being the current one.
    std::function<bool(MainFrame&)> ready;
    DemoStepAction act;
};

// Walks the run's window through the steps once the toolkit runs: each step
// waits until its page is the current one and has been up a moment, so that
// the display has drawn it for the screenshots, and never acts while the
// engine keeps the window alive from within its work.
class DemoWindowDriver : public wxEventFilter {
public:
    DemoWindowDriver(Installer& engine, const std::string& name, const std::vector<DemoStep>& steps)
        : engine_(engine), name_(name), steps_(steps) {
        wxEvtHandler::AddFilter(this);
    }
    ~DemoWindowDriver() override { wxEvtHandler::RemoveFilter(this); }

    // A timer can only be made once the toolkit runs: the walk starts on the
    // run's first event.
    int FilterEvent(wxEvent&) override {
        if (walk_ || !wxTheApp || !wxEventLoopBase::GetActive()) return Event_Skip;
        walk_ = std::make_unique<guitest::InputWalk>(name_);
        walk_->SetSettleTime(300);
        walk_->SetActsWhileYielding(false);
        for (const DemoStep& step : steps_) {
            const auto onPage = [this, step] {
                MainFrame* frame = ActiveWxGUI ? ActiveWxGUI->GetMainFrame() : nullptr;
                const DialogDesc* page = engine_.GetDialog(engine_.GetCurrentDialog(), -1);
                return frame && page && std::strcmp(page->name, step.page) == 0 && frame->IsShownOnScreen() &&
                       WindowStarted && (!step.ready || step.ready(*frame));
            };
            walk_->Add(std::string(step.page) + ": " + step.name, onPage,
                       [this, step] { step.act(*ActiveWxGUI->GetMainFrame(), simulator_); });
        }
        walk_->Begin();
        return Event_Skip;
    }

    size_t StepsTaken() const { return walk_ ? walk_->StepsTaken() : 0; }

private:
    Installer& engine_;
    std::string name_;
    std::vector<DemoStep> steps_;
    std::unique_ptr<guitest::InputWalk> walk_;
    wxUIActionSimulator simulator_;
};

wxWindow* DemoButton(MainFrame& frame, const char* label) {
    for (const ButtonItem& item : frame.GetButtons(false))
        if (std::strcmp(item.label, label) == 0) return item.control;
    return nullptr;
}

void ClickOn(wxUIActionSimulator& input, wxWindow& window) {
    input.MouseMove(window.ClientToScreen(wxPoint(window.GetClientSize().x / 2, window.GetClientSize().y / 2)));
    input.MouseClick();
}

void ClickButton(MainFrame& frame, wxUIActionSimulator& input, const char* label) {
    wxWindow* button = DemoButton(frame, label);
    ASSERT_NE(button, nullptr) << label;
    ClickOn(input, *button);
}

template <typename Field>
Field* DemoField(MainFrame& frame) {
    const FieldList& fields = frame.GetFields(false);
    return fields.empty() ? nullptr : dynamic_cast<Field*>(fields[0].get());
}

// Whether the page shows a text element with that text: a label in a panel
// of its own.
bool ShowsText(MainFrame& frame, const char* text) {
    for (const PageItem& item : frame.GetElements(false)) {
        if (!item.control || !item.control->IsShown()) continue;
        for (wxWindow* child : item.control->GetChildren()) {
            auto* label = dynamic_cast<wxStaticText*>(child);
            if (label && label->GetLabelText() == text) return true;
        }
    }
    return false;
}

// The text of the page's shown details list.
std::string ShownDetails(MainFrame& frame) {
    for (const PageItem& item : frame.GetElements(false)) {
        auto* list = dynamic_cast<wxTextCtrl*>(item.control);
        if (list && list->IsShown() && std::strcmp(item.name, "Destfilelist") == 0)
            return list->GetValue().utf8_string();
    }
    return {};
}

void Screenshot(MainFrame& frame, const char* name) {
    frame.Update();
    guitest::SaveScreenshot(frame, std::string("demo-window-") + name);
}

// Closes the window while the engine reports the install's progress, as a
// user who closes it then would.
class ClosingDuringInstall : public WxGUI {
public:
    using WxGUI::WxGUI;

    int SetProgress(int percent) override {
        if (closeRequests == 0 && GetEngine() && GetEngine()->GetState() == kStateInstalling && GetMainFrame()) {
            ++closeRequests;
            GetMainFrame()->Close();
            stillOpen = GetMainFrame() != nullptr && !GetMainFrame()->IsBeingDeleted();
            if (stillOpen) {
                // The install runs on the window's thread: the page shows once
                // the toolkit has had a turn.
                wxTheApp->Yield(true);
                Screenshot(*GetMainFrame(), "installing");
            }
        }
        return WxGUI::SetProgress(percent);
    }

    int closeRequests = 0;
    bool stillOpen = false;
};

constexpr char kTypedFolder[] = "C:/Kavo Typed/Demo";

// The demo's pages walked with real input: Next clicked, the licence
// accepted with a click, Space on the custom Next button, the folder typed
// into the folder box and Alt with the Install button's mnemonic, Finish
// clicked.
std::vector<DemoStep> DemoInstallSteps(const std::function<void(MainFrame&)>& onFinishPage) {
    return {
        {"Welcome", "click Next", nullptr,
         [](MainFrame& frame, wxUIActionSimulator& input) {
             Screenshot(frame, "welcome");
             ClickButton(frame, input, "&Next");
         }},
        {"Licence", "click the accept box", nullptr,
         [](MainFrame& frame, wxUIActionSimulator& input) {
             Screenshot(frame, "licence");
             auto* accept = DemoField<CheckBoxField>(frame);
             ASSERT_NE(accept, nullptr);
             ClickOn(input, *accept->control);
         }},
        {"Licence", "focus Next once the box is ticked and Next shows",
         [](MainFrame& frame) {
             auto* accept = DemoField<CheckBoxField>(frame);
             wxWindow* next = DemoButton(frame, "&Next");
             return accept && static_cast<wxCheckBox*>(accept->control)->GetValue() && next && next->IsShown();
         },
         [](MainFrame& frame, wxUIActionSimulator&) {
             Screenshot(frame, "licence-accepted");
             wxWindow* next = DemoButton(frame, "&Next");
             ASSERT_NE(next, nullptr);
             next->SetFocus();
         }},
        {"Licence", "press Space once Next has the focus",
         [](MainFrame& frame) { return wxWindow::FindFocus() == DemoButton(frame, "&Next"); },
         [](MainFrame&, wxUIActionSimulator& input) { input.Char(WXK_SPACE); }},
        {"Destination", "type the folder", nullptr,
         [](MainFrame& frame, wxUIActionSimulator& input) {
             auto* folder = DemoField<DirectoryField>(frame);
             ASSERT_NE(folder, nullptr);
             // Clicked into, all of it selected and typed over.
             ClickOn(input, *folder->GetTextBox());
             input.Char('a', wxMOD_CONTROL);
             input.Text(kTypedFolder);
         }},
        {"Destination", "press Alt+I once the folder shows",
         [](MainFrame& frame) {
             auto* folder = DemoField<DirectoryField>(frame);
             return folder && folder->GetTextBox()->GetValue() == kTypedFolder;
         },
         [](MainFrame& frame, wxUIActionSimulator& input) {
             Screenshot(frame, "destination");
             input.Char('i', wxMOD_ALT);
         }},
        {"Finish", "click Finish", nullptr,
         [onFinishPage](MainFrame& frame, wxUIActionSimulator& input) {
             onFinishPage(frame);
             ClickButton(frame, input, "&Finish");
         }},
    };
}

// Each child runs the packaged demo in the window on its own platform root.
class DemoWindowRunChild : public guitest::PackedDemoSuite {
protected:
    void SetUp() override {
        PackedDemoSuite::SetUp();
        // The toolkit's folder dialog keeps recent folders and settings; they
        // stay in the test's folder and memory, never in the user's.
        fs::create_directories(work() + "/data");
        ::setenv("XDG_DATA_HOME", (work() + "/data").c_str(), 1);
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
        ASSERT_TRUE(guitest::Toolkit::PrepareDisplay());
        std::string resolved;
        ASSERT_EQ(plat::platformRoot(resolved), 0);
        ResetWindowFrontEnd();
        engine_.SetLog(&log_);
        // The payload begins where the program ends, as the setup's offset
        // field says.
        ASSERT_EQ(
            engine_.OpenPayload(SetupToRun().c_str(), static_cast<uint32_t>(fs::file_size(INSTALLER_PATH)), RunMode()),
            0);
    }

    // The setup whose payload the run installs.
    virtual std::string SetupToRun() const { return setup(); }
    // The run mode the installer's options give the run.
    virtual int RunMode() const { return kRunMakeBackups; }

    void TearDown() override {
        engine_.Cleanup();
        ResetWindowFrontEnd();
        PackedDemoSuite::TearDown();
    }

    int RunInWindow(WxGUI& gui) {
        gui.SetEngine(&engine_);
        ActiveWxGUI = &gui;
        const int result = engine_.Run(&gui, &log_);
        ActiveWxGUI = nullptr;
        return result;
    }

    // What a failed run's Finish page showed.
    struct FailedFinish {
        bool text = false;
        std::string details;
    };

    // Walks the demo's pages to a run that fails: whether its Finish page,
    // pictured as shot, shows text, and its details list.
    FailedFinish RunToAFailedFinish(const char* walk, const char* shot, const char* text) {
        guitest::ScriptedMessageBoxes boxes;
        FailedFinish shown;
        DemoWindowDriver driver(engine_, walk, DemoInstallSteps([&shown, shot, text](MainFrame& frame) {
                                    Screenshot(frame, shot);
                                    shown.text = ShowsText(frame, text);
                                    shown.details = ShownDetails(frame);
                                }));
        WxGUI gui(0);
        EXPECT_EQ(RunInWindow(gui), -1);
        EXPECT_EQ(driver.StepsTaken(), 7u);
        return shown;
    }

    Wini engine_{0, 1, 0};
    LogCapture log_;
};

TEST_F(DemoWindowRunChild, InstallsIntoTheTypedFolder) {
    guitest::ScriptedMessageBoxes boxes;
    bool finishedText = false;
    DemoWindowDriver driver(engine_, "demo-install", DemoInstallSteps([&finishedText](MainFrame& frame) {
                                Screenshot(frame, "finish");
                                finishedText = ShowsText(frame, "The Kavo Demo is installed.");
                            }));
    ClosingDuringInstall gui(0);
    EXPECT_EQ(RunInWindow(gui), 0) << log_.text();
    EXPECT_EQ(driver.StepsTaken(), 7u);
    EXPECT_TRUE(finishedText);

    // Closing during the install was refused, and the window stayed.
    EXPECT_EQ(gui.closeRequests, 1);
    EXPECT_TRUE(gui.stillOpen);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "The installation is running and can not be aborted!");
    EXPECT_EQ(boxes.shown[0].caption, "Cancel information");

    const std::string folder = root() + "/drives/c/Kavo Typed/Demo/";
    for (const char* name : {"readme.txt", "licence.md"})
        EXPECT_EQ(readFile(folder + name), readFile(std::string(DEMO_PRODUCT) + "/" + name)) << name;
    EXPECT_NE(readFile(folder + "install.log").find("FILE\tCREATE\tC:\\Kavo Typed\\Demo\\readme.txt\r\n"),
              std::string::npos);
    plat::RegistryKey entry;
    EXPECT_EQ(plat::current().registry().openKey(plat::rootKey(plat::RegistryRoot::localMachine),
                                                 "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kavo Demo",
                                                 plat::kKeyRead, entry),
              0);
}

// A folder where a file would go in the typed folder: the install cannot
// create the file.
void PutAFolderWhereTheReadmeGoes(const std::string& root) {
    fs::create_directories(root + "/drives/c/Kavo Typed/Demo/readme.txt");
    writeFile(root + "/drives/c/Kavo Typed/Demo/readme.txt/in the way", "in the way");
}

TEST_F(DemoWindowRunChild, ShowsAFailedInstall) {
    PutAFolderWhereTheReadmeGoes(root());
    const FailedFinish finish = RunToAFailedFinish(
        "demo-failed-install", "finish-failed", "The Kavo Demo could not be installed; nothing of it was left behind.");
    EXPECT_TRUE(finish.text);
    // The page lists what failed, not only that something did.
    EXPECT_NE(finish.details.find("Installation errors summary:"), std::string::npos) << finish.details;
    EXPECT_NE(finish.details.find("FAILED to Create C:\\Kavo Typed\\Demo\\readme.txt: "), std::string::npos)
        << finish.details;
    EXPECT_EQ(readFile(root() + "/drives/c/Kavo Typed/Demo/readme.txt/in the way"), "in the way");
}

// The demo run as "-backup=0" runs it: an earlier installation is uninstalled
// without a save.
class DemoWindowRunWithoutBackupsChild : public DemoWindowRunChild {
protected:
    int RunMode() const override { return 0; }
};

// The demo installed before, unattended, is uninstalled unsaved; the new
// install fails, and nothing brings the earlier one back: the Finish page
// says not all could be taken back, and names it.
TEST_F(DemoWindowRunWithoutBackupsChild, ShowsAFailedReinstallThatCannotPutTheEarlierOneBack) {
    const ProgramRun earlier = runProgram({setup(), "-auto", "-gui=0"}, work());
    ASSERT_EQ(earlier.exitCode, 0) << earlier.out << earlier.err;
    ASSERT_TRUE(fs::exists(root() + "/drives/c/Program Files/Kavo Demo/readme.txt"));
    PutAFolderWhereTheReadmeGoes(root());
    const FailedFinish finish = RunToAFailedFinish("demo-failed-reinstall", "finish-failed-reinstall",
                                                   "The Kavo Demo could not be installed, and not all it changed "
                                                   "could be taken back; what was left is listed below.");
    EXPECT_TRUE(finish.text);
    for (const char* line :
         {"ERROR: Kavo Demo was uninstalled and is not put back\n", "ERROR: The installation was not reverted whole\n"})
        EXPECT_NE(finish.details.find(line), std::string::npos) << line << finish.details;
    // The earlier installation stays uninstalled.
    EXPECT_FALSE(fs::exists(root() + "/drives/c/Program Files/Kavo Demo/readme.txt"));
}

// A file large enough to be filled beside the run.
constexpr size_t kLargeFileSize = size_t{32} << 20;
constexpr char kLargeFile[] = "C:\\Kavo Typed\\Demo\\big.bin";

// The progress page with a status line and a current-file bar.
constexpr char kProgressPageWithCurrentFile[] = R"(<CopyProgress Special="Busy;AutoNext">
      <Text x="20" y="20" w="700" h="30">Installing the Kavo Demo...</Text>
      <Progress Name="Overall" x="20" y="60" w="700" h="24"/>
      <Text Name="Destination" x="20" y="95" w="700" h="20">Copying files</Text>
      <Progress Name="Current" x="20" y="120" w="700" h="24"/>
      <List Name="Destfilelist" x="20" y="160" w="700" h="200"/>
      <Button Action="Cancel" x="20" y="50" HAlign="left" VAlign="bottom">&amp;Cancel</Button>
    </CopyProgress>)";

// The demo with a large file more, compressible as a program is, installed
// first, into the folder the run makes, so that it is filled beside the run
// while the demo's files follow.
void AddALargeFile(const std::string& product) {
    std::string large(kLargeFileSize, '\0');
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i % 7 == 0 ? (i * 131) % 251 : 'a' + i % 5);
    writeFile(product + "/big.bin", large);
    std::string description = readFile(product + "/install.xml");
    // A file set's entries are installed last first.
    const std::string lastEntry = "<FN Dest=\"[INSTALLDIR]\">licence.md</FN>";
    const size_t entry = description.find(lastEntry);
    const size_t page = description.find("<CopyProgress");
    const size_t pageEnd = description.find("</CopyProgress>", page);
    ASSERT_NE(entry, std::string::npos);
    ASSERT_NE(pageEnd, std::string::npos);
    description.replace(page, pageEnd + std::strlen("</CopyProgress>") - page, kProgressPageWithCurrentFile);
    description.insert(entry + lastEntry.size(), "<FN Dest=\"[INSTALLDIR]\">big.bin</FN>");
    writeFile(product + "/install.xml", description);
}

class LargeFileWindowRunChild : public DemoWindowRunChild {
protected:
    static void SetUpTestSuite() { packed_ = guitest::PackDemoSetup(AddALargeFile); }
    static void TearDownTestSuite() { fs::remove_all(packed_); }
    std::string SetupToRun() const override { return packed_ + "/setup"; }

private:
    static inline std::string packed_;
};

// Keeps what the status line shows whenever the current-file bar moves, and
// as the files leave it.
class WatchingTheStatusLine : public WxGUI {
public:
    using WxGUI::WxGUI;

    int SetSecondProgress(int percent) override {
        const int result = WxGUI::SetSecondProgress(percent);
        whileTheBarMoves.push_back(StatusLine());
        if (whileTheBarMoves.size() == 1 && GetMainFrame()) Screenshot(*GetMainFrame(), "installing-large-file");
        return result;
    }

    int SetStatusText(const char* text) override {
        if (text && std::strcmp(text, "Updating environment variables") == 0) afterTheFiles = StatusLine();
        return WxGUI::SetStatusText(text);
    }

    std::vector<std::string> whileTheBarMoves;
    std::string afterTheFiles;

private:
    std::string StatusLine() const {
        const wxStaticText* status = GetBoundTargets().status;
        return status ? status->GetLabelText().utf8_string() : std::string();
    }
};

// While the bar shows the bytes of a file filled beside the run, the status
// line names that file, not the run's current one; the run's last file is
// named again once the large one is done.
TEST_F(LargeFileWindowRunChild, TheStatusLineNamesTheFileWhoseBytesTheBarShows) {
    guitest::ScriptedMessageBoxes boxes;
    DemoWindowDriver driver(engine_, "demo-large-file", DemoInstallSteps([](MainFrame&) {}));
    WatchingTheStatusLine gui(0);
    EXPECT_EQ(RunInWindow(gui), 0) << log_.text();
    EXPECT_EQ(driver.StepsTaken(), 7u);
    EXPECT_EQ(fs::file_size(root() + "/drives/c/Kavo Typed/Demo/big.bin"), kLargeFileSize);
    // A build of the installer as large is filled beside the run as well.
    std::set<std::string> filledAside = {kLargeFile};
    if (fs::file_size(INSTALLER_PATH) >= static_cast<uintmax_t>(kFileWrittenInPiecesFrom))
        filledAside.insert("C:\\Kavo Typed\\Demo\\installer.exe");
    ASSERT_FALSE(gui.whileTheBarMoves.empty());
    EXPECT_GT(std::count(gui.whileTheBarMoves.begin(), gui.whileTheBarMoves.end(), kLargeFile), 0)
        << ::testing::PrintToString(gui.whileTheBarMoves);
    for (const std::string& status : gui.whileTheBarMoves) EXPECT_EQ(filledAside.count(status), 1u) << status;
    EXPECT_EQ(gui.afterTheFiles, "C:\\Kavo Typed\\Demo\\uninstall.xml");
}

// What a person who does not accept the licence meets: Next shows only
// while the box is ticked, and cancelling there leaves nothing behind.
TEST_F(DemoWindowRunChild, DecliningTheLicenceInstallsNothing) {
    guitest::ScriptedMessageBoxes boxes({wxID_YES});
    std::vector<bool> nextShown;
    const auto nextIsShown = [](MainFrame& frame) {
        wxWindow* next = DemoButton(frame, "&Next");
        return next && next->IsShown();
    };
    const auto acceptBox = [](MainFrame& frame) {
        auto* accept = DemoField<CheckBoxField>(frame);
        return accept ? static_cast<wxCheckBox*>(accept->control) : nullptr;
    };
    const auto boxIs = [acceptBox](bool ticked) {
        return [acceptBox, ticked](MainFrame& frame) {
            wxCheckBox* box = acceptBox(frame);
            return box && box->GetValue() == ticked;
        };
    };
    const auto clickBox = [acceptBox, &nextShown, nextIsShown](MainFrame& frame, wxUIActionSimulator& input) {
        nextShown.push_back(nextIsShown(frame));
        ClickOn(input, *acceptBox(frame));
    };
    const std::vector<DemoStep> steps = {
        {"Welcome", "click Next", nullptr,
         [](MainFrame& frame, wxUIActionSimulator& input) { ClickButton(frame, input, "&Next"); }},
        {"Licence", "tick the accept box", boxIs(false), clickBox},
        {"Licence", "clear the accept box", boxIs(true), clickBox},
        {"Licence", "click Cancel once the box is clear", boxIs(false),
         [&nextShown, nextIsShown](MainFrame& frame, wxUIActionSimulator& input) {
             nextShown.push_back(nextIsShown(frame));
             Screenshot(frame, "licence-declined");
             ClickButton(frame, input, "&Cancel");
         }},
    };
    DemoWindowDriver driver(engine_, "demo-decline", steps);
    WxGUI gui(0);
    EXPECT_EQ(RunInWindow(gui), 0) << log_.text();
    EXPECT_EQ(driver.StepsTaken(), steps.size());
    EXPECT_EQ(nextShown, (std::vector<bool>{false, true, false}));
    EXPECT_TRUE(engine_.IsCancelled());
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_FALSE(fs::exists(root() + "/drives/c/Program Files/Kavo Demo"));
    plat::RegistryKey entry;
    EXPECT_NE(plat::current().registry().openKey(plat::rootKey(plat::RegistryRoot::localMachine),
                                                 "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kavo Demo",
                                                 plat::kKeyRead, entry),
              0);
}

// Counts the keys and the mouse releases that reach the run's windows,
// whoever handles them then.
class InputArrivals : public wxEventFilter {
public:
    InputArrivals() { wxEvtHandler::AddFilter(this); }
    ~InputArrivals() override { wxEvtHandler::RemoveFilter(this); }
    int FilterEvent(wxEvent& event) override {
        if (event.GetEventType() == wxEVT_CHAR_HOOK) ++keys[static_cast<wxKeyEvent&>(event).GetKeyCode()];
        if (event.GetEventType() == wxEVT_LEFT_UP) ++clicks;
        return Event_Skip;
    }

    std::map<int, int> keys;
    int clicks = 0;
};

// Where a button of the page is, shown or not, on the screen.
wxPoint ButtonCentre(MainFrame& frame, const char* label) {
    for (const ButtonItem& item : frame.GetButtons(false))
        if (std::strcmp(item.label, label) == 0)
            return frame.GetPagePanel()->ClientToScreen(wxPoint(item.x + item.width / 2, item.y + item.height / 2));
    ADD_FAILURE() << "no button " << label;
    return wxPoint();
}

bool DemoInstalledAnything(const std::string& root) {
    plat::RegistryKey entry;
    return fs::exists(root + "/drives/c/Program Files/Kavo Demo") ||
           plat::current().registry().openKey(plat::rootKey(plat::RegistryRoot::localMachine),
                                              "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kavo Demo",
                                              plat::kKeyRead, entry) == 0;
}

// While "I accept" is clear, Next is hidden: neither Enter, its mnemonic
// nor a click where it would be takes the run past the licence.
TEST_F(DemoWindowRunChild, TheLicenceCannotBeSkipped) {
    guitest::ScriptedMessageBoxes boxes({wxID_YES});
    InputArrivals arrivals;
    bool nextHidden = false;
    int clicksBefore = 0;
    const std::vector<DemoStep> steps = {
        {"Welcome", "click Next", nullptr,
         [](MainFrame& frame, wxUIActionSimulator& input) { ClickButton(frame, input, "&Next"); }},
        {"Licence", "press Enter", nullptr,
         [&nextHidden](MainFrame& frame, wxUIActionSimulator& input) {
             wxWindow* next = DemoButton(frame, "&Next");
             nextHidden = next && !next->IsShown();
             input.Char(WXK_RETURN);
         }},
        {"Licence", "press Alt+N once Enter came", [&arrivals](MainFrame&) { return arrivals.keys[WXK_RETURN] > 0; },
         [](MainFrame&, wxUIActionSimulator& input) { input.Char('n', wxMOD_ALT); }},
        {"Licence", "click where Next would be once Alt+N came",
         [&arrivals](MainFrame&) { return arrivals.keys['N'] > 0; },
         [&](MainFrame& frame, wxUIActionSimulator& input) {
             clicksBefore = arrivals.clicks;
             input.MouseMove(ButtonCentre(frame, "&Next"));
             input.MouseClick();
         }},
        {"Licence", "click Cancel once the click came", [&](MainFrame&) { return arrivals.clicks > clicksBefore; },
         [](MainFrame& frame, wxUIActionSimulator& input) {
             Screenshot(frame, "licence-not-skipped");
             ClickButton(frame, input, "&Cancel");
         }},
    };
    DemoWindowDriver driver(engine_, "demo-licence", steps);
    WxGUI gui(0);
    EXPECT_EQ(RunInWindow(gui), 0) << log_.text();
    EXPECT_EQ(driver.StepsTaken(), steps.size());
    EXPECT_TRUE(nextHidden);
    EXPECT_TRUE(engine_.IsCancelled());
    EXPECT_EQ(std::string(engine_.GetDialog(engine_.GetCurrentDialog(), -1)->name), "Licence");
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].caption, "Cancel confirmation");
    EXPECT_FALSE(DemoInstalledAnything(root()));
}

// Clicks through the welcome and the licence, accepted, to the folder page.
std::vector<DemoStep> ToTheFolderPage() {
    return {
        {"Welcome", "click Next", nullptr,
         [](MainFrame& frame, wxUIActionSimulator& input) { ClickButton(frame, input, "&Next"); }},
        {"Licence", "click the accept box", nullptr,
         [](MainFrame& frame, wxUIActionSimulator& input) {
             ClickOn(input, *DemoField<CheckBoxField>(frame)->control);
         }},
        {"Licence", "click Next once it shows",
         [](MainFrame& frame) {
             wxWindow* next = DemoButton(frame, "&Next");
             return next && next->IsShown();
         },
         [](MainFrame& frame, wxUIActionSimulator& input) { ClickButton(frame, input, "&Next"); }},
    };
}

// Cancel confirmed on the folder page and Enter pressed at once: the run
// ends cancelled there.
TEST_F(DemoWindowRunChild, EnterRightAfterAConfirmedCancelInstallsNothing) {
    guitest::ScriptedMessageBoxes boxes({wxID_YES});
    std::vector<DemoStep> steps = ToTheFolderPage();
    steps.push_back(
        {"Destination", "press Alt+C and Enter at once", nullptr, [](MainFrame&, wxUIActionSimulator& input) {
             input.Char('c', wxMOD_ALT);
             input.Char(WXK_RETURN);
         }});
    DemoWindowDriver driver(engine_, "demo-cancel-enter", steps);
    WxGUI gui(0);
    EXPECT_EQ(RunInWindow(gui), 0) << log_.text();
    EXPECT_EQ(driver.StepsTaken(), steps.size());
    EXPECT_TRUE(engine_.IsCancelled());
    EXPECT_EQ(std::string(engine_.GetDialog(engine_.GetCurrentDialog(), -1)->name), "Destination");
    EXPECT_EQ(boxes.shown.size(), 1u);
    EXPECT_FALSE(DemoInstalledAnything(root()));
}

// The toolkit's own folder dialog, opened by the folder field's "..." button
// and answered from the keyboard: shown, it gets the focus as a window
// manager would give it, and Ctrl+L opens its box for a typed location.
constexpr char kFolderDialogTitle[] = "Select a directory";

bool FolderDialogShown(MainFrame&) { return guitest::FocusShownWindow(kFolderDialogTitle); }

// The whole display, with the dialog over the window, for people to look at.
void DisplayScreenshot(const char* name) {
    if (const char* folder = getenv("KAVO_SCREENSHOT_DIR"))
        guitest::SavePicture(guitest::ReadScreenArea(wxRect(wxPoint(0, 0), wxGetDisplaySize())), folder,
                             std::string("demo-window-") + name);
}

void ClickBrowse(MainFrame& frame, wxUIActionSimulator& input) {
    auto* folder = DemoField<DirectoryField>(frame);
    ASSERT_NE(folder, nullptr);
    ClickOn(input, *folder->GetBrowseButton());
}

void TypeLocation(wxUIActionSimulator& input, const std::string& location) {
    input.Char('l', wxMOD_CONTROL);
    input.Char('a', wxMOD_CONTROL);
    input.Text(location.c_str());
    input.Char(WXK_RETURN);
}

std::vector<DemoStep> UpToTheFolderDialog() {
    std::vector<DemoStep> steps = ToTheFolderPage();
    steps.push_back({"Destination", "click the folder field's button", nullptr, ClickBrowse});
    return steps;
}

// The dialog opens in the folder of the field's drive that exists, the
// Linux folder of "C:\Program Files": a name typed there is a folder in it,
// which the field gets back on drive C, and the run installs into.
TEST_F(DemoWindowRunChild, TheFolderDialogOpensOnTheDriveAndGivesBackAFolderOnIt) {
    fs::create_directories(root() + "/drives/c/Program Files/Picked");
    guitest::ScriptedMessageBoxes boxes;
    std::vector<DemoStep> steps = UpToTheFolderDialog();
    steps.push_back({"Destination", "type a folder's name into the dialog", FolderDialogShown,
                     [](MainFrame&, wxUIActionSimulator& input) {
                         DisplayScreenshot("folder-dialog");
                         TypeLocation(input, "Picked");
                     }});
    steps.push_back({"Destination", "press Alt+I once the field shows the folder",
                     [](MainFrame& frame) {
                         auto* folder = DemoField<DirectoryField>(frame);
                         return folder && folder->GetTextBox()->GetValue() == "C:\\Program Files\\Picked";
                     },
                     [](MainFrame& frame, wxUIActionSimulator& input) {
                         guitest::FocusShownWindow(frame.GetTitle().utf8_string());
                         Screenshot(frame, "destination-chosen");
                         input.Char('i', wxMOD_ALT);
                     }});
    steps.push_back({"Finish", "click Finish", nullptr,
                     [](MainFrame& frame, wxUIActionSimulator& input) { ClickButton(frame, input, "&Finish"); }});
    DemoWindowDriver driver(engine_, "demo-folder-dialog", steps);
    WxGUI gui(0);
    EXPECT_EQ(RunInWindow(gui), 0) << log_.text();
    EXPECT_EQ(driver.StepsTaken(), steps.size());
    EXPECT_TRUE(boxes.shown.empty());
    const std::string folder = root() + "/drives/c/Program Files/Picked/";
    EXPECT_EQ(readFile(folder + "readme.txt"), readFile(std::string(DEMO_PRODUCT) + "/readme.txt"));
    EXPECT_NE(readFile(folder + "install.log").find("FILE\tCREATE\tC:\\Program Files\\Picked\\readme.txt\r\n"),
              std::string::npos);
}

// A folder outside the platform's drives is refused with the reason, and
// the field keeps its folder.
TEST_F(DemoWindowRunChild, TheFolderDialogsFolderOutsideEveryDriveIsRefused) {
    const std::string outside = work() + "/outside";
    fs::create_directories(outside);
    guitest::ScriptedMessageBoxes boxes({wxID_OK, wxID_YES});
    std::string fieldAfter;
    std::vector<DemoStep> steps = UpToTheFolderDialog();
    steps.push_back({"Destination", "type a folder outside the drives into the dialog", FolderDialogShown,
                     [outside](MainFrame&, wxUIActionSimulator& input) { TypeLocation(input, outside); }});
    steps.push_back({"Destination", "click Cancel once the refusal came",
                     [&boxes](MainFrame&) { return !boxes.shown.empty(); },
                     [&fieldAfter](MainFrame& frame, wxUIActionSimulator& input) {
                         guitest::FocusShownWindow(frame.GetTitle().utf8_string());
                         fieldAfter = DemoField<DirectoryField>(frame)->GetTextBox()->GetValue().utf8_string();
                         ClickButton(frame, input, "&Cancel");
                     }});
    DemoWindowDriver driver(engine_, "demo-folder-refused", steps);
    WxGUI gui(0);
    EXPECT_EQ(RunInWindow(gui), 0) << log_.text();
    EXPECT_EQ(driver.StepsTaken(), steps.size());
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[0].text, "The folder \"" + outside +
                                       "\" is on none of the installer's drives; choose one in \"" + root() +
                                       "/drives\".");
    EXPECT_EQ(boxes.shown[0].caption, kFolderDialogTitle);
    EXPECT_EQ(fieldAfter, "C:\\Program Files\\Kavo Demo");
    EXPECT_TRUE(engine_.IsCancelled());
    EXPECT_FALSE(DemoInstalledAnything(root()));
}

KAVO_SUITE_LABEL(DemoWindowRunChildren, display);

TEST(DemoWindowRunChildren, ThePackagedDemoRunsInTheWindowFromEndToEnd) {
    ASSERT_TRUE(guitest::Toolkit::PrepareDisplay());
    const guitest::SharedDemoSetup demo;
    for (const char* name :
         {"DemoWindowRunChild.InstallsIntoTheTypedFolder", "DemoWindowRunChild.ShowsAFailedInstall",
          "DemoWindowRunChild.DecliningTheLicenceInstallsNothing", "DemoWindowRunChild.TheLicenceCannotBeSkipped",
          "DemoWindowRunChild.TheFolderDialogOpensOnTheDriveAndGivesBackAFolderOnIt",
          "DemoWindowRunChild.TheFolderDialogsFolderOutsideEveryDriveIsRefused",
          "DemoWindowRunChild.EnterRightAfterAConfirmedCancelInstallsNothing",
          "DemoWindowRunWithoutBackupsChild.ShowsAFailedReinstallThatCannotPutTheEarlierOneBack",
          "LargeFileWindowRunChild.TheStatusLineNamesTheFileWhoseBytesTheBarShows"}) {
        const ProgramRun run = guitest::RunTestInChild(name);
        EXPECT_TRUE(guitest::ChildPassed(run)) << name << "\n" << run.out << run.err;
    }
}

KAVO_SUITE_LABEL(DemoWindowCancelRuns, display);
KAVO_SUITE_LABEL(DemoWindowCancelRuns, long);
KAVO_SUITE_LABEL(DemoWindowCancelRuns, repeats);

// A race a person can win now and then, so it is run many times.
TEST(DemoWindowCancelRuns, EnterRightAfterAConfirmedCancelNeverInstalls) {
    ASSERT_TRUE(guitest::Toolkit::PrepareDisplay());
    const guitest::SharedDemoSetup demo;
    for (int run = 1; run <= 20; ++run) {
        const ProgramRun child =
            guitest::RunTestInChild("DemoWindowRunChild.EnterRightAfterAConfirmedCancelInstallsNothing");
        ASSERT_TRUE(guitest::ChildPassed(child)) << "run " << run << "\n" << child.out << child.err;
    }
}

}  // namespace
}  // namespace demo_window_run_test
