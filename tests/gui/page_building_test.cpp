/*
 * Builds real pages from dialog records and checks the controls that result: their places, window
 * ids, visibility, validation, focus and the outputs bound to them. A test fills the engine's only
 * dialog, calls Build() to create the window, then drives the page through the GUI object's calls
 * and reads the frame's lists. StubPageField stands in for the real fields and counts what is done
 * to it. Records changed after Build() take effect when the dialog is entered again. The field
 * maker and the slide show memory outlive a test, so the fixture puts both back afterwards.
 */
#include <algorithm>

#include <wx/checkbox.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "tests/gui/image_codec_writers.h"
#include "tests/gui/window_harness.h"
#include "tests/support/log_capture.h"
#include "tests/support/memory_payload.h"
#include "tests/support/suite_labels.h"
#include "tests/support/work_recording_installer.h"
#include "ui/gui/custom_progress_bar.h"
#include "ui/gui/dialog_field.h"
#include "ui/gui/main_frame.h"
#include "ui/gui/wx_gui.h"

namespace page_building_test {
namespace {

// A field whose validity the test sets; it makes one check box.
class StubPageField : public DialogField {
public:
    // The field keeps a pointer to the flag and not its value, so a test can change the validity
    // after the page is built. The flag must outlive the field.
    StubPageField(const FieldDesc& record, int spacing, int index, const bool* valid)
        : DialogField(record, spacing, index), valid_(valid) {}
    void OnControl(int controlId) override { commandedId = controlId; }
    void CreateControls(int& x, int& y, int& nextId, bool isShown) override {
        shown = isShown;
        height = 20;
        control = new wxCheckBox(mainFrame->GetPagePanel(), nextId, "stub", wxPoint(x, y), wxSize(desc.w, height));
        // The id is registered and then advanced, so each field uses exactly one id and the next
        // field starts at the following one. Registering is what lets OnFieldCommand find this
        // field by the id of its control.
        mainFrame->RegisterFieldCommand(nextId++, this);
        // Kept before y advances, so it is this field's own top and not that of the next one.
        createdAt = y;
        y += height;
    }
    void LoadValue() override { ++loads; }
    void StoreValue() override { ++stores; }
    void LayOut(int& y) override {
        laidOutAt = y;
        y += height;
    }
    bool Validate() override { return *valid_; }

    int commandedId = -1;
    int createdAt = -1;
    int laidOutAt = -1;
    int loads = 0;
    int stores = 0;

private:
    const bool* valid_;
};

// Fills the parts of the record that the tests don't vary: no alignment, and -1 for both colours.
ElementDesc PageElement(const char* name, int type, int x, int y, int w, int h, const char* condition = "",
                        const char* text = "") {
    return ElementDesc(name, type, x, y, w, h, condition, "", text, kAlignNone, kAlignNone, -1, -1);
}

// The y of 250 and the height of 24 are fixed here, which is where the 312 and the 30 expected at
// scale 1.25 come from. A negative width and a right alignment change how w and x are read; the
// first two button tests work through both.
ButtonDesc PageButton(const char* label, int flags, int x, int w, const char* condition = "", int hAlign = 0) {
    return ButtonDesc(label, condition, "", 0, flags, x, 250, w, 24, hAlign, kAlignNone, -1, -1, -1, -1);
}

FieldDesc PageField(const char* variable, int y, const char* validationVariable = "") {
    return FieldDesc("label", variable, kFieldCheckBox, 20, y, "", "", 200, 0, "", "", validationVariable, 0, 0, -1, -1,
                     -1, -1, -1, -1, -1);
}

// An engine with one 500 x 300 dialog that the test fills before the window
// builds it.
class PageEngine : public WorkRecordingInstaller {
public:
    PageEngine() {
        description().parse(
            "<OrvikGroupInstallation><ProductDesc><Fullname>Orvik Viewer</Fullname>"
            "</ProductDesc></OrvikGroupInstallation>");
        dialogs().append(DialogDesc("Welcome", -1, 500, 300, ColourPair{-1, -1}, 0, ""));
        setCurrentPage(0, -1);
        SetPayloadSource(&payload);
    }
    // A reference into the engine's list, so changes made through it are what the next build or
    // EnterDialog reads.
    DialogDesc& page() { return dialogs()[0]; }

    MemoryPayload payload;
};

class PageBuildingTest : public guitest::MainWindowTest {
protected:
    void SetUp() override {
        guitest::WindowFrontEndTest::SetUp();
        // The maker captures the fixture and hands over a new object; the frame's FieldList holds
        // it in a unique_ptr and frees it. Since this is the source of the fields, the tests may
        // static_cast them to StubPageField.
        SetDialogFieldMaker([this](const FieldDesc& record, int spacing, int index) -> DialogField* {
            return new StubPageField(record, spacing, index, &fieldsValid_);
        });
    }
    void TearDown() override {
        guitest::MainWindowTest::TearDown();
        // The maker points at this fixture, which is about to be destroyed, so it must not stay
        // installed for the next test.
        SetDialogFieldMaker(nullptr);
        // The slide show memory is reached through a static function and outlives the window. The
        // slide show test leaves a random source there that refers to a local variable of its
        // body, and lastIndex would carry over into later tests as well.
        MainFrame::SlideShow() = SlideShowMemory();
    }
    MainFrame* Build() {
        gui_.SetEngine(&engine_);
        return gui_.CreateMainFrame();
    }
    // Compares the names exactly, unlike the frame's own lookup, and returns null when there is no
    // match. The pointer leads into the list, so it is only good until the list changes.
    static const PageItem* Named(const PArray<PageItem>& list, const char* name) {
        for (const PageItem& item : list)
            if (strcmp(item.name, name) == 0) return &item;
        return nullptr;
    }

