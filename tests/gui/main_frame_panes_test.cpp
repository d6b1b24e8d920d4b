/*
 * Tests the read-only panes of the main window: rich text, HTML, plain text and the task list. A
 * stub engine supplies one dialog page and an in-memory payload; the fixture hands that engine to
 * the GUI, creates the frame on first use and then calls the frame's creation methods directly
 * with hand-built element records. Since the panes read theme, icons and page data from the
 * engine, each test sets those up before it creates the control that depends on them. Checks run
 * on the real controls, so the suites carry the display label.
 */
#include <wx/button.h>
#include <wx/html/htmlwin.h>
#include <wx/listctrl.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/settings.h>
#include <wx/textctrl.h>

#include "engine/colour_theme.h"
#include "tests/gui/image_codec_writers.h"
#include "tests/gui/window_harness.h"
#include "tests/support/memory_payload.h"
#include "tests/support/suite_labels.h"
#include "tests/support/work_recording_installer.h"
#include "ui/gui/main_frame.h"
#include "ui/gui/wx_gui.h"

// Puts page items in place as the page building would.
class MainFramePageProbe {
public:
    // Registers a control in a new page slot under a name, cut to the size of the slot's name
    // array. The frame's creation methods are called directly here, so the tests make this entry
    // themselves for the list that SetTaskItem is to update.
    static void AddDialogElement(MainFrame& frame, const char* name, wxWindow* control) {
        PageItem* item = frame.dialogElements_.appendSlot();
        KUtils::copyText(item->name, name, sizeof item->name);
        item->control = control;
    }
    static void SetNavigateForward(MainFrame& frame, bool forward) { frame.navigateForward_ = forward ? 1 : 0; }
};

namespace main_frame_panes_test {
namespace {

// Compares two different literals, so it is false without any property being set.
constexpr char kFalseCondition[] = "'a'=='b'";
// Packed as 0x00BBGGRR: this is red 0, green 0x20, blue 0xA0, and the next is red 0xC0, green
// 0x60, blue 0. The two differ so that a mix-up of active and inactive text shows.
constexpr int kPaneActiveText = 0x00A02000;
constexpr int kPaneInactiveText = 0x000060C0;

// An engine whose current dialog is a 600 x 420 page with three tasks, one
// of them hidden, and a payload of texts and task icons.
class PaneFrameEngine : public WorkRecordingInstaller {
public:
    PaneFrameEngine() {
        description().parse(
            "<OrvikGroupInstallation><ProductDesc><Fullname>Orvik Viewer</Fullname>"
            "</ProductDesc></OrvikGroupInstallation>");
        DialogDesc dialog("Install", -1, 600, 420, ColourPair{-1, -1}, 0, "");
        // The order of the tasks gives the row numbers used below. "Hidden" gets no row, so
        // Prepare is row 0, Copy is row 1 and the second prepare is row 2.
        dialog.tasks.append(TaskItemDesc(kTaskFinished, "Prepare", "Preparing", "Prepared", "", "", ""));
        dialog.tasks.append(TaskItemDesc(kTaskNotStarted, "Hidden", "Hiding", "", "", kFalseCondition, ""));
        // The last argument is the enable condition. Being false, it keeps the row but shows it as
        // unreached, with "Copy files" instead of "Copying files", although the status says
        // current.
        dialog.tasks.append(
            TaskItemDesc(kTaskCurrent, "Copy", "Copying files", "Copied", "Copy files", "", kFalseCondition));
        // Differs from the first task's name only in case, so one SetTaskItem call has two rows to
        // update.
        dialog.tasks.append(TaskItemDesc(kTaskNotStarted, "prepare", "Preparing again", "", "", "", ""));
        dialogs().append(dialog);
        setCurrentPage(0, -1);
        // The engine gets the address of the member, so files added or erased later, as by
        // AddTaskIcons, are seen by later loads.
        SetPayloadSource(&payload);
        payload.files["licence.rtf"] = "{\\rtf1\\ansi Licence {\\b bold} terms}";
        payload.files["readme.html"] = "<html><body><p>Read me first</p></body></html>";
        // Holds CRLF line ends and a byte that is never valid in UTF-8, to exercise both
        // conversions of the plain pane.
        payload.files["notes.txt"] = "first\r\nsecond\xff line\r\n";
        payload.files["notes.md"] = "# Notes\n\nSome *notes*.\n";
    }
    // Stores the same 16 x 16 PNG under each name the frame looks up. Call it before
    // LoadTaskIcons, which reads these entries.
    void AddTaskIcons() {
        guitest::PngPicture picture;
        picture.width = 16;
        picture.height = 16;
        const guitest::Bytes bytes = guitest::WritePng(picture);
        for (const char* name : MainFrame::kTaskIconNames)
            payload.files[name] = std::string(bytes.begin(), bytes.end());
    }
    void SetTheme() {
        setHasColourTheme(1);
        theme().SetColour(kPaneActiveText, kThemeActiveText, nullptr);
        theme().SetColour(kPaneInactiveText, kThemeInactiveText, nullptr);
    }

