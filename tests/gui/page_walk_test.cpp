/*
 * Drives the main window through the pages of a small installation description and checks what is
 * built, stored, kept and destroyed on the way. The fixture parses the description into a
 * recording engine, which it hands to the front end, and installs a field maker that ties a text
 * box to an engine variable. One test steps with Next and Back and follows typed values from box
 * to variable and back into a rebuilt box. The other closes the window from inside the copy step
 * and keeps calling the front end afterwards. The field maker outlives a single fixture, so
 * teardown has to clear it.
 */
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include "tests/gui/window_harness.h"
#include "tests/support/work_recording_installer.h"
#include "ui/gui/custom_progress_bar.h"
#include "ui/gui/dialog_field.h"
#include "ui/gui/main_frame.h"
#include "ui/gui/wx_gui.h"

namespace page_walk_test {
namespace {

// A field that shows its variable in a text box and writes the box back
// when the page stores its values.
class WalkTextField : public DialogField {
public:
    WalkTextField(const FieldDesc& record, int spacing, int index, Installer* engine)
        : DialogField(record, spacing, index), engine_(engine) {}
    void OnControl(int) override {}
    // Creates the box at the given position and moves the caller's cursors on: y by the fixed
    // height of 24, nextId by one. The description gives its fields no height, so the box sets its
    // own.
    void CreateControls(int& x, int& y, int& nextId, bool isShown) override {
        shown = isShown;
        height = 24;
        control = new wxTextCtrl(mainFrame->GetPagePanel(), nextId, wxString(), wxPoint(x, y), wxSize(desc.w, height));
        // Registers the same id the control was just created with; the increment takes effect only
        // for the next control.
        mainFrame->RegisterFieldCommand(nextId++, this);
        // Has to come after the control exists, because LoadValue writes straight into it. This is
        // how a rebuilt page shows what was stored earlier.
        LoadValue();
        y += height;
    }
    void LoadValue() override {
        // Zero-filled, so the box ends up empty if the engine writes nothing into the buffer.
        char value[kPathSize] = {};
        engine_->GetVariable(desc.variable, value, sizeof value);
        // ChangeValue sends no text event, unlike SetValue, so loading does not look like typing
        // by the user.
        static_cast<wxTextCtrl*>(control)->ChangeValue(wxString::FromUTF8(value));
    }
    void StoreValue() override {
        // The temporary UTF-8 string lives until the end of the full expression, so the pointer
        // stays valid for the whole call but not beyond it.
        engine_->SetVariable(desc.variable, static_cast<wxTextCtrl*>(control)->GetValue().utf8_string().c_str());
    }
    void LayOut(int& y) override { y += height; }
    bool Validate() override { return true; }

private:
    // Borrowed from the fixture and not deleted here.
    Installer* engine_;
};

// The order of the dialogs gives their numbers: Owner 0, Steps 1, CopyProgress 2, Finish 3. Within
// Steps, Prepare is 0 and Configure is 1. Both steps name a text Banner, and Prepare retains its
// own, so the walk can tell a kept control from one made anew.
constexpr char kWalkDescription[] = R"(<OrvikGroupInstallation>
  <ProductDesc><Fullname>Orvik Viewer</Fullname></ProductDesc>
  <Dialogs>
    <Owner w="400" h="300">
      <Text x="10" y="10" w="300" h="20">Your name</Text>
      <Field Type="CheckBox" x="10" y="40" w="300">OWNER</Field>
      <Button x="90" y="40" w="80" HAlign="right" VAlign="bottom" Name="Next">Next</Button>
    </Owner>
    <Steps Special="HasSubDialogs" w="400" h="300">
      <TaskLB Name="TaskList" x="10" y="10" w="120" h="200"/>
      <TaskList>
        <Prepare CurrentLabel="Preparing"/>
        <Configure CurrentLabel="Configuring"/>
      </TaskList>
      <SubDialogs>
        <Prepare Retain="Banner">
          <Text Name="Banner" x="140" y="10" w="250" h="20">Kept</Text>
          <Field Type="CheckBox" x="140" y="40" w="200">PREPARE</Field>
          <Button x="90" y="40" w="80" HAlign="right" VAlign="bottom" Name="Next">Next</Button>
        </Prepare>
        <Configure>
          <Text Name="Banner" x="140" y="10" w="250" h="20">Made anew</Text>
          <Field Type="CheckBox" x="140" y="40" w="200">CONFIGURE</Field>
          <Button x="90" y="40" w="80" HAlign="right" VAlign="bottom" Name="Next">Next</Button>
        </Configure>
      </SubDialogs>
    </Steps>
    <CopyProgress w="400" h="300">
      <Text Name="Destination" x="10" y="10" w="380" h="20">Copying</Text>
      <Progress Name="Overall" x="10" y="40" w="380" h="20"/>
      <Progress Name="Current" x="10" y="70" w="380" h="20"/>
      <List Name="Destfilelist" x="10" y="100" w="380" h="120"/>
    </CopyProgress>
    <Finish Special="Finish" w="400" h="300">
      <Text x="10" y="10" w="300" h="20">Done.</Text>
    </Finish>
  </Dialogs>
</OrvikGroupInstallation>)";

// The recording engine whose copy step the test writes.
class WalkEngine : public WorkRecordingInstaller {
public:
    // An empty copyStep converts to false, and the recording version runs instead.
    int Install(InstallerUI* ui) override { return copyStep ? copyStep(ui) : WorkRecordingInstaller::Install(ui); }