    bool fieldsValid_ = true;
    PageEngine engine_;
};

TEST(AlignInRectPlacement, AlignsInsideTheBoxAndLeavesOversizedPicturesAtTheCorner) {
    struct Case {
        wxRect box;
        wxSize size;
        int vertical;
        int horizontal;
        wxPoint expected;
    };
    // Right and bottom stop one pixel short of the edge: 10 + 100 - 40 - 1 = 69 and 20 + 50 - 20 -
    // 1 = 49. Centring halves the free room: 10 + 60 / 2 = 40 and 20 + 30 / 2 = 35. A picture that
    // fills the box in just one direction stays at the corner in both, as the 40 x 50 case shows,
    // and so does one in a box with a negative x.
    const Case cases[] = {
        {{10, 20, 100, 50}, {40, 20}, kAlignBottom, kAlignRight, {69, 49}},
        {{10, 20, 100, 50}, {40, 20}, kAlignCenter, kAlignCenter, {40, 35}},
        {{10, 20, 100, 50}, {40, 20}, kAlignTop, kAlignLeft, {10, 20}},
        {{10, 20, 100, 50}, {40, 20}, kAlignNone, kAlignNone, {10, 20}},
        {{10, 20, 100, 50}, {100, 50}, kAlignBottom, kAlignRight, {10, 20}},
        {{10, 20, 100, 50}, {40, 50}, kAlignBottom, kAlignRight, {10, 20}},
        {{-5, 20, 100, 50}, {40, 20}, kAlignBottom, kAlignRight, {-5, 20}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AlignInRect(c.box, c.size, c.vertical, c.horizontal), c.expected)
            << c.box.x << "," << c.box.y << " " << c.size.x << "x" << c.size.y;
}

KAVO_SUITE_LABEL(PageBuildingTest, display);

TEST_F(PageBuildingTest, ButtonsAreScaledAndAnchoredToThePage) {
    FontScale = 1.25;
    engine_.page().width = 400;
    // A negative width leaves that much free at the right edge. The page is 400 * 1.25 = 500 wide,
    // x is 12.5 cut to 12 and the margin is 20 * 1.25 = 25, so the width is 500 - 12 - 25 = 463.
    engine_.page().buttons.append(PageButton("Wide", 0, 10, -20));
    MainFrame* frame = Build();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetClientSize(), wxSize(500, 375));
    const ButtonItem& wide = frame->GetButtons(false)[0];
    EXPECT_EQ(wide.x, 12);
    EXPECT_EQ(wide.width, 463);
    EXPECT_EQ(wide.control->GetRect(), wxRect(12, 312, 463, 30));
}

TEST_F(PageBuildingTest, RightAnchoredButtonCountsFromTheRightEdge) {
    engine_.page().width = 600;
    // With right alignment x is the distance from the page's right edge to the button's left edge:
    // 600 - 90 = 510. The button's width of 80 plays no part.
    engine_.page().buttons.append(PageButton("Next", 0, 90, 80, "", kAlignRight));
    MainFrame* frame = Build();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetButtons(false)[0].x, 510);
}

TEST_F(PageBuildingTest, EnterDialogResizesToTheNewDialog) {
    FontScale = 1.5;
    MainFrame* frame = Build();
    ASSERT_NE(frame, nullptr);
    engine_.dialogs().append(DialogDesc("Second", -1, 333, 201, ColourPair{-1, -1}, 0, ""));
    engine_.setCurrentPage(1, -1);
    EXPECT_EQ(gui_.EnterDialog(1), 0);
    // Fractions are cut off and not rounded: 333 * 1.5 = 499.5 gives 499, and 201 * 1.5 = 301.5
    // gives 301.
    EXPECT_EQ(frame->GetClientSize(), wxSize(499, 301));
}

TEST_F(PageBuildingTest, ControlsTakeTheirIdsHiddenAndConditionsShowThem) {
    // Set before the build, so the conditions on "box" and "Extra" are false from the start.
    engine_.SetVariable("SHOW", "0");
    DialogDesc& page = engine_.page();
    page.elements.append(PageElement("line", kElementHLine, 10, 10, 200, 2));
    page.elements.append(PageElement("box", kElementBorder, 10, 20, 200, 100, "'[SHOW]'=='1'"));
    page.elements.append(PageElement("list", kElementList, 10, 130, 200, 60));
    page.buttons.append(PageButton("Back", 0, 10, 80));
    page.buttons.append(PageButton("Extra", 0, 100, 80, "'[SHOW]'=='1'"));
    page.fields.append(PageField("A", 0));
    MainFrame* frame = Build();
    ASSERT_NE(frame, nullptr);
    gui_.EnterDialog(0);

    const PArray<PageItem>& elements = frame->GetElements(false);
    ASSERT_EQ(elements.getCount(), 3);
    // The id follows the position in the record list. Entering the dialog creates these controls
    // hidden, even those without a condition; EnableControls shows them later.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(elements[i].id, kDialogElementIds + i);
        ASSERT_NE(elements[i].control, nullptr);
        EXPECT_EQ(elements[i].control->GetId(), kDialogElementIds + i);
        EXPECT_FALSE(elements[i].control->IsShown()) << elements[i].name;
    }
    const PArray<ButtonItem>& buttons = frame->GetButtons(false);
    ASSERT_EQ(buttons.getCount(), 2);
    EXPECT_EQ(buttons[0].control->GetId(), kDialogButtonIds);
    EXPECT_EQ(buttons[1].control->GetId(), kDialogButtonIds + 1);
    EXPECT_FALSE(buttons[1].control->IsShown());
    ASSERT_EQ(frame->GetFields(false).size(), 1);
    EXPECT_EQ(frame->GetFields(false)[0]->control->GetId(), kFieldControlIds);