    MemoryPayload payload;
};

// Position and size stay zero because the tests pass them to the creation methods. A null text
// stands for an element without a file name.
ElementDesc PaneElement(const char* text, const char* details = "", const char* condition = "") {
    return ElementDesc("Pane", 0, 0, 0, 0, 0, condition, details, text, kAlignNone, kAlignNone, -1, -1);
}

wxColour ThemeColour(int bgr) { return wxColour(static_cast<unsigned long>(bgr)); }

class MainFramePanes : public guitest::MainWindowTest {
protected:
    // Creates the frame on the first call and returns the same one afterwards. The engine must be
    // set before CreateMainFrame; a test that needs a theme sets it before its first call here.
    MainFrame& Frame() {
        if (!gui_.GetMainFrame()) {
            gui_.SetEngine(&engine_);
            gui_.CreateMainFrame();
        }
        return *gui_.GetMainFrame();
    }
    // Each call creates another list and registers it under "tasklist". Load the icons first if
    // the rows are to have images.
    wxListCtrl* TaskList(const char* details = "") {
        const ElementDesc record("TaskList", 16, 0, 0, 0, 0, "", details, nullptr, kAlignNone, kAlignNone, -1, -1);
        wxListCtrl* list = Frame().CreateTaskList(record, 316, wxPoint(10, 10), wxSize(300, 120));
        MainFramePageProbe::AddDialogElement(Frame(), "tasklist", list);
        return list;
    }
    static std::vector<std::string> RowTexts(wxListCtrl& list) {
        std::vector<std::string> texts;
        for (int i = 0; i < list.GetItemCount(); ++i) texts.push_back(list.GetItemText(i).utf8_string());
        return texts;
    }
    static int RowImage(wxListCtrl& list, int row) {
        wxListItem item;
        item.SetId(row);
        // GetItem fills in only what the mask asks for. Without this bit the image would stay at
        // its initial -1, the same value as a row without an icon.
        item.SetMask(wxLIST_MASK_IMAGE);
        list.GetItem(item);
        return item.GetImage();
    }

    PaneFrameEngine engine_;
};

KAVO_SUITE_LABEL(MainFramePanes, display);

TEST_F(MainFramePanes, EachPaneShowsItsTextOnThePagePanel) {
    MainFrame& frame = Frame();
    wxRichTextCtrl* rich = frame.CreateRichTextPane(PaneElement("licence.rtf"), 313, {5, 5}, {300, 100});
    ASSERT_NE(rich, nullptr);
    EXPECT_EQ(rich->GetParent(), frame.GetPagePanel());
    EXPECT_EQ(rich->GetId(), 313);
    EXPECT_EQ(rich->GetName(), "text");
    EXPECT_TRUE(rich->HasFlag(wxTE_READONLY));
    EXPECT_EQ(rich->GetValue(), "Licence bold terms");

    wxHtmlWindow* html = frame.CreateHtmlPane(PaneElement("readme.html"), 319, {5, 110}, {300, 100});
    ASSERT_NE(html, nullptr);
    EXPECT_EQ(html->GetParent(), frame.GetPagePanel());
    EXPECT_EQ(html->GetName(), "htmlWindow");
    // Trim(false) strips the left end and Trim() the right, so white space that ToText puts round
    // the paragraph does not matter.
    EXPECT_EQ(html->ToText().Trim(false).Trim(), "Read me first");

    wxTextCtrl* plain = frame.CreatePlainTextPane(PaneElement("notes.txt"), 320, {5, 215}, {300, 100});
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->GetName(), "text");
    // The three bytes are U+FFFD in UTF-8, which takes the place of the invalid byte; each CRLF
    // has become a single line feed.
    EXPECT_EQ(plain->GetValue(), wxString::FromUTF8("first\nsecond\xef\xbf\xbd line\n"));

