/*
 * Exercises directory, check box and radio fields by building one page over a fake engine, driving
 * the controls through wx events and then reading back the engine's variables, write log and
 * state. A test first fills the engine with field records and variables, because building the page
 * turns them into controls and may already write to the engine. After that, a change in a control
 * goes to its variable and, where the page depends on that variable, on to a refresh of the page.
 * Two plain tests cover the text conversion and splitting helpers, and the last suite types real
 * keys into a shown window.
 */
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dirdlg.h>
#include <wx/modalhook.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "platform/root.h"
#include "tests/gui/field_page_engine.h"
#include "tests/gui/window_harness.h"
#include "tests/support/suite_labels.h"
#include "tests/support/test_files.h"
#include "ui/gui/custom_button.h"
#include "ui/gui/dialog_fields.h"
#include "ui/gui/labelled_controls.h"
#include "ui/gui/main_frame.h"
#include "ui/gui/wx_gui.h"

namespace dialog_fields_test {
namespace {

using guitest::FieldRecord;

// wxColour takes red, green, blue, while the records and the theme hold the same colours with red
// in the lowest byte. So this is what UseTheme's 0x302010 must come out as, and 0x0000C0 must come
// out as the red below.
const wxColour kThemeInputBackground(0x10, 0x20, 0x30);
const wxColour kThemeInvalidBackground(0xC0, 0x00, 0x00);

// A page of fields built over the fake engine by the test's front end.
class DialogFieldPage : public guitest::MainWindowTest {
protected:
    // The chooser is set through a free function, so it outlives the fixture object. A lambda left
    // behind would hold references to a finished test's locals, and the test of the default
    // chooser counts on none being set.
    void TearDown() override {
        guitest::MainWindowTest::TearDown();
        SetFolderChooser(nullptr);
    }
    // Call this after the records, variables and theme colours are in place, as the controls are
    // made from them here. Engine and GUI are pointed at each other before the frame is created,
    // since creating it already reads the page. Tests check the result for null before using any
    // field.
    MainFrame* Build() {
        engine_.gui = &gui_;
        gui_.SetEngine(&engine_);
        return gui_.CreateMainFrame();
    }
    // Gives null when the field at that index is of another type, so a wrong cast shows up as a
    // failed check. The index itself is not checked. The pointer is borrowed from the page: fetch
    // it again after the page is rebuilt.
    template <typename Field>
    Field* FieldAt(int i, bool sub = false) const {
        return dynamic_cast<Field*>(gui_.GetMainFrame()->GetFields(sub)[i].get());
    }
    // Sends the control's command as a click on it would.
    static void Click(wxWindow* control, wxEventType type) {
        wxCommandEvent command(type, control->GetId());
        command.SetEventObject(control);
        control->GetEventHandler()->ProcessEvent(command);
    }
    // Gives the fields the themed colours of a colour theme.
    void UseTheme() {
        engine_.setHasColourTheme(1);
        for (int i = 0; i < engine_.page().fields.getCount(); ++i) {
            FieldDesc& record = engine_.page().fields[i];
            record.inputBkgColour = 0x302010;
            record.invalidBkgColour = 0x0000C0;
            record.labelColour = 0x00FFFF;
        }
    }