    // Showing the page still respects conditions: "box" stays hidden while SHOW is 0.
    gui_.EnableControls(0, -1, 1);
    EXPECT_TRUE(elements[0].control->IsShown());
    EXPECT_FALSE(elements[1].control->IsShown());
    EXPECT_TRUE(elements[2].control->IsShown());

    engine_.SetVariable("SHOW", "1");
    // Setting the variable alone changes nothing on the page; it is this refresh that evaluates
    // the conditions again and shows both the element and the button.
    gui_.RefreshDialog(0, -1, 1 | 8, 0);
    EXPECT_TRUE(elements[1].control->IsShown());
    EXPECT_TRUE(buttons[1].control->IsShown());

    // Hidden by hand, to tell whether ReevaluateConditions touches elements that have no
    // condition. It must not, or it would undo a visibility set by other code.
    elements[0].control->Hide();
    gui_.ReevaluateConditions();
    EXPECT_FALSE(elements[0].control->IsShown()) << "an element without a condition is left alone";

    // Hiding ignores the conditions, so "box" goes too although SHOW is now 1.
    gui_.EnableControls(0, -1, 0);
    for (const PageItem& item : elements) EXPECT_FALSE(item.control->IsShown()) << item.name;
}

TEST_F(PageBuildingTest, SubDialogsNumberFromTheirOwnRangesAndKeepRetainedElements) {
    DialogDesc& page = engine_.page();
    page.buttons.append(PageButton("Next", 0, 10, 80));
    page.fields.append(PageField("A", 0));
    DialogDesc first("First", -1, 500, 300, ColourPair{-1, -1}, 0, "");
    first.elements.append(PageElement("kept", kElementList, 10, 10, 100, 50));
    first.elements.append(PageElement("other", kElementHLine, 10, 70, 100, 2));
    first.buttons.append(PageButton("Sub", 0, 10, 80));
    first.fields.append(PageField("B", 0));
    first.fields.append(PageField("C", -1));
    DialogDesc second("Second", -1, 500, 300, ColourPair{-1, -1}, 0, "");
    second.elements.append(PageElement("line", kElementHLine, 10, 5, 100, 2));
    // The same element as "kept" in the first sub-dialog but for the case of its name, with
    // another place, size and condition. That shows which parts a reused control takes from the
    // new record.
    second.elements.append(PageElement("KEPT", kElementList, 20, 30, 120, 40, "'[X]'=='1'"));
    page.subDialogs.append(first);
    page.subDialogs.append(second);
    MainFrame* frame = Build();
    ASSERT_NE(frame, nullptr);

    engine_.setCurrentPage(0, 0);
    gui_.ShowDialog(0, 0);
    const FieldList& subFields = frame->GetFields(true);
    ASSERT_EQ(subFields.size(), 2u);
    EXPECT_EQ(subFields[0]->control->GetId(), kSubFieldControlIds);
    EXPECT_EQ(subFields[1]->control->GetId(), kSubFieldControlIds + 1);
    EXPECT_EQ(frame->GetFieldCommands(false).getCount(), 1) << "the dialog's fields keep their commands";
    EXPECT_EQ(frame->GetFieldCommands(true).getCount(), 2);
    EXPECT_EQ(frame->GetButtons(true)[0].control->GetId(), kSubDialogButtonIds);
    // The ids belong to the dialog's field, to the second sub-dialog field and to no field at all.
    // The first sub-dialog field must therefore stay at -1, and the unknown id must pass without
    // effect. int{} gives the list one element type.
    for (int id : {int{kFieldControlIds}, kSubFieldControlIds + 1, kSubFieldControlIds + 2}) {
        wxCommandEvent command(wxEVT_CHECKBOX, id);
        frame->OnFieldCommand(command);
    }
    EXPECT_EQ(static_cast<StubPageField*>(frame->GetFields(false)[0].get())->commandedId, kFieldControlIds);
    EXPECT_EQ(static_cast<StubPageField*>(subFields[0].get())->commandedId, -1);
    EXPECT_EQ(static_cast<StubPageField*>(subFields[1].get())->commandedId, kSubFieldControlIds + 1);
    wxWindow* kept = Named(frame->GetElements(true), "kept")->control;
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->GetId(), kSubDialogElementIds);

    // The name is matched without regard to case. The element moves to the retained list, which is
    // how its window survives the DestroyDialogControls that follows.
    gui_.RetainControl("Kept");
    EXPECT_EQ(frame->GetRetainedElements().getCount(), 1);
    // Only the sub-dialog level is taken down; the dialog's own button and field remain, as they
    // are shared by its sub-dialogs.
    gui_.DestroyDialogControls();
    EXPECT_EQ(frame->GetElements(true).getCount(), 0);
    EXPECT_EQ(frame->GetFields(true).size(), 0);
    EXPECT_EQ(frame->GetButtons(false).getCount(), 1) << "the dialog level stays";
    EXPECT_EQ(frame->GetFields(false).size(), 1);

    engine_.setCurrentPage(0, 1);
    gui_.ShowDialog(0, 1);
    // Found under its first spelling, so the reused item keeps its old name while its condition
    // and position come from the new record.
    const PageItem* reused = Named(frame->GetElements(true), "kept");
    ASSERT_NE(reused, nullptr);
    // The same window as before and not a rebuilt one, so whatever it holds survives the change of
    // sub-dialog.
    EXPECT_EQ(reused->control, kept);
    EXPECT_EQ(kept->GetId(), kSubDialogElementIds);
    EXPECT_STREQ(reused->condition, "'[X]'=='1'");
    EXPECT_EQ(kept->GetPosition(), wxPoint(20, 30));
    // The reused window still has the first id of the range, so "line" has to take the next one
    // although it comes first in its record list. Two windows with one id would make lookups by id
    // ambiguous.
    EXPECT_EQ(Named(frame->GetElements(true), "line")->control->GetId(), kSubDialogElementIds + 1);
    EXPECT_EQ(frame->GetRetainedElements().getCount(), 0);
}

