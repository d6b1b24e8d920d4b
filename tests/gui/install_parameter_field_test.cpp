/*
 * Checks how a parameter field turns a variable's value into text, cuts that text to the room
 * beside its label and shows it on a page. The first tests work on a bare field with a made-up
 * text width, so the expected cuts are exact and depend on no font. The later ones build a real
 * main frame over a scripted engine, append the records first, and then change variables and
 * reload or refresh to see the controls follow. Those measure with real fonts, so they check the
 * shape of a cut and not its exact text.
 */
#include <string>
#include <vector>

#include <wx/stattext.h>

#include "tests/gui/field_page_engine.h"
#include "tests/gui/window_harness.h"
#include "ui/gui/install_parameter_field.h"
#include "ui/gui/main_frame.h"
#include "ui/gui/wx_gui.h"

namespace install_parameter_field_test {
namespace {

using guitest::FieldRecord;

// Tests give the room in characters, and this turns it into pixels, so a text of n characters fits
// a room of n exactly.
constexpr int kPixelsPerChar = 10;

// A parameter field of the kind, room for `room` characters beside its label
// and a measurer of ten pixels per character, shown the value.
struct MeasuredParameter {
    MeasuredParameter(const char* kind, int room, const char* value, const char* description = "")
        : field(Record(kind, room, description), 0, 0) {
        // The measurer has to be in place before the value is formatted, because FormatValue also
        // fits the text to the room, and the tests read displayText with no further call.
        field.SetTextMeasurer([](const wxString& text) { return static_cast<int>(text.length()) * kPixelsPerChar; });
        field.FormatValue(value);
    }
    // Static because it runs in the initializer of field, before that member exists.
    static FieldDesc Record(const char* kind, int room, const char* description) {
        FieldDesc record = FieldRecord(kFieldInstallParameter, "P", "Label", kind, "", description);
        // With no spacing the room is 3w/5 pixels, rounded down.
        record.w = (room * kPixelsPerChar * 5 + 2) / 3;
        return record;
    }