    std::function<int(InstallerUI*)> copyStep;
};

// Counted from zero in the description above, so adding a dialog before CopyProgress means
// changing this number.
constexpr int kCopyProgressPage = 2;

// The engine moves through the pages with Next and Back while the window
// builds, leaves and rebuilds them; no click is involved.
class PageWalk : public guitest::MainWindowTest {
protected:
    void SetUp() override {
        guitest::WindowFrontEndTest::SetUp();
        ASSERT_EQ(engine_.description().parse(kWalkDescription), 0);
        ASSERT_EQ(engine_.ReadDialogs(0), 0);
        engine_.setCurrentPage(0, -1);
        // The maker ignores the record's type, so even the CheckBox fields become text boxes. It
        // captures the fixture, which is why it must not stay installed after the test.
        SetDialogFieldMaker([this](const FieldDesc& record, int spacing, int index) -> DialogField* {
            return new WalkTextField(record, spacing, index, &engine_);
        });
        gui_.SetEngine(&engine_);
    }
    void TearDown() override {
        guitest::MainWindowTest::TearDown();
        SetDialogFieldMaker(nullptr);
    }
    // Returns the box of the page's only field, or null when there are no fields or several. The
    // cast holds because the fixture's maker creates nothing but WalkTextField, whose control is a
    // wxTextCtrl.
    wxTextCtrl* FieldBox(bool sub) const {
        const FieldList& fields = gui_.GetMainFrame()->GetFields(sub);
        return fields.size() == 1 ? static_cast<wxTextCtrl*>(fields[0]->control) : nullptr;
    }
    // Gives dialog and sub-dialog as one string: "1/0" is the first step of Steps, and "0/-1" is
    // Owner, where -1 stands for no sub-dialog.
    std::string Page() {
        return std::to_string(engine_.GetCurrentDialog()) + "/" + std::to_string(engine_.GetCurrentSubDialog());
    }

    WalkEngine engine_;
};

TEST_F(PageWalk, PagesAreBuiltLeftAndRebuiltWithTheirValues) {
    MainFrame* frame = gui_.CreateMainFrame();
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(Page(), "0/-1");
    // A weak reference turns null when its window is destroyed, so the test can look for
    // destruction without touching a dead pointer.
    wxWeakRef<wxTextCtrl> ownerBox = FieldBox(false);
    ASSERT_TRUE(ownerBox);
    EXPECT_EQ(ownerBox->GetId(), kFieldControlIds);
    EXPECT_TRUE(ownerBox->IsShown());
    ownerBox->ChangeValue("Ada");

    // Into the first step: the dialog's field is stored, its controls go.
    engine_.Next(&gui_, 1);
    ASSERT_EQ(Page(), "1/0");
    EXPECT_EQ(engine_.value("OWNER"), "Ada");
    EXPECT_FALSE(ownerBox) << "the left page's field control was destroyed";
    // Steps has fields only inside its sub-dialogs, so the dialog level is empty here.
    EXPECT_EQ(frame->GetFields(false).size(), 0);
    wxWindow* taskList = frame->FindElementControl("TaskList");
    ASSERT_NE(taskList, nullptr);
    EXPECT_EQ(taskList->GetId(), kDialogElementIds);
    wxWindow* banner = frame->FindElementControl("Banner");
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->GetId(), kSubDialogElementIds);
    wxWeakRef<wxTextCtrl> prepareBox = FieldBox(true);
    ASSERT_TRUE(prepareBox);
    EXPECT_EQ(prepareBox->GetId(), kSubFieldControlIds);
    EXPECT_EQ(frame->GetButtons(true)[0].id, kSubDialogButtonIds);
    prepareBox->ChangeValue("fast");

    // To the next step: the sub-dialog's field is stored, the retained
    // banner and the dialog level stay.
    engine_.Next(&gui_, 1);
    ASSERT_EQ(Page(), "1/1");
    EXPECT_EQ(engine_.value("PREPARE"), "fast");
    EXPECT_FALSE(prepareBox);
    EXPECT_EQ(frame->FindElementControl("TaskList"), taskList);
    // Pointer equality shows that Prepare's banner itself survived; a new one built from
    // Configure's "Made anew" text would be a different window.
    EXPECT_EQ(frame->FindElementControl("Banner"), banner);
    EXPECT_EQ(banner->GetId(), kSubDialogElementIds);
    ASSERT_NE(FieldBox(true), nullptr);
    // The new box starts again at the first id of its range, which the destroyed box used before
    // it.
    EXPECT_EQ(FieldBox(true)->GetId(), kSubFieldControlIds);