    wxTextCtrl* markdown = frame.CreatePlainTextPane(PaneElement("notes.md", "orvikmarkdown"), 321, {}, {300, 100});
    ASSERT_NE(markdown, nullptr);
    EXPECT_TRUE(markdown->GetValue().Contains("Notes"));
    // The heading marker is gone, which shows that the details value had the file rendered as
    // markdown and not shown raw.
    EXPECT_FALSE(markdown->GetValue().Contains("#"));
}

TEST_F(MainFramePanes, FalseConditionOrNoFileNameGivesNoControl) {
    MainFrame& frame = Frame();
    const ElementDesc cases[] = {PaneElement("licence.rtf", "", kFalseCondition), PaneElement(nullptr)};
    for (const ElementDesc& record : cases) {
        SCOPED_TRACE(record.text ? record.text : "(no text)");
        EXPECT_EQ(frame.CreateRichTextPane(record, 313, {}, {100, 100}), nullptr);
        EXPECT_EQ(frame.CreateHtmlPane(record, 319, {}, {100, 100}), nullptr);
        EXPECT_EQ(frame.CreatePlainTextPane(record, 320, {}, {100, 100}), nullptr);
    }
    // A null result is not enough: a control created and then given up would still be a child of
    // the panel.
    EXPECT_TRUE(frame.GetPagePanel()->GetChildren().empty());
}

// A text that cannot be shown is never an empty pane; a page that asks about
// it (to accept a licence) cannot be passed, and a page that asks nothing can.
TEST_F(MainFramePanes, AFileThatCannotBeShownSaysWhyAndHoldsAPageThatAsksAboutIt) {
    const std::string why = "The text \"missing.txt\" cannot be shown: the setup holds no file of that name.";
    MainFrame& frame = Frame();
    wxTextCtrl* plain = frame.CreatePlainTextPane(PaneElement("missing.txt"), 320, {}, {300, 100});
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->GetValue().utf8_string(), why);
    // The page has no fields yet, so it asks nothing and the missing text does not hold it.
    EXPECT_STREQ(engine_.GetPageHold(), "");

    // The check box makes the page ask something. It must be added before the next pane is
    // created, as that is when the hold is set.
    engine_.dialogs()[0].fields.append(FieldDesc("I accept", "ACCEPT", kFieldCheckBox, 0, 0, "", "", 0, 0, "", "", "",
                                                 0, 0, -1, -1, -1, -1, -1, -1, -1));
    wxRichTextCtrl* rich = frame.CreateRichTextPane(PaneElement("missing.txt"), 313, {}, {300, 100});
    ASSERT_NE(rich, nullptr);
    EXPECT_EQ(rich->GetValue().utf8_string(), why + "\nThis page cannot be passed.");
    EXPECT_STREQ(engine_.GetPageHold(),
                 "the page \"Install\" asks about a text that cannot be shown, and cannot be passed");
    // The hold has to stop the move itself: Next returns -1 and the page stays at index 0.
    EXPECT_EQ(engine_.Next(&gui_, 1), -1);
    EXPECT_EQ(engine_.GetCurrentDialog(), 0);

    wxHtmlWindow* html = frame.CreateHtmlPane(PaneElement("missing.txt"), 319, {}, {300, 100});
    ASSERT_NE(html, nullptr);
    EXPECT_NE(html->ToText().Find("cannot be shown"), wxNOT_FOUND);
}

TEST_F(MainFramePanes, ThemedPlainPaneTakesActiveTextNotTheElementsColour) {
    engine_.SetTheme();
    ElementDesc record = PaneElement("notes.txt");
    // Pure red in 0x00BBGGRR order, unlike either theme colour, so the check can tell which source
    // won.
    record.fgColour = 0x000000FF;
    wxTextCtrl* plain = Frame().CreatePlainTextPane(record, 320, {}, {100, 100});
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->GetForegroundColour(), ThemeColour(kPaneActiveText));
}