    InstallParameterField field;
};

TEST(ParameterFitText, LongPathsLoseTheirMiddleAtSeparators) {
    const char* path = "C:\\aaaa\\bbbb\\cccc\\dddd";  // 22 characters, four separators
    struct Case {
        int room;
        const char* shown;
        bool shortened;
    };
    // Each room equals the length of the expected text, so one character less would force the next
    // form. At 21 only bbbb gives way to the dots, as 3 + 5 + 4 + 5 + 4 is 21. At 16 cccc goes
    // too. The shortest form that keeps whole names, C:\...\dddd, needs 11, so at 6 the cut falls
    // inside the names.
    const Case cases[] = {
        {22, "C:\\aaaa\\bbbb\\cccc\\dddd", false},
        {21, "C:\\aaaa\\...\\cccc\\dddd", true},
        {16, "C:\\aaaa\\...\\dddd", true},
        // Even the shortest middle form does not fit: characters of the
        // middle go, the drive and the end kept.
        {6, "C:...d", true},
    };
    for (const Case& c : cases) {
        MeasuredParameter parameter("Directory", c.room, path);
        EXPECT_STREQ(parameter.field.fullText, path);
        EXPECT_STREQ(parameter.field.displayText, c.shown) << c.room;
        EXPECT_EQ(parameter.field.shortened, c.shortened) << c.room;
    }
}

TEST(ParameterFitText, ShortPathsLoseTheirMiddleAndOptionsTheirEnd) {
    struct Case {
        const char* kind;
        int room;
        const char* value;
        const char* description;
        const char* shown;
        bool shortened;
    };
    // A path with a single separator has no middle folder to drop, so 13 characters in a room of 8
    // become three from the start, the dots and two from the end. A text of two characters stays
    // whole even when it is too wide. Options are cut at a word: 16 holds "install every" plus the
    // dots, while one more word would need 23.
    const Case cases[] = {
        {"Directory", 8, "C:\\abcdefghij", "", "C:\\...ij", true},
        {"Directory", 1, "ab", "", "ab", false},
        {"Directory", 0, "", "", "", false},
        {"RadioButtons", 16, "0", "install every sample file;none", "install every...", true},
        {"RadioButtons", 10, "0", "install every sample file;none", "install...", true},
        {"RadioButtons", 40, "0", "install every sample file;none", "install every sample file", false},
        // Other kinds stay whole.
        {"Info", 3, "", "A long information text", "A long information text", false},
    };
    for (const Case& c : cases) {
        MeasuredParameter parameter(c.kind, c.room, c.value, c.description);
        EXPECT_STREQ(parameter.field.displayText, c.shown) << c.kind << " " << c.room;
        EXPECT_EQ(parameter.field.shortened, c.shortened) << c.kind << " " << c.room;
    }
}

TEST(ParameterFormatValue, EachKindShowsItsOwnText) {
    struct Case {
        const char* kind;
        const char* value;
        const char* description;
        const char* full;
    };
    // The kind is matched without regard to case. A negative option index counts as 0, and an
    // index past the last option gives an empty text. A folder has its outer blanks trimmed,
    // slashes turned and doubled ones merged, but its drive letter keeps its case. A check box
    // reads the leading number, so "12abc" is 12 and Yes, while "yes" has none and is No.
    const Case cases[] = {
        {"RadioButtons", "1", "first;second;third", "second"},
        {"radiobuttons", "0", "first;second;third", "first"},
        {"RadioButtons", "-2", "first;second", "first"},
        {"RadioButtons", "2", "first;second;", ""},
        {"RadioButtons", "5", "first;second", ""},
        {"Directory", " c:/Program Files//Orvik ", "", "c:\\Program Files\\Orvik"},
        {"CheckBox", "1", "", "Yes"},
        {"CheckBox", "12abc", "", "Yes"},
        {"CheckBox", "0", "", "No"},
        {"CheckBox", "yes", "", "No"},
        {"CheckBox", "", "", "No"},
        {"INFO", "anything", "Read me", "Read me"},
        {"Folder", "1", "", "Error reading parameter!"},
    };
    for (const Case& c : cases) {
        MeasuredParameter parameter(c.kind, 100, c.value, c.description);
        EXPECT_STREQ(parameter.field.fullText, c.full) << c.kind << " " << c.value;
    }
    // Null differs from an empty value here: an Info field would show its description for any
    // string, but null leaves fullText as it was, empty.
    MeasuredParameter untouched("Info", 100, nullptr, "Read me");
    EXPECT_STREQ(untouched.field.fullText, "") << "a null value formats nothing";
}

class ParameterFieldPage : public guitest::MainWindowTest {
protected:
    // Engine and window are tied together in both directions before the frame is created. Tests
    // append their records and set starting values before calling this, since the frame's fields
    // are made from the page.
    MainFrame* Build() {
        engine_.gui = &gui_;
        gui_.SetEngine(&engine_);
        return gui_.CreateMainFrame();
    }
    // The index follows the order in which records were appended. The frame keeps ownership of the
    // field, and the result is null if the field there is of another type.
    InstallParameterField* ParameterAt(int i) const {
        return dynamic_cast<InstallParameterField*>(gui_.GetMainFrame()->GetFields(false)[i].get());
    }