    // The GUI keeps a pointer to this object, and the base TearDown runs while it still exists.
    guitest::FieldPageEngine engine_;
};

// Backslashes must pass through as ordinary characters, not as escapes, because folder paths are
// full of them. A byte that is not valid UTF-8 becomes the replacement character U+FFFD (EF BF BD)
// and the text after it survives, instead of the whole string turning empty.
TEST(FieldTextFromUtf8, BackslashesAndBadBytes) {
    EXPECT_EQ(TextFromUtf8("C:\\Program Files\\X"), "C:\\Program Files\\X");
    EXPECT_EQ(TextFromUtf8("a\xff\\b"), wxString::FromUTF8("a\xef\xbf\xbd\\b"));
}

TEST(SplitWxStringPieces, EmptyPiecesCountAndAFinalSeparatorEndsTheList) {
    struct Case {
        const char* text;
        std::vector<const char*> pieces;
    };
    // A separator closes the piece before it, and text left after the last one forms a final
    // piece. So ";x;;" has three separators and gives three pieces, "", "x" and "", with no
    // fourth, while "a;b" would give the same two as "a;b;".
    const Case cases[] = {
        {"a;b;", {"a", "b"}}, {"a;;b", {"a", "", "b"}}, {"a", {"a"}}, {"", {}}, {";", {""}}, {";x;;", {"", "x", ""}},
    };
    for (const Case& c : cases) {
        const wxArrayString pieces = SplitWxString(c.text, ';');
        // Must be fatal: the loop below indexes the expected pieces by the size of the actual
        // list.
        ASSERT_EQ(pieces.size(), c.pieces.size()) << c.text;
        for (size_t i = 0; i < pieces.size(); ++i) EXPECT_EQ(pieces[i], c.pieces[i]) << c.text << " piece " << i;
    }
}

TEST_F(DialogFieldPage, DirectoryWidthsFollowTheRecordAndTheIdsTheCreationOrder) {
    // Set before the page is built, since the layout scales its measures then and cuts the results
    // to whole pixels: 65 becomes 81.25 and is placed at 81.
    FontScale = 1.25;
    FieldDesc toEdge = FieldRecord(kFieldDirectory, "DIR_A");
    FieldDesc shorter = FieldRecord(kFieldDirectory, "DIR_B");
    // A negative width is a distance kept from the page's right edge, not a size.
    shorter.w = -40;
    engine_.page().fields.append(toEdge);
    engine_.page().fields.append(shorter);
    engine_.SetVariable("DIR_A", "C:\\A");
    engine_.SetVariable("DIR_B", "C:\\B");
    MainFrame* frame = Build();
    ASSERT_NE(frame, nullptr);
    const int pageWidth = frame->GetClientSize().x;
    const int spacing = 10;  // int(8 x 1.25)
    const int buttonWidth = 37;
    struct Expected {
        int endGap;
        int firstId;
    };
    // The second gap is the record's -40 scaled, 40 x 1.25 = 50; the first belongs to a record
    // with its default width. Each directory field takes three ids, for text box, label and button
    // in that order, so the second field starts three further on.
    const Expected expected[] = {{20, kFieldControlIds}, {50, kFieldControlIds + 3}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        auto* field = FieldAt<DirectoryField>(i);
        ASSERT_NE(field, nullptr);
        const int x = 31;  // int(25 x 1.25)
        // On a page 651 wide the first field gets 651 - 31 - 20 = 600. Its label takes 200, the
        // text box starts at 31 + 200 + 10 = 241 and is 400 - 20 - 37 = 343 wide, ending at 584.
        // The button then fills 594 to 631, one spacing after the box and flush with the field's
        // end.
        const int w = pageWidth - x - expected[i].endGap;
        EXPECT_EQ(field->desc.w, w);
        EXPECT_EQ(field->spacing, spacing);
        const wxRect text = field->GetTextBox()->GetRect();
        const wxRect button = field->GetBrowseButton()->GetRect();
        EXPECT_EQ(field->GetLabel()->GetPosition().x, x);
        EXPECT_EQ(field->GetLabel()->GetSize().x, w / 3);
        EXPECT_EQ(text.x, x + w / 3 + spacing);
        EXPECT_EQ(text.width, (2 * w) / 3 - 2 * spacing - buttonWidth);
        EXPECT_EQ(button.width, buttonWidth);
        EXPECT_EQ(button.height, text.height);
        // GetRight gives the last pixel inside the rectangle, so one is added to get the edge.
        EXPECT_EQ(button.GetRight() + 1, pageWidth - expected[i].endGap);
        EXPECT_EQ(field->GetBrowseButton()->GetLabel(), "...");
        EXPECT_EQ(field->GetTextBox()->GetId(), expected[i].firstId);
        EXPECT_EQ(field->GetLabel()->GetId(), expected[i].firstId + 1);
        EXPECT_EQ(field->GetBrowseButton()->GetId(), expected[i].firstId + 2);
        // The taller of label and box decides, plus one and a half spacings, here 15. This height
        // is also the step to the next field, as the last check shows.
        EXPECT_EQ(field->height, std::max(field->GetLabel()->GetSize().y, text.height) + spacing * 3 / 2);
    }
    EXPECT_EQ(FieldAt<DirectoryField>(0)->GetTextBox()->GetPosition().y, 81);  // int(65 x 1.25)
    EXPECT_EQ(FieldAt<DirectoryField>(1)->GetTextBox()->GetPosition().y, 81 + FieldAt<DirectoryField>(0)->height);
}

TEST_F(DialogFieldPage, ALongDirectoryLabelWrapsWithinItsThirdAndKeepsEveryWord) {
    const char* kLongLabel = "Cache folder (empty: invalid) for the frames of every simulation";
    FieldDesc shortLabel = FieldRecord(kFieldDirectory, "DIR_A", "Folder");
    FieldDesc longLabel = FieldRecord(kFieldDirectory, "DIR_B", kLongLabel);
    // A width of 300 gives each label a third, 100 pixels, which is the limit checked below.
    shortLabel.w = longLabel.w = 300;
    engine_.page().fields.append(shortLabel);
    engine_.page().fields.append(longLabel);
    ASSERT_NE(Build(), nullptr);
    auto* oneLine = FieldAt<DirectoryField>(0);
    auto* wrapped = FieldAt<DirectoryField>(1);
    wxStaticText* label = wrapped->GetLabel();

    // Wrapping puts a line break where a space was, so turning the breaks back into spaces must
    // give the original text. A lost or split word would show here.
    wxString words = label->GetLabel();
    words.Replace("\n", " ");
    EXPECT_EQ(words, kLongLabel);
    // The escape character is set to '\0' to switch off wxSplit's default treatment of
    // backslashes.
    const wxArrayString lines = wxSplit(label->GetLabel(), '\n', '\0');
    EXPECT_GT(lines.size(), 1u);
    for (const wxString& line : lines) EXPECT_LE(label->GetTextExtent(line).x, 100) << line;
    EXPECT_EQ(label->GetSize().x, 100);
    EXPECT_GT(label->GetSize().y, oneLine->GetLabel()->GetSize().y);

    // The text box stays on the label's first line; the field grows below it.
    const auto labelDrop = [](DirectoryField* field) {
        return field->GetLabel()->GetPosition().y - field->GetTextBox()->GetPosition().y;
    };
    EXPECT_EQ(labelDrop(wrapped), labelDrop(oneLine));
    EXPECT_EQ(wrapped->height, label->GetSize().y + wrapped->spacing * 3 / 2);
    EXPECT_EQ(wrapped->GetTextBox()->GetPosition().y, oneLine->GetTextBox()->GetPosition().y + oneLine->height);
}

TEST_F(DialogFieldPage, EmptyFolderIsInvalidUntilAPathIsTyped) {
    engine_.page().buttons.append(
        ButtonDesc("Next", "", "", 0, kButtonDisableable, 400, 40, 80, 24, kAlignNone, kAlignBottom, -1, -1, -1, -1));
    // The last argument names a variable that receives the field's validity, "1" or "0". The
    // engine's state and the disableable button must follow the same verdict, which is why all
    // three are checked together.
    engine_.page().fields.append(FieldRecord(kFieldDirectory, "TARGET", "Folder", "", "", "", "", "TARGET_OK"));
    engine_.SetVariable("TARGET", "");
    UseTheme();
    MainFrame* frame = Build();
    ASSERT_NE(frame, nullptr);
    auto* field = FieldAt<DirectoryField>(0);
    wxWindow* next = frame->GetButtons(false)[0].control;
    // The verdict is already there when the page has been built, before any typing: an empty
    // folder must not leave the button usable even for a moment.
    EXPECT_EQ(engine_.GetState(), kStateInvalidField);
    EXPECT_EQ(engine_.value("TARGET_OK"), "0");
    EXPECT_FALSE(next->IsEnabled());
    EXPECT_EQ(field->GetTextBox()->GetBackgroundColour(), kThemeInvalidBackground);
    EXPECT_TRUE(field->GetBrowseButton()->IsKindOf(wxCLASSINFO(wxDialogButton)));

    // SetValue on a text box sends the text event, as typing does, so storing, validating and
    // recolouring have all run when it returns. Only the stored copy gets backslashes; rewriting
    // the box itself would disturb whoever is typing.
    field->GetTextBox()->SetValue("C:/Orvik");
    EXPECT_EQ(engine_.value("TARGET"), "C:\\Orvik");
    EXPECT_EQ(engine_.GetState(), kStateReady);
    EXPECT_EQ(engine_.value("TARGET_OK"), "1");
    EXPECT_TRUE(next->IsEnabled());
    EXPECT_EQ(field->GetTextBox()->GetBackgroundColour(), kThemeInputBackground);
    EXPECT_EQ(field->GetTextBox()->GetValue(), "C:/Orvik") << "the box keeps what was typed";
}

// A folder that cannot be installed to keeps the run on its page: a box
// names the reason, whichever way Next is pressed.
TEST_F(DialogFieldPage, NextIsRefusedWithTheReasonWhileTheFolderCannotBeInstalledTo) {
    // Gives the Next button, which shifts by 1, a page to go to. Without it, staying on page 0
    // would not prove that the press was refused.
    engine_.dialogs().append(DialogDesc("After", -1, 500, 300, ColourPair{-1, -1}, 0, ""));
    engine_.page().buttons.append(ButtonDesc("&Next", "", "", 1, kButtonDialogShift | kButtonDefault, 400, 40, 80, 24,
                                             kAlignNone, kAlignBottom, -1, -1, -1, -1));
    engine_.page().fields.append(FieldRecord(kFieldDirectory, "TARGET", "Folder", "", "", "", "", "TARGET_OK"));
    engine_.SetVariable("TARGET", "C:\\Orvik");
    // The window asks the engine, which knows what the product puts there.
    ASSERT_EQ(engine_.description().parse("<OrvikGroupInstallation>"
                                          "<FileSet Name='Viewer'><FN Dest='[TARGET]'>viewer.exe</FN></FileSet>"
                                          "<UninstallWildcards><Files Dest='[TARGET]'>install.*</Files>"
                                          "</UninstallWildcards></OrvikGroupInstallation>"),
              0);
    engine_.ReadFileSets();
    std::string root;
    ASSERT_EQ(plat::platformRoot(root), 0);
    // Drive C: is the folder drives/c under the platform root, so this plain file is what makes
    // "C:\notes.txt\Orvik" impossible.
    writeFile(root + "/drives/c/notes.txt", "a file");
    // Comes to 2 + 15 x 100 + 51 = 1553 characters, within the 1559 a path may have. Adding
    // "\viewer.exe", 11 more, gives 1564, so the folder passes by itself and fails only for the
    // product's file.
    std::string nearTheLimit = "C:";
    for (int level = 0; level < 15; ++level) nearTheLimit += "\\" + std::string(99, 'o');
    nearTheLimit += "\\" + std::string(50, 'o');
    MainFrame* frame = Build();
    ASSERT_NE(frame, nullptr);
    wxTextCtrl* box = FieldAt<DirectoryField>(0)->GetTextBox();
    const int next = frame->GetButtons(false)[0].id;
    // Reasons quote the folder in its stored form, so "/opt/orvik" is reported with backslashes.
    // The run of 1557 letters after "C:\" makes 1560 characters, one more than allowed.
    const struct {
        std::string typed;
        std::string reason;
    } cases[] = {
        {"Orvik", "\"Orvik\" is not an absolute path on a drive, such as C:\\Program Files."},
        {"/opt/orvik", "\"\\opt\\orvik\" is not an absolute path on a drive, such as C:\\Program Files."},
        {"C:\\notes.txt\\Orvik", "\"C:\\notes.txt\" is a file, not a folder."},
        {"Q:\\Orvik", "There is no drive Q: on this computer."},
        {"C:\\" + std::string(1557, 'o'), "The folder is longer than 1559 characters."},
        {"", "No folder was given."},
        {"C:\\Program Files\\..\\..\\escape",
         "\"C:\\Program Files\\..\\..\\escape\" holds a \"..\" level: name the folder without it."},
        {"C:\\Orvik\x1b",
         "A folder cannot hold a tab, a line break or another control character (the answer holds 0x1B)."},
        {"C:\\", "The uninstall could not delete \"install.*\" in \"C:\\\": the folder is a root."},
        {nearTheLimit, "The folder is too long for the product: the path of its file \"viewer.exe\" would have " +
                           std::to_string(nearTheLimit.size() + 11) +
                           " characters, more than the 1559 a path may have."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.substr(0, 40));
        // Needed by the overlong case, which must leave the variable at the folder of the case
        // before it. The field is still invalid then, so the verdict rests on what the box holds,
        // not on what the variable kept.
        const std::string before = engine_.value("TARGET");
        box->SetValue(TextFromUtf8(c.typed.c_str()));
        // A text longer than a path is not stored cut: the variable keeps
        // the last folder that fitted.
        if (c.typed.size() > 1559) {
            EXPECT_EQ(engine_.value("TARGET"), before);
        }
        EXPECT_EQ(engine_.GetState(), kStateInvalidField);
        EXPECT_EQ(engine_.value("TARGET_OK"), "0");
        guitest::ScriptedMessageBoxes boxes;
        // Both ways of pressing must be refused, each with one box, hence the two boxes expected.
        // The cast gives the list a single element type, without which the loop would not compile.
        for (const int id : {next, static_cast<int>(kEnterCommandId)}) {
            wxCommandEvent press(wxEVT_BUTTON, id);
            frame->GetEventHandler()->ProcessEvent(press);
        }
        ASSERT_EQ(boxes.shown.size(), 2u);
        EXPECT_EQ(boxes.shown[0].text, c.reason);
        EXPECT_EQ(engine_.GetCurrentDialog(), 0);
    }
    // Taken directly below a drive's root: the uninstall judges its
    // wildcards there by whether the installation made the folder.
    box->SetValue("C:\\Orvik");
    EXPECT_EQ(engine_.GetState(), kStateReady);
    // A fresh recorder, so that a box from the refused cases cannot be mistaken for one shown by
    // the accepted press.
    guitest::ScriptedMessageBoxes none;
    wxCommandEvent press(wxEVT_BUTTON, next);
    frame->GetEventHandler()->ProcessEvent(press);
    EXPECT_TRUE(none.shown.empty());
    EXPECT_EQ(engine_.GetCurrentDialog(), 1);
}

TEST_F(DialogFieldPage, FolderWithoutAnInputColourDropsTheInvalidOneOnceValid) {
    engine_.page().fields.append(FieldRecord(kFieldDirectory, "TARGET", "Folder"));
    engine_.SetVariable("TARGET", "");
    UseTheme();
    // Comes after UseTheme, which would overwrite it, and before Build. With -1 there is no input
    // colour to return to, so the field has to remove the invalid colour instead of setting
    // another one.
    engine_.page().fields[0].inputBkgColour = -1;
    MainFrame* frame = Build();
    ASSERT_NE(frame, nullptr);
    wxTextCtrl* box = FieldAt<DirectoryField>(0)->GetTextBox();
    EXPECT_EQ(box->GetBackgroundColour(), kThemeInvalidBackground);
    box->SetValue("C:\\Orvik");
    EXPECT_FALSE(box->UseBackgroundColour()) << "the box's own background again";
}

TEST_F(DialogFieldPage, HiddenFolderFieldIsValidAndStoresNothing) {
    engine_.page().fields.append(FieldRecord(kFieldDirectory, "TARGET", "Folder", "", "'[SHOW]'=='1'"));
    // The condition is false, so the field is hidden. An empty folder would otherwise make the
    // page invalid, and the user could not correct a field that is not shown.
    engine_.SetVariable("SHOW", "0");
    engine_.SetVariable("TARGET", "");
    MainFrame* frame = Build();
    ASSERT_NE(frame, nullptr);
    auto* field = FieldAt<DirectoryField>(0);
    EXPECT_EQ(engine_.GetState(), kStateReady);
    EXPECT_FALSE(field->GetTextBox()->IsShown());
    // The text event still fires on a hidden box. The handler must drop it, or a field the user
    // cannot see would change the installation folder.
    field->GetTextBox()->SetValue("C:\\X");
    EXPECT_EQ(engine_.value("TARGET"), "");

    engine_.SetVariable("SHOW", "1");
    // The refresh evaluates the condition again, lays the page out and reloads the box from the
    // variable. The "C:\X" set while hidden is therefore gone, replaced by the empty value.
    gui_.RefreshDialog(0, -1, 2, 0);
    EXPECT_TRUE(field->GetTextBox()->IsShown());
    EXPECT_EQ(field->GetTextBox()->GetPosition().y, 60) << "laid out from the top margin";
    EXPECT_EQ(field->GetTextBox()->GetValue(), "") << "the reload shows the variable";
}

// The chooser shows the machine's folders: it opens in the folder of the
// field's drive, and only a folder on a drive comes back, in the system's
// form; any other is refused with the reason.
TEST_F(DialogFieldPage, ChooserOpensOnTheFieldsDriveAndGivesBackOnlyFoldersOnADrive) {
    std::string root;
    ASSERT_EQ(plat::platformRoot(root), 0);
    // Gives the second case a folder to stop at: "New\Deeper" does not exist, so the chooser must
    // open in the nearest parent that does, "Data".
    std::filesystem::create_directories(root + "/drives/d/Data");
    const std::string drives = root + "/drives";
    struct Case {
        std::string variable;
        std::string expectedStart;
        std::string answer;
        std::string stored;  // empty: refused
        std::string refusal;
    };
    // A long folder, in names the file system takes.
    const std::string level(200, 'n');
    const std::string longName = level + "/" + level + "/" + level;
    const std::string tooLong(1600, 'n');
    // A value without a drive, or on a drive that is not there, opens the chooser on drive C. The
    // long answer is refused for its length, 3 + 1600 characters; the one of three 200-letter
    // levels comes to only 605 and is kept whole.
    const Case cases[] = {
        {"C:\\Program Files\\X", drives + "/c/Program Files", drives + "/c/Apps/Y", "C:\\Apps\\Y", ""},
        {"D:\\Data\\New\\Deeper", drives + "/d/Data", drives + "/d/Data", "D:\\Data", ""},
        {"D:\\", drives + "/d", drives + "/c/" + longName, "C:\\" + level + "\\" + level + "\\" + level, ""},
        {"\\home\\x", drives + "/c", "/opt/z", "",
         "The folder \"/opt/z\" is on none of the installer's drives; choose one in \"" + drives + "\"."},
        {"Q:\\Gone", drives + "/c", drives + "/c/" + tooLong, "", "The folder is longer than 1559 characters."},
    };
    engine_.page().fields.append(FieldRecord(kFieldDirectory, "TARGET"));
    engine_.SetVariable("TARGET", "");
    MainFrame* frame = Build();
    ASSERT_NE(frame, nullptr);
    // A rebuilt page binds its controls afresh, not once more.
    gui_.EnterDialog(0);
    // Fetched after the page was entered again, as the rebuild makes new fields.
    auto* field = FieldAt<DirectoryField>(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        engine_.SetVariable("TARGET", c.variable.c_str());
        gui_.ReloadFields(-1);
        std::vector<std::string> starts;
        // Captures this round's locals by reference, so it may only be called before the round
        // ends. The next round or the code after the loop replaces it before another click. One
        // start per click also proves that the rebuilt page did not bind the button twice.
        SetFolderChooser([&](wxWindow* parent, const wxString& message, const wxString& start) {
            EXPECT_EQ(parent, frame->GetPagePanel());
            EXPECT_EQ(message, "Select a directory");
            starts.push_back(start.utf8_string());
            return std::optional<wxString>(wxString::FromUTF8(c.answer));
        });
        guitest::ScriptedMessageBoxes boxes;
        // Cleared after the reload, so only writes caused by the click are counted.
        engine_.writes.clear();
        Click(field->GetBrowseButton(), wxEVT_BUTTON);
        EXPECT_EQ(starts, std::vector<std::string>{c.expectedStart});
        if (c.stored.empty()) {
            EXPECT_TRUE(engine_.writesOf("TARGET").empty());
            ASSERT_EQ(boxes.shown.size(), 1u);
            EXPECT_EQ(boxes.shown[0].text, c.refusal);
            // A refused folder must leave the variable as it was, besides causing no write.
            EXPECT_EQ(engine_.value("TARGET"), c.variable);
        } else {
            // Stored whole, then once more through the box's text event.
            EXPECT_EQ(engine_.writesOf("TARGET"), (std::vector<std::string>{c.stored, c.stored}));
            EXPECT_TRUE(boxes.shown.empty());
        }
    }

    // An empty optional stands for a cancelled dialog, unlike an empty path.
    SetFolderChooser([](wxWindow*, const wxString&, const wxString&) { return std::optional<wxString>(); });
    engine_.writes.clear();
    Click(field->GetBrowseButton(), wxEVT_BUTTON);
    EXPECT_TRUE(engine_.writesOf("TARGET").empty()) << "a cancelled chooser changes nothing";
}

// Answers the folder dialog as the user would cancel it, and keeps its
// message. (Its path reads back empty on GTK until the user chose one.)
class CancelledFolderDialogs : public wxModalDialogHook {
public:
    // The hook acts for as long as the object lives, so create it after the page is built and keep
    // it in scope during the click.
    CancelledFolderDialogs() { Register(); }
    ~CancelledFolderDialogs() override { Unregister(); }