TEST_F(PageBuildingTest, FieldsAreValidatedAndTheStateFollows) {
    DialogDesc& page = engine_.page();
    page.buttons.append(PageButton("Next", kButtonDisableable, 10, 80));
    page.fields.append(PageField("A", 0, "A_OK"));
    // Set before Build() because the build validates the fields: the state, the variable and the
    // button are already checked without a refresh in between.
    fieldsValid_ = false;
    MainFrame* frame = Build();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(engine_.GetState(), kStateInvalidField);
    char value[8] = {};
    engine_.GetVariable("A_OK", value, sizeof value);
    EXPECT_STREQ(value, "0");
    wxWindow* next = frame->GetButtons(false)[0].control;
    EXPECT_FALSE(next->IsEnabled());

    fieldsValid_ = true;
    // Flag 1 makes the refresh validate again. State, button and validation variable have to
    // change together, as the page relies on all three to tell whether the user may go on.
    gui_.RefreshDialog(0, -1, 1, 0);
    EXPECT_EQ(engine_.GetState(), kStateReady);
    EXPECT_TRUE(next->IsEnabled());
    engine_.GetVariable("A_OK", value, sizeof value);
    EXPECT_STREQ(value, "1");

    // Valid fields would turn the state into kStateReady, as the refresh above did. Once an
    // installation is running the refresh must leave the state alone, or the page would report it
    // as not begun.
    engine_.SetState(kStateInstalling);
    gui_.RefreshDialog(0, -1, 1, 0);
    EXPECT_EQ(engine_.GetState(), kStateInstalling);
}

TEST_F(PageBuildingTest, FieldsStartAtTheirRecordAndTheLayoutAtTheTopMargin) {
    FontScale = 1.25;
    engine_.page().fields.append(PageField("A", 0));
    MainFrame* frame = Build();
    ASSERT_NE(frame, nullptr);
    auto* field = static_cast<StubPageField*>(frame->GetFields(false)[0].get());
    // The control is created at the y of its record, 0, while the layout pass places it again from
    // the top margin, which is 75 at this scale. The record's width is scaled as well: 200 * 1.25
    // = 250.
    EXPECT_EQ(field->createdAt, 0);
    EXPECT_EQ(field->desc.w, 250);
    gui_.RefreshDialog(0, -1, 2, 0);
    EXPECT_EQ(field->laidOutAt, 75);
    // Build and refresh together store and load the value once. Leaving the dialog stores it a
    // second time, so the last input is not lost, and removes the field's command.
    EXPECT_EQ(field->stores, 1);
    EXPECT_EQ(field->loads, 1);
    gui_.LeaveDialog(0);
    EXPECT_EQ(field->stores, 2);
    EXPECT_EQ(frame->GetFieldCommands(false).getCount(), 0);
}

// A field that asks for a refresh while its page is being built.
class RefreshingPageField : public StubPageField {
public:
    using StubPageField::StubPageField;
    // Asks for two refreshes with different flags while the frame's field list is still being
    // filled. Running either at once would work on a half-built page.
    void CreateControls(int& x, int& y, int& nextId, bool isShown) override {
        StubPageField::CreateControls(x, y, nextId, isShown);
        ActiveWxGUI->RefreshDialog(0, -1, 2, 0);
        ActiveWxGUI->RefreshDialog(0, -1, 1, 0);
    }
};

TEST_F(PageBuildingTest, RefreshAskedForDuringTheBuildRunsOnceAfterIt) {
    engine_.page().fields.append(PageField("A", 0));
    engine_.page().fields.append(PageField("B", 30));
    // The fields reach the GUI object through this global, so it has to be set before the build
    // creates them.
    ActiveWxGUI = &gui_;
    SetDialogFieldMaker([this](const FieldDesc& record, int spacing, int index) -> DialogField* {
        return new RefreshingPageField(record, spacing, index, &fieldsValid_);
    });
    MainFrame* frame = Build();
    ASSERT_NE(frame, nullptr);
    const FieldList& fields = frame->GetFields(false);
    ASSERT_EQ(fields.size(), 2u);
    for (const std::unique_ptr<DialogField>& field : fields) {
        // Two fields with two requests each make four requests, but each field is loaded only
        // once: the requests are gathered and run as one refresh after the build, with the flags
        // of both kinds.
        EXPECT_EQ(static_cast<StubPageField*>(field.get())->loads, 1) << "one refresh, with flag 2";
        EXPECT_GE(static_cast<StubPageField*>(field.get())->laidOutAt, 0);
    }
}