TEST_F(MainFramePanes, TaskRowsFollowShowAndEnableConditions) {
    // Four tasks less the hidden one. If a second build added to the first, it would return 6.
    EXPECT_EQ(Frame().BuildTaskRows(), 3);
    EXPECT_EQ(Frame().BuildTaskRows(), 3) << "a second build starts afresh";
    engine_.AddTaskIcons();
    Frame().LoadTaskIcons();
    wxListCtrl* list = TaskList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetName(), "listCtrl");
    EXPECT_TRUE(list->HasFlag(wxLC_REPORT));
    EXPECT_FALSE(list->HasFlag(wxLC_SMALL_ICON));
    EXPECT_EQ(RowTexts(*list), (std::vector<std::string>{"Preparing", "Copy files", "Preparing again"}));
    // The image index equals the status value, so the order of the icons in the image list must
    // match the status constants.
    EXPECT_EQ(RowImage(*list, 0), kTaskFinished);
    EXPECT_EQ(RowImage(*list, 1), kTaskUnreached);
    EXPECT_EQ(RowImage(*list, 2), kTaskNotStarted);
    EXPECT_EQ(list->GetItemTextColour(0), wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
    EXPECT_EQ(list->GetItemTextColour(1), wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
    // One pixel less than the list's width of 300.
    EXPECT_EQ(list->GetColumnWidth(0), 299);
}

TEST_F(MainFramePanes, IconSizeComesFromDetailsAndWithoutIconsRowsHaveNone) {
    engine_.AddTaskIcons();
    const struct {
        const char* details;
        wxSize expected;
    } cases[] = {{"size=32;height=16", {32, 16}}, {"Size=32", {16, 16}}, {"size=100000", {256, 256}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.details);
        Frame().LoadTaskIcons();
        wxListCtrl* list = TaskList(c.details);
        ASSERT_NE(list->GetImageList(wxIMAGE_LIST_SMALL), nullptr);
        EXPECT_EQ(list->GetImageList(wxIMAGE_LIST_SMALL)->GetSize(), c.expected);
    }
    // One missing icon drops the whole image list: row 0 has the finished status, yet it loses its
    // image too.
    engine_.payload.files.erase("icon_current");
    Frame().LoadTaskIcons();
    wxListCtrl* list = TaskList();
    EXPECT_EQ(list->GetImageList(wxIMAGE_LIST_SMALL), nullptr);
    EXPECT_EQ(RowImage(*list, 0), -1);
}

TEST_F(MainFramePanes, SetTaskItemUpdatesEveryRowOfTheName) {
    engine_.AddTaskIcons();
    engine_.SetTheme();
    Frame().LoadTaskIcons();
    // With no list registered the call still returns 0, as it does for an unknown name below, so
    // the result does not tell whether a row changed.
    EXPECT_EQ(gui_.SetTaskItem("Prepare", "Without a list", 1), 0);
    wxListCtrl* list = TaskList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetItemTextColour(1), ThemeColour(kPaneInactiveText));

    // Names match without regard to case, so rows 0 and 2 both change.
    EXPECT_EQ(gui_.SetTaskItem("PREPARE", "Prepared", kTaskFinished), 0);
    EXPECT_EQ(RowTexts(*list), (std::vector<std::string>{"Prepared", "Copy files", "Prepared"}));
    EXPECT_EQ(RowImage(*list, 0), kTaskFinished);
    EXPECT_EQ(RowImage(*list, 2), kTaskFinished);

    EXPECT_EQ(gui_.SetTaskItem("copy", "Copy skipped", kTaskUnreached), 0);
    EXPECT_EQ(RowImage(*list, 1), kTaskUnreached);
    EXPECT_EQ(list->GetItemTextColour(1), ThemeColour(kPaneInactiveText));
    // The status passed in decides the colour: the row turns active although its enable condition
    // is still false.
    EXPECT_EQ(gui_.SetTaskItem("Copy", "Copying", kTaskCurrent), 0);
    EXPECT_EQ(list->GetItemTextColour(1), ThemeColour(kPaneActiveText));

    EXPECT_EQ(gui_.SetTaskItem("Unknown", "Nothing", kTaskFailed), 0);
    EXPECT_EQ(RowTexts(*list), (std::vector<std::string>{"Prepared", "Copying", "Prepared"}));
}