    // Back again: each page is rebuilt and shows what was stored.
    engine_.Back(&gui_, 1);
    ASSERT_EQ(Page(), "1/0");
    ASSERT_NE(FieldBox(true), nullptr);
    EXPECT_EQ(FieldBox(true)->GetValue(), "fast");
    EXPECT_TRUE(FieldBox(true)->IsShown());
    engine_.Back(&gui_, 1);
    ASSERT_EQ(Page(), "0/-1");
    ASSERT_NE(FieldBox(false), nullptr);
    EXPECT_EQ(FieldBox(false)->GetValue(), "Ada");
    EXPECT_EQ(FieldBox(false)->GetId(), kFieldControlIds);
    EXPECT_EQ(frame->GetFields(true).size(), 0);
    EXPECT_EQ(frame->FindElementControl("TaskList"), nullptr);
    wxWindow* keptBanner = frame->FindElementControl("Banner");
    ASSERT_NE(keptBanner, nullptr) << "the step's Retain keeps its banner for the next step";
    EXPECT_FALSE(keptBanner->IsShown()) << "a kept element does not show on a page without it";
}

TEST_F(PageWalk, WindowDestroyedInTheMiddleOfTheCopyStepLeavesTheRestHarmless) {
    // The step pumps the toolkit through KeepAlive, which needs a running loop.
    wxEventLoop loop;
    // Declared after the loop, so it is destroyed first and the previous active loop is back
    // before this one goes away.
    wxEventLoopActivator active(&loop);
    // The two looks bind different progress controls, plain gauges or custom bars, so the closing
    // window is tried with both.
    for (const bool themed : {false, true}) {
        SCOPED_TRACE(themed ? "themed" : "plain");
        engine_.setHasColourTheme(themed ? 1 : 0);
        MainFrame* frame = gui_.CreateMainFrame();
        ASSERT_NE(frame, nullptr);
        bool reachedTheEnd = false;
        // Captures locals of this round by reference, so it may only run while the round lasts.
        engine_.copyStep = [&](InstallerUI* ui) {
            ui->SetProgress(30);
            ui->SetSecondProgress(70);
            ui->SetStatusText("/opt/orvik/bin");
            ui->AddDetailLine("/opt/orvik/readme.txt", 1);
            const WxGUI::BoundTargets& shown = gui_.GetBoundTargets();
            // A missing control yields an empty string or zero here and below, which fails the
            // comparison instead of crashing the test.
            EXPECT_EQ(shown.status ? shown.status->GetLabel() : wxString(), "/opt/orvik/bin");
            EXPECT_EQ(shown.details ? shown.details->GetValue() : wxString(), "/opt/orvik/readme.txt\n");
            if (themed) {
                EXPECT_EQ(shown.overallBar ? shown.overallBar->GetValue() : 0u, 30u);
                EXPECT_EQ(shown.secondBar ? shown.secondBar->GetValue() : 0u, 70u);
                EXPECT_EQ(shown.overallGauge, nullptr);
            } else {
                EXPECT_EQ(shown.overallGauge ? shown.overallGauge->GetValue() : 0, 30);
                EXPECT_EQ(shown.secondGauge ? shown.secondGauge->GetValue() : 0, 70);
                EXPECT_EQ(shown.overallBar, nullptr);
            }

            // The user closes the window while the step lets the toolkit run.
            frame->Close(true);
            // Close only starts the removal: a top-level window is deleted later, when the toolkit
            // gets to run. KeepAlive is therefore called repeatedly until the front end has
            // dropped its frame.
            EXPECT_TRUE(eventually([&] {
                ui->KeepAlive();
                return gui_.GetMainFrame() == nullptr;
            }));
            // From here on no window is left, and each call must cope with that, including the
            // detail line with a null text.
            ui->SetProgress(90);
            ui->SetSecondProgress(100);
            ui->SetStatusText("/opt/orvik/lib");
            ui->AddDetailLine("/opt/orvik/lib/orvik.so", 0);
            ui->AddDetailLine(nullptr, 1);
            ui->SetTaskItem("Prepare", "Prepared", 2);
            ui->KeepAlive();
            reachedTheEnd = true;
            return 0;
        };
        // Entering the page runs the copy step before the call returns, so reachedTheEnd can be
        // checked right after it.
        engine_.SetDialog(kCopyProgressPage, &gui_);
        EXPECT_TRUE(reachedTheEnd);
        EXPECT_EQ(gui_.GetMainFrame(), nullptr);
        EXPECT_EQ(gui_.GetBoundTargets().details, nullptr);
        // Drops the callback before the locals it refers to go out of scope.
        engine_.copyStep = nullptr;
    }
}

}  // namespace
}  // namespace page_walk_test