TEST_F(PageBuildingTest, FocusGoesToTheFirstShownEnabledDefaultButton) {
    DialogDesc& page = engine_.page();
    page.buttons.append(PageButton("Plain", 0, 10, 80));
    page.buttons.append(PageButton("Hidden", kButtonDefault, 100, 80, "0"));
    page.buttons.append(PageButton("Default", kButtonDefault, 200, 80));
    MainFrame* frame = Build();
    ASSERT_NE(frame, nullptr);
    frame->Show();
    const PArray<ButtonItem>& buttons = frame->GetButtons(false);
    // Focus starts on another button, so finding it on the third one proves that FocusDefault
    // moved it. Of the three only the third qualifies: the first lacks kButtonDefault and the
    // second has the condition "0".
    buttons[0].control->SetFocus();
    frame->FocusDefault(true);
    // The toolkit may deliver the focus change through its event queue, so pending events are
    // handled before FindFocus is asked.
    guitest::PumpPending();
    EXPECT_EQ(wxWindow::FindFocus(), buttons[2].control);
    EXPECT_EQ(frame->GetDefaultButtonId(), kDialogButtonIds + 2);

    buttons[2].control->Hide();
    frame->FocusDefault(true);
    EXPECT_EQ(frame->GetDefaultButtonId(), kDialogButtonIds + 2);
    // Brings the default back to the first button, so that the next call has to choose afresh and
    // can't just keep its earlier answer.
    frame->ResetPageState();
    EXPECT_EQ(frame->GetDefaultButtonId(), kDialogButtonIds);
    frame->FocusDefault(true);
    EXPECT_EQ(frame->GetDefaultButtonId(), kDialogButtonIds + 2) << "a hidden Default button still counts";
}

TEST_F(PageBuildingTest, NamedElementsBindTheOutputs) {
    DialogDesc& page = engine_.page();
    // The names are spelled in mixed case because an element is bound to its output by name
    // without regard to case.
    page.elements.append(PageElement("DESTFILELIST", kElementList, 10, 10, 300, 100));
    page.elements.append(PageElement("destination", kElementText, 10, 120, 300, 20));
    page.elements.append(PageElement("Overall", kElementProgress, 10, 150, 300, 20));
    page.elements.append(PageElement("Current", kElementProgress, 10, 180, 300, 20));
    MainFrame* frame = Build();
    ASSERT_NE(frame, nullptr);
    const WxGUI::BoundTargets& targets = gui_.GetBoundTargets();
    EXPECT_EQ(targets.details, frame->FindElementControl("destfilelist"));
    EXPECT_NE(targets.details, nullptr);
    ASSERT_NE(targets.status, nullptr) << "the label inside the Text element's panel shows the status";
    // The element's own control is a panel and the label is its child. The status text must go to
    // the label, while lookups by name return the panel.
    EXPECT_EQ(targets.status->GetParent(), frame->FindElementControl("Destination"));
    ASSERT_NE(targets.overallGauge, nullptr);
    ASSERT_NE(targets.secondGauge, nullptr);
    gui_.SetProgress(40);
    gui_.SetSecondProgress(70);
    gui_.AddDetailLine("copied", 1);
    gui_.SetStatusText("/opt/orvik/bin");
    EXPECT_EQ(targets.status->GetLabel(), "/opt/orvik/bin");
    // A path longer than the line loses its middle, not its end.
    const std::string longPath = "C:\\Program Files\\" + std::string(200, 'n') + "\\bin\\orvik.exe";
    gui_.SetStatusText(longPath.c_str());
    const wxString shown = targets.status->GetLabelText();
    EXPECT_NE(shown.Find("..."), wxNOT_FOUND) << shown;
    EXPECT_TRUE(shown.EndsWith("orvik.exe")) << shown;
    EXPECT_LE(targets.status->GetTextExtent(shown).x, targets.status->GetParent()->GetSize().x);
    EXPECT_EQ(targets.overallGauge->GetValue(), 40);
    EXPECT_EQ(targets.secondGauge->GetValue(), 70);
    // Adding a line also adds its line break, so the text ends in one.
    EXPECT_EQ(targets.details->GetValue(), "copied\n");
}

TEST_F(PageBuildingTest, ThemedProgressElementsAreCustomBars) {
    engine_.setHasColourTheme(1);
    engine_.page().elements.append(PageElement("Overall", kElementProgress, 10, 150, 300, 20));
    ASSERT_NE(Build(), nullptr);
    // With a colour theme the custom bar takes the place of the native gauge, and SetProgress has
    // to reach it through its own slot in the bound targets.
    ASSERT_NE(gui_.GetBoundTargets().overallBar, nullptr);
    gui_.SetProgress(55);
    EXPECT_EQ(gui_.GetBoundTargets().overallBar->GetValue(), 55u);
}

TEST_F(PageBuildingTest, TextElementsShowTheirTextAsWritten) {
    DialogDesc& page = engine_.page();
    page.elements.append(PageElement("amp", kElementText, 10, 10, 300, 20, "", "A & B"));
    // The literal is split because a hex escape takes in every hex digit that follows: \x9f
    // directly before e would be read as one longer escape. The same goes for \xff before cd
    // below.
    page.elements.append(PageElement("umlaut", kElementText, 10, 40, 300, 20, "",
                                     "Gr\xc3\xb6\xc3\x9f"
                                     "e"));
    page.elements.append(PageElement("bad", kElementText, 10, 70, 300, 20, "",
                                     "ab\xff"
                                     "cd\r\nef"));
    MainFrame* frame = Build();
    ASSERT_NE(frame, nullptr);
    const auto shown = [&](const char* name) {
        wxWindow* holder = frame->FindElementControl(name);
        // The element's panel holds the label as its first child. GetLabelText strips mnemonic
        // markers, so "A & B" only comes back whole if the ampersand was escaped when the label
        // was set.
        auto* text = dynamic_cast<wxStaticText*>(holder->GetChildren().GetFirst()->GetData());
        return text->GetLabelText();
    };
    EXPECT_EQ(shown("amp"), "A & B");
    EXPECT_EQ(shown("umlaut"), wxString::FromUTF8("Gr\xc3\xb6\xc3\x9f"
                                                  "e"));
    // The byte 0xff is not valid UTF-8 and becomes the replacement character U+FFFD, ef bf bd in
    // UTF-8; the rest of the text survives. The \r\n becomes a single \n.
    EXPECT_EQ(shown("bad"), wxString::FromUTF8("ab\xef\xbf\xbd"
                                               "cd\nef"));
}