TEST_F(MainFramePanes, TaskListTakesNoInputAndPassesTheFocusOn) {
    MainFrame& frame = Frame();
    wxPanel* panel = frame.GetPagePanel();
    // The panel owns its child windows and deletes them. The list spans x from 10 to 310, so
    // buttons at 320 stay clear of the simulated clicks.
    auto* before = new wxButton(panel, wxID_ANY, "Before", {320, 10});
    wxListCtrl* list = TaskList();
    auto* after = new wxButton(panel, wxID_ANY, "After", {320, 60});
    // Fixes the tab order as before, list, after, which the two focus checks below rely on.
    list->MoveAfterInTabOrder(before);
    after->MoveAfterInTabOrder(list);
    frame.Show();
    frame.Raise();
    // Simulated clicks go to whatever is at that screen position, so the list has to be visible
    // first.
    ASSERT_TRUE(guitest::PumpUntil([&] { return list->IsShownOnScreen(); }));

    wxUIActionSimulator simulator;
    const wxRect row = [&] {
        wxRect rect;
        list->GetItemRect(0, rect);
        return rect;
    }();
    // Aims 20 pixels into the first row at half its height. The rectangle is in client coordinates
    // and the simulator wants screen ones.
    simulator.MouseMove(list->ClientToScreen(row.GetPosition() + wxPoint(20, row.height / 2)));
    simulator.MouseClick();
    simulator.MouseDblClick();
    // The clicks arrive as queued events; without this the checks would pass before the list had
    // seen them.
    guitest::PumpPending();
    EXPECT_EQ(list->GetSelectedItemCount(), 0);
    EXPECT_NE(wxWindow::FindFocus(), list);

    list->SetFocus();
    EXPECT_TRUE(guitest::PumpUntil([&] { return wxWindow::FindFocus() == after; }));
    // After a move back, focus given to the list must go to the control before it instead of the
    // one after.
    MainFramePageProbe::SetNavigateForward(frame, false);
    list->SetFocus();
    EXPECT_TRUE(guitest::PumpUntil([&] { return wxWindow::FindFocus() == before; }));
}

// Builds a page of the three panes and the task list, shown for a look.
class MainFramePaneGallery : public MainFramePanes {
protected:
    // Lays out two columns, x 10 to 290 and 310 to 590, and two rows, y 10 to 200 and 215 to 405,
    // which fit the 600 x 420 page. It returns void because the ASSERT macros need that; a failed
    // one leaves only this helper.
    void ShowEveryPane(const std::string& shotName) {
        engine_.AddTaskIcons();
        MainFrame& frame = Frame();
        frame.LoadTaskIcons();
        ASSERT_NE(frame.CreateRichTextPane(PaneElement("licence.rtf"), 313, {10, 10}, {280, 190}), nullptr);
        ASSERT_NE(frame.CreateHtmlPane(PaneElement("readme.html"), 319, {310, 10}, {280, 190}), nullptr);
        ASSERT_NE(frame.CreatePlainTextPane(PaneElement("notes.md", "OrvikMarkdown"), 320, {10, 215}, {280, 190}),
                  nullptr);
        const ElementDesc record("TaskList", 16, 0, 0, 0, 0, "", "", nullptr, kAlignNone, kAlignNone, -1, -1);
        ASSERT_NE(frame.CreateTaskList(record, 316, {310, 215}, {280, 190}), nullptr);
        for (wxWindow* child : frame.GetPagePanel()->GetChildren()) child->Show();
        frame.Show();
        frame.Raise();
        ASSERT_TRUE(guitest::PumpUntil([&] { return frame.IsShownOnScreen(); }));
        // Lets pending paint events run so that the screenshot shows finished panes.
        guitest::PumpPending();
        guitest::SaveScreenshot(frame, shotName);
    }
};

KAVO_SUITE_LABEL(MainFramePaneGallery, display);

TEST_F(MainFramePaneGallery, WithoutTheme) { ShowEveryPane("text_panes"); }

TEST_F(MainFramePaneGallery, WithTheme) {
    // Must come first, since ShowEveryPane creates the frame and its panes.
    engine_.SetTheme();
    ShowEveryPane("text_panes_themed");
}

}  // namespace
}  // namespace main_frame_panes_test