    std::vector<wxString> opened;

protected:
    // Any return value other than wxID_NONE keeps the dialog from appearing and becomes the result
    // of ShowModal, so the test never waits for a user. Every modal dialog is cancelled this way,
    // but only folder dialogs are recorded.
    int Enter(wxDialog* dialog) override {
        if (auto* folders = dynamic_cast<wxDirDialog*>(dialog)) opened.push_back(folders->GetMessage());
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}
};

// No chooser is set here, which leaves the field with the toolkit's own dialog. Cancelling it must
// write nothing at all, not even the old value again.
TEST_F(DialogFieldPage, TheToolkitsFolderDialogIsTheDefaultChooser) {
    engine_.page().fields.append(FieldRecord(kFieldDirectory, "TARGET"));
    engine_.SetVariable("TARGET", "\\tmp");
    MainFrame* frame = Build();
    ASSERT_NE(frame, nullptr);
    CancelledFolderDialogs dialogs;
    engine_.writes.clear();
    Click(FieldAt<DirectoryField>(0)->GetBrowseButton(), wxEVT_BUTTON);
    EXPECT_EQ(dialogs.opened, std::vector<wxString>{"Select a directory"});
    EXPECT_TRUE(engine_.writes.empty());
}

// The two ways of reading differ. Building ticks the box only when the value begins with "1", so
// "2" and a missing variable start unticked and "1x" ticked; a reload unticks only for "0". The
// build must also leave "2" unwritten, or the reload would find "0" and keep the box unticked.
TEST_F(DialogFieldPage, CheckBoxStartsFromALeadingOneAndReloadsAnythingButZeroAsTicked) {
    engine_.page().fields.append(FieldRecord(kFieldCheckBox, "TWO", "Two"));
    engine_.page().fields.append(FieldRecord(kFieldCheckBox, "MISSING", "Missing"));
    engine_.page().fields.append(FieldRecord(kFieldCheckBox, "ONE", "One"));
    engine_.SetVariable("TWO", "2");
    engine_.SetVariable("ONE", "1x");
    MainFrame* frame = Build();
    ASSERT_NE(frame, nullptr);
    const auto ticked = [this](int i) {
        return static_cast<wxCheckBox*>(FieldAt<CheckBoxField>(i)->control)->GetValue();
    };
    EXPECT_FALSE(ticked(0));
    EXPECT_FALSE(ticked(1));
    EXPECT_TRUE(ticked(2));
    gui_.ReloadFields(-1);
    EXPECT_TRUE(ticked(0));
    EXPECT_TRUE(ticked(1));
    EXPECT_TRUE(ticked(2));
}

TEST_F(DialogFieldPage, CheckBoxClickStoresAndRefreshesOnlyWhenThePageUsesTheVariable) {
    engine_.page().fields.append(FieldRecord(kFieldCheckBox, "USED", "Used"));
    engine_.page().fields.append(FieldRecord(kFieldCheckBox, "UNUSED", "Unused"));
    // This condition is what makes the page use USED. Nothing on the page mentions UNUSED, so its
    // click needs no refresh.
    engine_.page().fields.append(FieldRecord(kFieldCheckBox, "SHOWN", "Shown", "", "'[USED]'=='1'"));
    engine_.SetVariable("USED", "0");
    engine_.SetVariable("UNUSED", "0");
    MainFrame* frame = Build();
    ASSERT_NE(frame, nullptr);
    EXPECT_FALSE(FieldAt<CheckBoxField>(2)->control->IsShown());
    struct Case {
        int field;
        bool tick;
        const char* name;
        const char* stored;
        bool refreshes;
    };
    // The order matters: USED is ticked and then unticked, so the third box is hidden again when
    // the loop ends.
    const Case cases[] = {
        {1, true, "UNUSED", "1", false},
        {0, true, "USED", "1", true},
        {0, false, "USED", "0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* box = static_cast<wxCheckBox*>(FieldAt<CheckBoxField>(c.field)->control);
        box->SetValue(c.tick);
        engine_.writes.clear();
        // Gets an entry for each refresh, so its size tells whether the click caused one. It is
        // cleared together with the writes, to leave out what building the page added.
        engine_.fieldsAtDynamicTriggers.clear();
        Click(box, wxEVT_CHECKBOX);
        // The refresh stores the page's fields once more.
        EXPECT_EQ(engine_.writesOf(c.name).size(), c.refreshes ? 2u : 1u);
        EXPECT_EQ(engine_.value(c.name), c.stored);
        EXPECT_EQ(engine_.fieldsAtDynamicTriggers.size(), c.refreshes ? 1u : 0u);
    }
    EXPECT_FALSE(FieldAt<CheckBoxField>(2)->control->IsShown());
}

TEST_F(DialogFieldPage, RadioOptionsComeFromTheContentPieces) {
    // The content alone sets the number of options, not the label: "a;b;" makes two, and "a;;b"
    // makes three with an empty label in the middle. Tooltips are split in the same way and
    // matched by position.
    engine_.page().fields.append(FieldRecord(kFieldRadioButtons, "R1", "Two", "a;b;"));
    engine_.page().fields.append(FieldRecord(kFieldRadioButtons, "R2", "Three", "a;;b", "", "tip a;tip b;tip c"));
    engine_.SetVariable("R1", "1");
    engine_.SetVariable("R2", "2");
    MainFrame* frame = Build();
    ASSERT_NE(frame, nullptr);
    auto* two = FieldAt<RadioButtonsField>(0);
    auto* three = FieldAt<RadioButtonsField>(1);
    ASSERT_EQ(two->GetOptionCount(), 2);
    ASSERT_EQ(three->GetOptionCount(), 3);
    EXPECT_EQ(three->GetOption(1)->GetLabel(), "");
    EXPECT_EQ(three->GetOption(2)->GetLabel(), "b");
    EXPECT_EQ(three->GetOption(2)->GetToolTipText(), "tip c");
    EXPECT_EQ(two->SelectedOption(), 1);
    EXPECT_EQ(three->SelectedOption(), 2);
    // Caption, then the options, each field from where the last one ended.
    EXPECT_EQ(two->GetCaption()->GetId(), kFieldControlIds);
    EXPECT_EQ(two->GetOption(1)->GetId(), kFieldControlIds + 2);
    EXPECT_EQ(three->GetCaption()->GetId(), kFieldControlIds + 3);
    // The first field starts at 65, the next one directly where it ends, and a caption stands one
    // spacing of 8 below the top of its field.
    EXPECT_EQ(three->GetCaption()->GetPosition().y, 65 + two->height + 8);

    // The handler reads which button is selected and ignores which one sent the event. A real
    // click selects before the event arrives, which the SetValue below imitates.
    Click(three->GetOption(0), wxEVT_RADIOBUTTON);
    EXPECT_EQ(engine_.value("R2"), "2") << "the click event alone selects nothing";
    three->GetOption(0)->SetValue(true);
    Click(three->GetOption(0), wxEVT_RADIOBUTTON);
    EXPECT_EQ(engine_.value("R2"), "0");
    EXPECT_EQ(engine_.value("R1"), "1");
}

TEST_F(DialogFieldPage, RadioOutOfRangeValueSelectsTheFirstEnabledOption) {
    engine_.page().fields.append(FieldRecord(kFieldRadioButtons, "STORED", "Stored", "a;b;c"));
    engine_.page().fields.append(FieldRecord(kFieldRadioButtons, "UNKNOWN", "Unknown", "a;b;c"));
    // Conditions are split at "|" and matched to the options by position. With X at 0 and Y at 1,
    // option 0 is disabled and option 1 enabled, so the stored "0" points at an option that cannot
    // be chosen and moves to 1.
    engine_.page().fields.append(
        FieldRecord(kFieldRadioButtons, "SKIPS", "Skips", "a;b;c", "", "", "'[X]'=='1'|'[Y]'=='1'"));
    engine_.SetVariable("STORED", "7");
    engine_.SetVariable("SKIPS", "0");
    engine_.SetVariable("X", "0");
    engine_.SetVariable("Y", "1");
    // Drops the writes made by the setup above, so that what is left comes from building the page.
    engine_.writes.clear();
    MainFrame* frame = Build();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(FieldAt<RadioButtonsField>(0)->SelectedOption(), 0);
    // The correction is written back at once: 7 is beyond the three options, so the variable
    // becomes "0" and agrees with what the page shows.
    EXPECT_EQ(engine_.writesOf("STORED"), std::vector<std::string>{"0"});
    EXPECT_EQ(FieldAt<RadioButtonsField>(1)->SelectedOption(), 0);
    EXPECT_TRUE(engine_.writesOf("UNKNOWN").empty()) << "a variable the engine does not know is not made";

    auto* skips = FieldAt<RadioButtonsField>(2);
    EXPECT_FALSE(skips->GetOption(0)->IsEnabled());
    EXPECT_TRUE(skips->GetOption(0)->IsShown());
    EXPECT_TRUE(skips->GetOption(1)->IsEnabled());
    EXPECT_EQ(skips->SelectedOption(), 1);
    EXPECT_EQ(engine_.value("SKIPS"), "1");

    // Switching the whole field off and on must apply each option's own condition again. Enabling
    // all the options blindly would let the user pick option 0.
    skips->Enable(false);
    skips->Enable(true);
    EXPECT_FALSE(skips->GetOption(0)->IsEnabled()) << "an option its condition disables stays disabled";
    gui_.RefreshDialog(0, -1, 2, 0);
    EXPECT_TRUE(skips->GetOption(0)->IsShown());
}

TEST_F(DialogFieldPage, RadioWithEveryOptionDisabledSelectsNothing) {
    engine_.page().fields.append(
        FieldRecord(kFieldRadioButtons, "NONE", "None", "a;b", "", "", "'[X]'=='1'|'[X]'=='1'"));
    engine_.SetVariable("X", "0");
    engine_.SetVariable("NONE", "1");
    MainFrame* frame = Build();
    ASSERT_NE(frame, nullptr);
    auto* field = FieldAt<RadioButtonsField>(0);
    EXPECT_EQ(field->SelectedOption(), -1);
    EXPECT_FALSE(field->GetOption(0)->GetValue());
    EXPECT_FALSE(field->GetOption(1)->GetValue());
    EXPECT_EQ(engine_.value("NONE"), "");
    // There are two ways to store "nothing selected", and they differ: storing the page writes the
    // index -1, while building the page and handling a click write an empty text. Code that reads
    // the variable has to expect both.
    gui_.StoreDialogValues(0);
    EXPECT_EQ(engine_.value("NONE"), "-1");
    // The caption has the first id, so this is the id of option 0.
    field->OnControl(kFieldControlIds + 1);
    EXPECT_EQ(engine_.value("NONE"), "");
}

TEST_F(DialogFieldPage, RadioRefreshAskedForWhileBuildingRunsOnTheWholePage) {
    engine_.page().fields.append(FieldRecord(kFieldRadioButtons, "CHOICE", "Choice", "a;b"));
    engine_.page().fields.append(FieldRecord(kFieldCheckBox, "EXTRA", "Extra", "", "'[CHOICE]'=='0'"));
    // Set to an empty text, not left out: the engine then knows the variable, and the default
    // choice can be written to it while the page is being built.
    engine_.SetVariable("CHOICE", "");
    MainFrame* frame = Build();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(engine_.value("CHOICE"), "0");
    ASSERT_FALSE(engine_.fieldsAtDynamicTriggers.empty());
    // Building the radio field stores "0", which makes the check box's condition true before that
    // check box exists. The first refresh must see both fields; run at once, it would have met
    // only one and left the check box hidden.
    EXPECT_EQ(engine_.fieldsAtDynamicTriggers[0], 2);
    EXPECT_TRUE(FieldAt<CheckBoxField>(1)->control->IsShown());
}

TEST_F(DialogFieldPage, DialogAndSubDialogFieldsChangeOnlyTheirOwnVariables) {
    engine_.page().fields.append(FieldRecord(kFieldCheckBox, "OUTER", "Outer"));
    DialogDesc sub("Sub", -1, 500, 300, ColourPair{-1, -1}, 0, "");
    sub.fields.append(FieldRecord(kFieldCheckBox, "INNER", "Inner"));
    engine_.page().subDialogs.append(sub);
    engine_.SetVariable("OUTER", "0");
    engine_.SetVariable("INNER", "0");
    MainFrame* frame = Build();
    ASSERT_NE(frame, nullptr);
    // The sub-dialog has to be the current page before its controls can be fetched with FieldAt's
    // second argument.
    engine_.setCurrentPage(0, 0);
    gui_.ShowDialog(0, 0);
    auto* outer = static_cast<wxCheckBox*>(FieldAt<CheckBoxField>(0)->control);
    auto* inner = static_cast<wxCheckBox*>(FieldAt<CheckBoxField>(0, true)->control);
    // Both fields are first in their lists, so only the separate id ranges tell their commands
    // apart. With a shared range, a click on one could store the other.
    EXPECT_EQ(outer->GetId(), kFieldControlIds);
    EXPECT_EQ(inner->GetId(), kSubFieldControlIds);

    engine_.writes.clear();
    inner->SetValue(true);
    Click(inner, wxEVT_CHECKBOX);
    EXPECT_EQ(engine_.value("INNER"), "1");
    EXPECT_EQ(engine_.value("OUTER"), "0");
    outer->SetValue(true);
    Click(outer, wxEVT_CHECKBOX);
    EXPECT_EQ(engine_.value("OUTER"), "1");
    // The single write is from its own click; the later click on the outer box must not store the
    // inner field again.
    EXPECT_EQ(engine_.writesOf("INNER").size(), 1u);
}

TEST_F(DialogFieldPage, ThemedOptionsAreCustomRadioButtonsInTheLabelColour) {
    FieldDesc record = FieldRecord(kFieldRadioButtons, "CHOICE", "Choice", "one;two", "", "first;second");
    record.y = 100;
    record.vAlign = kAlignBottom;
    engine_.page().fields.append(record);
    engine_.SetVariable("CHOICE", "1");
    UseTheme();
    MainFrame* frame = Build();
    ASSERT_NE(frame, nullptr);
    auto* field = FieldAt<RadioButtonsField>(0);
    auto* option = dynamic_cast<wxCustomRadioButton*>(field->GetOption(1));
    // Null here would mean that the theme was ignored and a plain radio button made.
    ASSERT_NE(option, nullptr);
    EXPECT_EQ(option->GetText()->GetLabel(), "two");
    // From the label colour 0x00FFFF: red and green full, blue zero.
    EXPECT_EQ(option->GetText()->GetForegroundColour(), wxColour(0xFF, 0xFF, 0x00));
    EXPECT_EQ(option->GetText()->GetToolTipText(), "second");
    EXPECT_EQ(field->SelectedOption(), 1);

    gui_.RefreshDialog(0, -1, 2, 0);
    // With bottom alignment, y counts up from the page's lower edge: 300 - 100 = 200 is the top of
    // the field, and the caption stands one spacing below that.
    EXPECT_EQ(field->GetCaption()->GetPosition().y, 300 - 100 + field->spacing) << "anchored to the bottom";
    field->GetOption(0)->SetValue(true);
    Click(field->GetOption(0), wxEVT_RADIOBUTTON);
    EXPECT_EQ(engine_.value("CHOICE"), "0");
    // A click on an option's text selects it and tells the main window.
    wxMouseEvent release(wxEVT_LEFT_UP);
    release.SetId(option->GetText()->GetId());
    release.SetEventObject(option->GetText());
    option->GetText()->GetEventHandler()->ProcessEvent(release);
    guitest::PumpPending();
    EXPECT_EQ(field->SelectedOption(), 1);
    EXPECT_EQ(engine_.value("CHOICE"), "1");
}

// An option its Enable condition turns off shows the theme's inactive text
// and takes no click on its text.
TEST_F(DialogFieldPage, ThemedDisabledOptionLooksInactiveAndIgnoresItsText) {
    // With X at 1 the first condition holds and the second does not, so exactly option 1 is turned
    // off.
    engine_.page().fields.append(
        FieldRecord(kFieldRadioButtons, "CHOICE", "Choice", "one;two", "", "", "'[X]'=='1'|'[X]'=='0'"));
    engine_.SetVariable("X", "1");
    engine_.SetVariable("CHOICE", "0");
    UseTheme();
    // Set before the page is built. 0x203040 has red in its lowest byte, hence the 0x40, 0x30,
    // 0x20 expected below.
    engine_.theme().SetColour(0x203040, kThemeInactiveText, nullptr);
    MainFrame* frame = Build();
    ASSERT_NE(frame, nullptr);
    auto* field = FieldAt<RadioButtonsField>(0);
    auto* option = dynamic_cast<wxCustomRadioButton*>(field->GetOption(1));
    ASSERT_NE(option, nullptr);
    EXPECT_FALSE(option->IsEnabled());
    EXPECT_EQ(option->GetText()->GetForegroundColour(), wxColour(0x40, 0x30, 0x20));

    wxMouseEvent release(wxEVT_LEFT_UP);
    release.SetId(option->GetText()->GetId());
    release.SetEventObject(option->GetText());
    // Sent directly to the text's handler, so the click arrives even though the option is
    // disabled. The option itself has to ignore it, with both selection and variable unchanged.
    option->GetText()->GetEventHandler()->ProcessEvent(release);
    guitest::PumpPending();
    EXPECT_EQ(field->SelectedOption(), 0);
    EXPECT_EQ(engine_.value("CHOICE"), "0");
}

// Real keys typed into a folder box in the shown window.
class FolderFieldTyping : public DialogFieldPage {
protected:
    void SetUp() override {
        DialogFieldPage::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it is checked here
        // before the simulator is made.
        if (!HasFatalFailure()) simulator_ = std::make_unique<wxUIActionSimulator>();
    }

    std::unique_ptr<wxUIActionSimulator> simulator_;
};

// These tests move the real pointer and type into a window on screen, so they need a display.
KAVO_SUITE_LABEL(FolderFieldTyping, display);

TEST_F(FolderFieldTyping, EveryKeyStoresTheNormalisedTextAndLaysThePageOut) {
    engine_.page().fields.append(FieldRecord(kFieldDirectory, "TARGET", "Folder"));
    engine_.SetVariable("TARGET", "");
    MainFrame* frame = Build();
    ASSERT_NE(frame, nullptr);
    auto* field = FieldAt<DirectoryField>(0);
    wxTextCtrl* box = field->GetTextBox();
    EXPECT_EQ(box->GetPosition().y, 65);
    frame->Show();
    frame->Raise();
    // Showing, moving the pointer and taking the focus all finish later, in the event loop. Each
    // step is waited for, since keys sent too early would go to another window or be lost.
    ASSERT_TRUE(guitest::PumpUntil([frame] { return frame->IsShownOnScreen(); }));
    const wxPoint inside = box->ClientToScreen(wxPoint(5, 5));
    simulator_->MouseMove(inside);
    ASSERT_TRUE(guitest::PumpUntil([inside] { return wxGetMousePosition() == inside; }));
    box->SetFocus();
    ASSERT_TRUE(guitest::PumpUntil([box] { return wxWindow::FindFocus() == box; }));
    // Cleared just before the first key, so the list holds nothing from building or showing the
    // page.
    engine_.writes.clear();

    simulator_->Text("x/y//z");
    // Waits for the raw text, which shows that all six keys arrived; the call after it runs what
    // the last key left queued.
    ASSERT_TRUE(guitest::PumpUntil([box] { return box->GetValue() == "x/y//z"; }));
    guitest::PumpPending();
    // Each key stores, and so may the refresh it asks for: the values in
    // the order they changed.
    std::vector<std::string> changes;
    // Equal neighbours are merged, because a key may store the same value twice. The second slash
    // adds nothing either, as "x/y//" is also stored as "x\y\", so six keys give five values.
    for (const std::string& value : engine_.writesOf("TARGET"))
        if (changes.empty() || changes.back() != value) changes.push_back(value);
    EXPECT_EQ(changes, (std::vector<std::string>{"x", "x\\", "x\\y", "x\\y\\", "x\\y\\z"}));
    EXPECT_EQ(engine_.value("TARGET"), "x\\y\\z");
    EXPECT_EQ(box->GetValue(), "x/y//z") << "the reload leaves the box being typed in alone";
    // The caret must stay behind the sixth character. Had the reload put the shorter stored text
    // "x\y\z" into the box, the caret would have moved and the next key could land in the wrong
    // place.
    EXPECT_EQ(box->GetInsertionPoint(), 6);
    EXPECT_EQ(box->GetPosition().y, 60) << "laid out by the refresh";
}

}  // namespace
}  // namespace dialog_fields_test