// A text wraps within its element, a script without blanks between its
// characters too, and never past the page's edge; lines its element's height
// has no room for make it taller.
TEST_F(PageBuildingTest, TextElementsWrapWithinTheirRoom) {
    DialogDesc& page = engine_.page();
    const char* japanese =
        "\xe3\x83\x87\xe3\x83\xa2\xe3\x81\xb8\xe3\x82\x88\xe3\x81\x86\xe3\x81\x93\xe3\x81\x9d\xe3\x80\x82"
        "\xe5\xb0\x8f\xe3\x81\x95\xe3\x81\xaa\xe8\xa3\xbd\xe5\x93\x81\xe3\x82\x92\xe3\x82\xa4\xe3\x83\xb3"
        "\xe3\x82\xb9\xe3\x83\x88\xe3\x83\xbc\xe3\x83\xab\xe3\x81\x97\xe3\x81\xbe\xe3\x81\x99\xe3\x80\x82";
    page.elements.append(PageElement("japanese", kElementText, 10, 10, 120, 20, "", japanese));
    // Starts at x 300 with a width of 700 on a page 500 wide, so only 500 - 300 = 200 are visible
    // and the wrapping has to use those, not the width in the record.
    page.elements.append(PageElement("past", kElementText, 300, 100, 700, 20, "",
                                     "Welcome to the Kavo Demo installer, which installs a small sample product."));
    MainFrame* frame = Build();
    ASSERT_NE(frame, nullptr);
    int pageWidth = 0;
    int pageHeight = 0;
    frame->GetPageSize(pageWidth, pageHeight);
    for (const char* name : {"japanese", "past"}) {
        SCOPED_TRACE(name);
        wxWindow* holder = frame->FindElementControl(name);
        auto* text = dynamic_cast<wxStaticText*>(holder->GetChildren().GetFirst()->GetData());
        // The escape character is set to '\0' because wxSplit by default treats a backslash as one
        // and would alter the text.
        const wxArrayString lines = wxSplit(text->GetLabelText(), '\n', '\0');
        EXPECT_GT(lines.size(), 1u) << text->GetLabelText();
        // The room is whichever is narrower, the element or what is left of the page to its right.
        const int room = std::min(holder->GetSize().x, pageWidth - holder->GetPosition().x);
        for (const wxString& line : lines) EXPECT_LE(text->GetTextExtent(line).x, room) << line;
        EXPECT_GE(holder->GetSize().y, text->GetBestSize().y) << "no line is cut off below";
    }
}

TEST_F(PageBuildingTest, ImagesGetTheirControlWhenShown) {
    engine_.payload.files["logo"] = guitest::PngFileText(40, 20);
    ElementDesc image = PageElement("logo", kElementImage, 10, 20, 100, 50, "", "logo");
    // The picture is 40 x 20 in a box of 100 x 50, so inside the box it moves by 100 - 40 - 1 = 59
    // and 50 - 20 - 1 = 29, the same rule as AlignInRect follows.
    image.hAlign = kAlignRight;
    image.vAlign = kAlignBottom;
    engine_.page().elements.append(image);
    MainFrame* frame = Build();
    ASSERT_NE(frame, nullptr);
    gui_.EnterDialog(0);
    const PageItem& item = frame->GetElements(false)[0];
    // Entering the dialog only loads the picture. The control appears with the first
    // EnableControls, so code that goes through the elements must expect a null control here. The
    // id is still the one of the element's position.
    EXPECT_EQ(item.control, nullptr);
    EXPECT_TRUE(item.bitmap.IsOk());
    gui_.EnableControls(0, -1, 1);
    ASSERT_NE(item.control, nullptr);
    EXPECT_TRUE(item.control->IsShown());
    EXPECT_EQ(item.control->GetId(), kDialogElementIds);
    // Right and bottom also anchor the box to the far edges: 500 - 10 and 300 - 20.
    EXPECT_EQ(item.control->GetRect(), wxRect(490 + 59, 280 + 29, 40, 20));
}

TEST_F(PageBuildingTest, TextPanesAndTheTaskListAreMadeByTheirTypes) {
    engine_.setHasColourTheme(1);
    engine_.payload.files["notes.txt"] = "Plain notes";
    engine_.payload.files["page.htm"] = "<p>Page</p>";
    engine_.payload.files["licence.rtf"] = "{\\rtf1 Licence}";
    // The expected class is given by name and looked up in the toolkit's run-time class
    // information. Three entries name a payload file as their text, and the task list has none.
    const struct {
        const char* name;
        int type;
        const char* file;
        const char* controlClass;
    } panes[] = {
        {"rich", kElementRichEditText, "licence.rtf", "wxRichTextCtrl"},
        {"html", kElementHtmlEditText, "page.htm", "wxHtmlWindow"},
        {"plain", kElementPlainEditText, "notes.txt", "wxTextCtrl"},
        {"TaskList", kElementTaskLB, "", "wxListCtrl"},
    };
    for (const auto& pane : panes) {
        ElementDesc element = PageElement(pane.name, pane.type, 10, 10, 200, 100, "", pane.file);
        // The colours are 0x00BBGGRR, so the text colour is red and the background pure green. Of
        // the two the test expects only the background to take effect, and checks that on the
        // plain pane.
        element.fgColour = 0x0000FF;
        element.bkgColour = 0x00FF00;
        engine_.page().elements.append(element);
    }
    MainFrame* frame = Build();
    ASSERT_NE(frame, nullptr);
    for (const auto& pane : panes) {
        SCOPED_TRACE(pane.name);
        wxWindow* control = frame->FindElementControl(pane.name);
        ASSERT_NE(control, nullptr);
        EXPECT_TRUE(control->IsKindOf(wxClassInfo::FindClass(pane.controlClass)));
        // The element's own text colour never overrides the theme's.
        EXPECT_NE(control->GetForegroundColour(), wxColour(0xFF, 0, 0));
    }
    EXPECT_EQ(frame->FindElementControl("plain")->GetBackgroundColour(), wxColour(0, 0xFF, 0));
}