    guitest::FieldPageEngine engine_;
};

TEST_F(ParameterFieldPage, ShowsItsValueAsWrittenAndNeverWritesIt) {
    engine_.page().fields.append(FieldRecord(kFieldInstallParameter, "PRODUCT", "Product", "Info", "", "A & B"));
    engine_.page().fields.append(
        FieldRecord(kFieldInstallParameter, "TARGET", "Folder", "Directory", "", "Where it goes", "", "TARGET_OK"));
    engine_.SetVariable("TARGET", "C:/Orvik");
    MainFrame* frame = Build();
    ASSERT_NE(frame, nullptr);
    // SetVariable is recorded as a write too, so the log is emptied here. Otherwise the starting
    // C:/Orvik would show up in the check at the end.
    engine_.writes.clear();
    InstallParameterField* info = ParameterAt(0);
    InstallParameterField* folder = ParameterAt(1);
    EXPECT_EQ(info->GetLabel()->GetId(), kFieldControlIds);
    EXPECT_EQ(info->GetValueText()->GetId(), kFieldControlIds + 1);
    // An ampersand in a wxWidgets label marks a mnemonic, and GetLabelText strips such marks.
    // Getting "A & B" back shows that the value reached the control as literal text.
    EXPECT_EQ(info->GetValueText()->GetLabelText(), "A & B");
    EXPECT_EQ(folder->GetValueText()->GetLabelText(), "C:\\Orvik");
    EXPECT_EQ(folder->GetLabel()->GetToolTipText(), "Where it goes");
    EXPECT_EQ(folder->GetValueText()->GetToolTipText(), "") << "a text that fits gets no tooltip";
    // The width is read back from the built field, because it may differ from the record's. For a
    // width of 150 the label would be 60 - 4 = 56 wide and the value would start at 25 + 56 + 8 =
    // 89.
    const int w = folder->desc.w;
    EXPECT_EQ(folder->GetLabel()->GetSize().x, (2 * w) / 5 - 4);
    EXPECT_EQ(folder->GetValueText()->GetPosition().x, 25 + (2 * w) / 5 - 4 + 8);
    EXPECT_EQ(engine_.GetState(), kStateReady);

    // Emptying the folder must reach the control, the engine's state and the TARGET_OK variable in
    // a single refresh.
    engine_.SetVariable("TARGET", "");
    gui_.RefreshDialog(0, -1, 2, 0);
    EXPECT_EQ(folder->GetValueText()->GetLabelText(), "");
    EXPECT_EQ(engine_.GetState(), kStateInvalidField) << "a shown folder parameter without a value";
    EXPECT_EQ(engine_.value("TARGET_OK"), "0");

    EXPECT_EQ(engine_.writesOf("TARGET"), std::vector<std::string>{""}) << "only the test's own write";
    EXPECT_EQ(engine_.writesOf("PRODUCT").size(), 0u);
}

TEST_F(ParameterFieldPage, ShortenedValueCarriesTheFullTextAsItsTooltip) {
    FieldDesc record = FieldRecord(kFieldInstallParameter, "TARGET", "Folder", "Directory");
    // Narrow enough that the path below cannot fit in any usual font, as the value gets about
    // three fifths of this width.
    record.w = 150;
    engine_.page().fields.append(record);
    const std::string path = "C:\\Program Files\\Orvik Group\\Orvik Viewer\\plug-ins\\bin";
    engine_.SetVariable("TARGET", path.c_str());
    MainFrame* frame = Build();
    ASSERT_NE(frame, nullptr);
    InstallParameterField* field = ParameterAt(0);
    EXPECT_TRUE(field->shortened);
    EXPECT_EQ(field->GetValueText()->GetToolTipText(), wxString(path));
    EXPECT_NE(field->GetValueText()->GetLabelText().Find("..."), wxNOT_FOUND);

    // The same field object is reloaded, so this shows that the shortened flag and the tooltip are
    // reset, not just set once.
    engine_.SetVariable("TARGET", "C:\\X");
    gui_.ReloadFields(-1);
    EXPECT_FALSE(field->shortened);
    EXPECT_EQ(field->GetValueText()->GetLabelText(), "C:\\X");
    EXPECT_EQ(field->GetValueText()->GetToolTipText(), "") << "the tooltip goes with the shortening";
}

// A record wider than the page, and paths longer than any room: the value
// is shortened in its middle within the page, at separators while that is
// enough, else at characters, and keeps its drive and its end.
TEST_F(ParameterFieldPage, ALongPathStaysWithinThePage) {
    FieldDesc record = FieldRecord(kFieldInstallParameter, "TARGET", "Folder", "Directory");
    record.w = 2000;
    engine_.page().fields.append(record);
    const std::string longName(300, 'n');
    // In the first path the long name is a folder between two separators, so dropping it whole is
    // enough. In the second it belongs to the last name, which no cut at separators can shorten,
    // so characters go and only the tail "n end" is sure to remain.
    const struct {
        std::string path;
        const char* start;
        const char* end;
    } cases[] = {
        {"C:\\Program Files\\" + longName + "\\Orvik Viewer", "C:\\Program Files\\...\\", "\\Orvik Viewer"},
        {"C:\\Program Files\\Orvik\\" + longName + " end", "C:\\Program", "n end"},
    };
    engine_.SetVariable("TARGET", "");
    MainFrame* frame = Build();
    ASSERT_NE(frame, nullptr);
    InstallParameterField* field = ParameterAt(0);
    wxStaticText* value = field->GetValueText();
    int pageWidth = 0;
    int pageHeight = 0;
    frame->GetPageSize(pageWidth, pageHeight);
    // The record asked for 2000, so the built field's width must have been reduced to the page.
    EXPECT_LE(field->desc.w, pageWidth);
    for (const auto& c : cases) {
        engine_.SetVariable("TARGET", c.path.c_str());
        gui_.ReloadFields(-1);
        const wxString shown = value->GetLabelText();
        EXPECT_TRUE(field->shortened);
        // Measured with the control's own font from its real position, so this catches a text
        // running off the page even where the field's width is right.
        EXPECT_LE(value->GetPosition().x + value->GetTextExtent(shown).x, pageWidth) << shown;
        EXPECT_TRUE(shown.StartsWith(c.start)) << shown;
        EXPECT_TRUE(shown.EndsWith(c.end)) << shown;
        EXPECT_NE(shown.Find("..."), wxNOT_FOUND) << shown;
        EXPECT_EQ(value->GetToolTipText(), wxString(c.path));
    }
}

}  // namespace
}  // namespace install_parameter_field_test