TEST_F(PageBuildingTest, SlideShowNeverRepeatsAndNeedsACount) {
    // The widths 10, 11 and 12 tell the pictures apart, so the bitmap's width shows which one was
    // loaded.
    for (int i = 0; i < 3; ++i) engine_.payload.files["slide" + std::to_string(i)] = guitest::PngFileText(10 + i, 10);
    int draws = 0;
    // Yields 0, 0, 1, 1, 2, 2 and so on. Using the draws as they come would show the same picture
    // twice in a row, so the slide show has to do something about a repeated one.
    MainFrame::SlideShow().random = [&draws] { return draws++ / 2; };
    engine_.page().elements.append(PageElement("slide", kElementSlideShow, 0, 0, 100, 100, "", "3"));
    MainFrame* frame = Build();
    ASSERT_NE(frame, nullptr);
    // The build has already chosen a picture, so the first EnterDialog below is compared with that
    // one.
    int last = MainFrame::SlideShow().lastIndex;
    for (int build = 0; build < 4; ++build) {
        gui_.EnterDialog(0);
        EXPECT_NE(MainFrame::SlideShow().lastIndex, last);
        last = MainFrame::SlideShow().lastIndex;
        EXPECT_EQ(frame->GetElements(false)[0].bitmap.GetWidth(), 10 + last);
    }

    struct Case {
        const char* count;
        bool pictured;
    };
    for (const Case& c : {Case{"1", true}, Case{"0", false}, Case{"many", false}}) {
        engine_.page().elements[0].SetText(c.count);
        // With a count of 1 the only picture is also the last one shown. It must still appear, so
        // the rule against repeats gives way here and must not keep searching for another. A count
        // of 0 or one that is not a number gives no picture.
        MainFrame::SlideShow().lastIndex = 0;
        gui_.EnterDialog(0);
        EXPECT_EQ(frame->GetElements(false)[0].bitmap.IsOk(), c.pictured) << c.count;
    }
}

TEST_F(PageBuildingTest, IdsPastALevelsRangeAreLogged) {
    LogCapture log;
    engine_.SetLog(&log);
    // Fifty buttons just fill their range, with the last id at 149, so there must be no warning
    // yet. The button added below is the first one past it.
    for (int i = 0; i < 50; ++i) engine_.page().buttons.append(PageButton("b", 0, 10, 20));
    ASSERT_NE(Build(), nullptr);
    EXPECT_FALSE(log.contains("WARNING: ")) << log.text();

    engine_.page().buttons.append(PageButton("one more", 0, 10, 20));
    for (int i = 0; i < 51; ++i) engine_.page().elements.append(PageElement("e", kElementHLine, 0, 0, 10, 2));
    // The records were changed after the build, so the dialog has to be entered again for the new
    // counts to be noticed.
    gui_.EnterDialog(0);
    EXPECT_TRUE(log.contains("WARNING: The page has too many buttons: their window ids run past 149")) << log.text();
    EXPECT_TRUE(log.contains("WARNING: The page has too many elements: their window ids run past 349")) << log.text();
    // The log is a local variable and the engine a member of the fixture, which lives longer, so
    // the engine must let go of it here.
    engine_.SetLog(nullptr);
}

TEST_F(PageBuildingTest, ClosedWindowLeavesEveryPageSlotHarmless) {
    DialogDesc& page = engine_.page();
    page.elements.append(PageElement("Destfilelist", kElementList, 10, 10, 300, 100));
    page.elements.append(PageElement("Overall", kElementProgress, 10, 150, 300, 20));
    page.fields.append(PageField("A", 0));
    MainFrame* frame = Build();
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(gui_.GetBoundTargets().details, nullptr);
    // The window goes away while the engine still has its page and the GUI object is still in use.
    // Each call below must notice the missing frame and return 0, also those that name a page, a
    // sub-dialog or an element of it.
    delete frame;
    EXPECT_EQ(gui_.GetMainFrame(), nullptr);
    EXPECT_EQ(gui_.GetBoundTargets().details, nullptr);
    EXPECT_EQ(gui_.GetBoundTargets().overallGauge, nullptr);
    EXPECT_EQ(gui_.SetProgress(50), 0);
    EXPECT_EQ(gui_.AddDetailLine("after", 1), 0);
    EXPECT_EQ(gui_.EnterDialog(0), 0);
    EXPECT_EQ(gui_.ShowDialog(0, 0), 0);
    EXPECT_EQ(gui_.RefreshDialog(0, -1, 31, 1), 0);
    EXPECT_EQ(gui_.EnableControls(0, -1, 1), 0);
    EXPECT_EQ(gui_.ReevaluateConditions(), 0);
    EXPECT_EQ(gui_.StoreDialogValues(0), 0);
    EXPECT_EQ(gui_.LeaveDialog(0), 0);
    EXPECT_EQ(gui_.LeaveSubDialog(0, 0), 0);
    EXPECT_EQ(gui_.DestroyDialogControls(), 0);
    EXPECT_EQ(gui_.RetainControl("Overall"), 0);
    EXPECT_EQ(gui_.ClearTaskList(), 0);
    EXPECT_EQ(gui_.EnableDisableableButtons(1), 0);
    EXPECT_EQ(gui_.UpdateNavigation(0, -1), 0);
}

TEST_F(PageBuildingTest, PageColoursAndOverlappingElements) {
    DialogDesc& page = engine_.page();
    page.elements.append(PageElement("under", kElementBorder, 10, 10, 100, 100));
    page.elements.append(PageElement("over", kElementHLine, 50, 50, 100, 2));
    page.elements.append(PageElement("apart", kElementHLine, 300, 250, 50, 2));
    MainFrame* frame = Build();
    ASSERT_NE(frame, nullptr);
    // The colour is 0x00BBGGRR, so 0x000000FF is pure red; it becomes the panel's background.
    frame->SetPageColours(ColourPair{0x000000FF, -1});
    EXPECT_EQ(frame->GetPagePanel()->GetBackgroundColour(), wxColour(255, 0, 0));
    // Everything is hidden first, so whatever is visible afterwards was shown by ShowOverlapping.
    gui_.EnableControls(0, -1, 0);
    wxWindow* under = frame->FindElementControl("under");
    // "under" covers 10 to 110 in both directions and "over" starts at 50, 50, so they meet, while
    // "apart" at 300, 250 does not. The element passed in is only the measure and is not shown
    // itself.
    frame->ShowOverlapping(under, true);
    EXPECT_FALSE(under->IsShown());
    EXPECT_TRUE(frame->FindElementControl("over")->IsShown());
    EXPECT_FALSE(frame->FindElementControl("apart")->IsShown());
}

TEST_F(PageBuildingTest, ThemedLineShowsInItsOwnColour) {
    engine_.setHasColourTheme(1);
    ElementDesc line = PageElement("line", kElementHLine, 10, 100, 400, 2);
    // Blue 00, green C0 and red FF give the rgb(255, 192, 0) expected below, as C0 is 192.
    line.fgColour = 0x0000C0FF;  // 0x00BBGGRR
    engine_.page().elements.append(line);
    MainFrame* frame = Build();
    ASSERT_NE(frame, nullptr);
    gui_.EnableControls(0, -1, 1);
    frame->Show();
    // The colour is read from the screen and not from the control, so the window must be visible
    // and freshly painted on top before the area is captured.
    ASSERT_TRUE(guitest::PumpUntil([frame] { return frame->IsShownOnScreen(); }));
    ASSERT_TRUE(guitest::RepaintOnTop(*frame));
    const wxImage seen = guitest::ReadScreenArea(frame->FindElementControl("line")->GetScreenRect());
    ASSERT_TRUE(seen.IsOk());
    // The line is just 2 high, so the sample is taken from its first row, halfway along and clear
    // of the ends.
    const int middle = seen.GetWidth() / 2;
    const wxColour drawn(seen.GetRed(middle, 0), seen.GetGreen(middle, 0), seen.GetBlue(middle, 0));
    EXPECT_EQ(drawn.GetAsString(wxC2S_CSS_SYNTAX).utf8_string(), "rgb(255, 192, 0)");
}

TEST_F(PageBuildingTest, BuiltPageScreenshot) {
    engine_.setHasColourTheme(1);
    engine_.theme().SetColour(0x00F0E0D0, kThemeDialogBackground, nullptr);
    engine_.payload.files["logo"] = guitest::PngFileText(60, 40);
    DialogDesc& page = engine_.page();
    page.elements.append(PageElement("title", kElementText, 20, 15, 400, 20, "",
                                     "Welcome to A & B Gr\xc3\xb6\xc3\x9f"
                                     "e"));
    page.elements.append(PageElement("logo", kElementImage, 400, 10, 80, 60, "", "logo"));
    page.elements.append(PageElement("line", kElementHLine, 0, 80, -1, 2));
    page.elements.append(PageElement("frame", kElementBorder, 20, 95, 460, 120));
    page.elements.append(PageElement("Destfilelist", kElementList, 30, 110, 440, 60));
    page.elements.append(PageElement("Overall", kElementProgress, 30, 180, 440, 20));
    page.buttons.append(PageButton("&Back", 0, 250, 80));
    // Right alignment puts it at 500 - 160 = 340, just past "&Back", which covers 250 to 330.
    page.buttons.append(PageButton("&Next", kButtonDefault | kButtonDisableable, 160, 80, "", kAlignRight));
    page.buttons.append(PageButton("Help", kButtonLinkStyle, 20, 60));
    MainFrame* frame = Build();
    ASSERT_NE(frame, nullptr);
    gui_.EnableControls(0, -1, 1);
    gui_.SetProgress(60);
    gui_.AddDetailLine("copied readme.txt", 1);
    frame->Show();
    guitest::PumpUntil([frame] { return frame->IsShownOnScreen(); });
    // Handles what is still queued, so that progress, text and layout are drawn before the picture
    // is taken.
    guitest::PumpPending();
    guitest::SaveScreenshot(*frame, "built_page");
    // Index 1 is "&Next". It can be disabled by invalid fields, but this page has no fields, so it
    // stays enabled.
    EXPECT_TRUE(frame->GetButtons(false)[1].control->IsEnabled());
}

}  // namespace
}  // namespace page_building_test
