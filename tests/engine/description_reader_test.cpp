/*
 * Feeds small XML descriptions to the engine's read methods and checks the records that come out,
 * either member by member or as dump text. A ReaderEngine parses its description while it is being
 * constructed, so a test only has to call the reads it needs and look at the results. Most tests
 * go through ReadDialogs; some fill a DialogDesc by hand, and then the attributes must be read
 * first, because the later reads work from that record. Two descriptions from the fixtures folder
 * are also compared whole with stored dumps. In the getters a last argument of -1 means the dialog
 * itself, and 0 or more one of its sub-dialogs.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support/fake_installer.h"
#include "tests/support/fixtures.h"
#include "tests/support/log_capture.h"
#include "tests/support/memory_payload.h"
#include "tests/support/record_dump.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"

namespace description_reader_test {
namespace {

// Each fixture here is a pair: name.xml and the dump expected from it, name.dump.
const std::filesystem::path kGoldenDescriptions = testsupport::fixturesFolder() / "engine";

// An engine over one description, logging into its own capture.
class ReaderEngine : public FakeInstaller {
public:
    // The log is attached before the parse, so a message logged during parsing would land in the
    // capture too.
    explicit ReaderEngine(const std::string& xml) {
        SetLog(&log);
        description().parse(xml.c_str());
    }
    // An engine over a description whose Dialogs hold dialogs.
    static std::string WithDialogs(const std::string& dialogs) {
        // The dialogs go in as raw XML, so callers escape for themselves, as with &amp; in a
        // button label. The section is the one that ReadDialogs(0) reads; uninstall dialogs need a
        // description written out in full.
        return "<OrvikGroupInstallation><Dialogs>" + dialogs + "</Dialogs></OrvikGroupInstallation>";
    }

    LogCapture log;
};

// What the run reads, as a dump: the product check, the file sets and the
// dialogs, installing and then (dialogs only) uninstalling.
std::string ReadAndDump(const std::string& xml) {
    // Declared outside the loop, so that both engines read from the same payload and it outlives
    // them.
    MemoryPayload payload;
    payload.files["readme"] = "Read me.\n";
    payload.files["binproduct.exe"] = "MZ program";
    std::string dump;
    for (int uninstalling = 0; uninstalling < 2; ++uninstalling) {
        // Each mode gets a fresh engine, so nothing read for installing can show up in the
        // uninstall dump.
        ReaderEngine engine(xml);
        engine.SetPayloadSource(&payload);
        EXPECT_EQ(engine.ReadProductDesc(), 0);
        EXPECT_EQ(engine.ReadDialogs(uninstalling), 0);
        if (uninstalling) {
            dump += "== uninstalling\n" + dumpDialogs(engine.dialogs());
        } else {
            EXPECT_EQ(engine.ReadFileSets(), 0);
            dump += "== installing\n" + dumpRecords(engine);
        }
        // A warning fails the test even when the records match: the fixtures must read without a
        // single log line.
        EXPECT_EQ(engine.log.text(), "");
    }
    return dump;
}

// The parameter is the fixture's base name; the temporary root supplies the work folder that
// xmllint is run in.
class FixtureDescriptions : public TempPlatformRoot, public ::testing::WithParamInterface<const char*> {};

TEST_P(FixtureDescriptions, ReadIntoTheGoldenDumpAsWrittenAndReformatted) {
    const std::string name = GetParam();
    const std::string path = (kGoldenDescriptions / (name + ".xml")).string();
    const std::string golden = readFile((kGoldenDescriptions / (name + ".dump")).string());
    // An empty golden stops the test here, before an equally empty dump could pass for a match.
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(ReadAndDump(readFile(path)), golden);

    // Reformatting adds line breaks and indentation between the elements. The records must not
    // change with them, so the same golden serves both readings.
    const ProgramRun reformatted = runProgram({"xmllint", "--format", path}, work());
    ASSERT_EQ(reformatted.exitCode, 0) << reformatted.err;
    // If xmllint gave back the same bytes, the second comparison would only repeat the first, so
    // the texts have to differ.
    ASSERT_NE(reformatted.out, readFile(path));
    EXPECT_EQ(ReadAndDump(reformatted.out), golden);
}

// A new name here needs both its .xml and its .dump in the fixtures folder.
INSTANTIATE_TEST_SUITE_P(Engine, FixtureDescriptions, ::testing::Values("minimal", "product"));

// The product check and the dialogs are required and give -1 when their section is absent, while a
// description without file sets still reads with 0.
TEST(DescriptionReader, SectionsThatTheRunNeeds) {
    ReaderEngine empty("<OrvikGroupInstallation><Desc/></OrvikGroupInstallation>");
    EXPECT_EQ(empty.ReadProductDesc(), -1);
    EXPECT_EQ(empty.ReadDialogs(0), -1);
    EXPECT_EQ(empty.ReadDialogs(1), -1);
    EXPECT_EQ(empty.ReadFileSets(), 0);

    // Dialogs is found below X, not only directly under the root. It does not stand in for the
    // uninstall dialogs, so ReadDialogs(1) still fails, and a section that is present but empty is
    // a success with no dialogs.
    ReaderEngine nested(
        "<OrvikGroupInstallation><Desc><ProductDesc/></Desc><X><Dialogs/></X></OrvikGroupInstallation>");
    EXPECT_EQ(nested.ReadProductDesc(), 0);
    EXPECT_EQ(nested.ReadDialogs(0), 0);
    EXPECT_EQ(nested.ReadDialogs(1), -1);
    EXPECT_EQ(nested.GetDialogCount(), 0);
}

// While no button has been read, a dialog gets a fixed size, a line as its last element, and
// standard buttons. The names are matched without regard to case, as finish and BADFINISH show.
TEST(DescriptionReader, DialogsWithoutButtonsGetTheDefaultLayout) {
    ReaderEngine engine(ReaderEngine::WithDialogs(
        "<Welcome w='600' h='400'><Text x='1' y='2'>Hello</Text></Welcome><Options/><finish/><BADFINISH/>"));
    ASSERT_EQ(engine.ReadDialogs(0), 0);
    ASSERT_EQ(engine.GetDialogCount(), 4);
    for (int d = 0; d < 4; ++d) {
        // The default layout overrides the description's own size: Welcome asks for 600 by 400 and
        // still ends up at 500 by 390.
        EXPECT_EQ(engine.GetDialogWidth(d), 500);
        EXPECT_EQ(engine.GetDialogHeight(d), 390);
        // The line is added after the dialog's own elements, hence the lookup at count - 1.
        const ElementDesc* line = engine.GetElement(d, engine.GetElementCount(d, -1) - 1, -1);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(dumpElement(*line),
                  "type=12 name=\"\" x=1 y=70 w=-1 h=1 halign=20 valign=24 condition=\"\" details=\"\" "
                  "colours=-1/-1 text=\"\"");
        // Options, at index 1, gets Next, Cancel and Back; the other three dialogs get two buttons
        // each.
        EXPECT_EQ(engine.GetButtonCount(d, -1), d == 1 ? 3 : 2) << d;
    }
    // Welcome's own Text plus the added line.
    EXPECT_EQ(engine.GetElementCount(0, -1), 2);
    // The defaults come in the order Next, Cancel, Back. Next and Back are aligned right (23) and
    // Cancel left (20), all at the bottom (24), the codes that AlignmentsByWord checks. Only Next
    // and Back shift the dialog, by 1 and -1; Cancel carries an action instead.
    EXPECT_EQ(dumpButton(*engine.GetButton(1, 0, -1)),
              "label=\"&Next\" shift=1 flags=0x1 x=100 y=50 w=80 h=30 halign=23 valign=24 action=\"\" "
              "condition=\"\" colours=-1/-1/-1/-1");
    EXPECT_EQ(dumpButton(*engine.GetButton(1, 1, -1)),
              "label=\"&Cancel\" shift=0 flags=0x2 x=20 y=50 w=80 h=30 halign=20 valign=24 action=\"Cancel\" "
              "condition=\"\" colours=-1/-1/-1/-1");
    EXPECT_EQ(dumpButton(*engine.GetButton(1, 2, -1)),
              "label=\"&Back\" shift=-1 flags=0x1 x=190 y=50 w=80 h=30 halign=23 valign=24 action=\"\" "
              "condition=\"\" colours=-1/-1/-1/-1");
}

// The button count runs on from dialog to dialog. Welcome's one button makes it 1, so
// CopyProgress, with none of its own, keeps the normal 760 by 520 size and has only its Progress
// element.
TEST(DescriptionReader, OneButtonEarlierKeepsLaterDialogsWithoutDefaults) {
    ReaderEngine engine(ReaderEngine::WithDialogs(
        "<Welcome><Button x='1' y='2'>Go</Button></Welcome><CopyProgress><Progress x='1' y='2'/></CopyProgress>"));
    ASSERT_EQ(engine.ReadDialogs(0), 0);
    EXPECT_EQ(engine.GetButtonCount(0, -1), 1);
    EXPECT_EQ(engine.GetDialogWidth(0), 760);
    EXPECT_EQ(engine.GetButtonCount(1, -1), 0);
    EXPECT_EQ(engine.GetElementCount(1, -1), 1);
    EXPECT_EQ(engine.GetDialogHeight(1), 520);
}

// A failed sub-dialog read must not pull the running count below zero, where
// a later dialog's own button would bring it back to zero and add the
// defaults on top of that button.
TEST(DescriptionReader, AFailedSubDialogReadCountsAsNoButtons) {
    // Setup asks for sub-dialogs and has a task list but no SubDialogs section, which makes the
    // sub-dialog read fail with -1.
    ReaderEngine engine(
        ReaderEngine::WithDialogs("<Setup Special='HasSubDialogs'><TaskList><A/></TaskList></Setup>"
                                  "<Options><Button x='1' y='2' Name='Next'>Next</Button></Options>"));
    ASSERT_EQ(engine.ReadDialogs(0), 0);
    EXPECT_EQ(engine.GetTaskCount(0), 1);
    EXPECT_EQ(engine.GetSubDialogCount(0), 0);
    // With the failure counted as zero buttons, the count is still 0 after Setup, so Setup itself
    // gets the three defaults. The one button in Options then raises it to 1 and Options gets
    // neither buttons nor a line.
    EXPECT_EQ(engine.GetButtonCount(0, -1), 3);
    ASSERT_EQ(engine.GetButtonCount(1, -1), 1);
    EXPECT_STREQ(engine.GetButton(1, 0, -1)->label, "Next");
    EXPECT_EQ(engine.GetElementCount(1, -1), 0);
}

// Sub-dialogs are stored in the order of the task list, not of the SubDialogs section: C is
// written first but A comes out first. The lower-case b is not taken for task B, so two of the
// three tasks have a sub-dialog.
TEST(DescriptionReader, SubDialogsRecordTheirTaskItem) {
    ReaderEngine engine(ReaderEngine::WithDialogs(
        "<Setup Special='HasSubDialogs'>"
        "<TaskList><A CurrentLabel='a'/><B ShowCondition='" +
        std::string(250, 's') +
        "'/><C/></TaskList>"
        "<SubDialogs><C><Button x='1' y='1'>c1</Button><Button x='1' y='1'>c2</Button></C><b/>"
        "<A Retain='x;y;'><Field Type='CheckBox'>V</Field><Button x='1' y='1'>a</Button></A></SubDialogs>"
        "</Setup>"));
    ASSERT_EQ(engine.ReadDialogs(0), 0);
    ASSERT_EQ(engine.GetTaskCount(0), 3);
    // The 250 characters of the condition are cut to 199.
    EXPECT_EQ(std::strlen(engine.GetTask(0, 1)->showCondition), 199u);
    ASSERT_EQ(engine.GetSubDialogCount(0), 2);
    const DialogDesc* first = engine.GetDialog(0, 0);
    const DialogDesc* second = engine.GetDialog(0, 1);
    EXPECT_STREQ(first->name, "A");
    EXPECT_EQ(first->taskIndex, 0);
    // The text after the last semicolon counts as an entry even when it is empty, so 'x;y;' gives
    // three.
    EXPECT_EQ(first->retain.getCount(), 3);
    EXPECT_EQ(engine.GetFieldCount(0, 0), 1);
    EXPECT_STREQ(second->name, "C");
    EXPECT_EQ(second->taskIndex, 2);
    EXPECT_EQ(engine.GetButtonCount(0, 1), 2);
    // A task index of -1 marks a dialog that belongs to no task, as opposed to index 0, which is a
    // real one.
    EXPECT_EQ(engine.GetDialog(0, -1)->taskIndex, -1);
    // The sub-dialogs' three buttons count: the dialog gets no defaults.
    EXPECT_EQ(engine.GetButtonCount(0, -1), 0);

    // Called directly, ReadSubDialogs returns the number of buttons it read, here two in C and one
    // in A. That sum is what keeps the defaults away from Setup.
    DialogDesc record;
    engine.ReadDialogAttributes(record, engine.GetDialog(0, -1)->node);
    EXPECT_EQ(engine.ReadSubDialogs(record, 0), 3);
}

// Three ways to get -1. Plain lacks the HasSubDialogs word, so not even its tasks are read;
// NoTasks has no task list; NoSubDialogs has its one task read, but the lower-case subdialogs tag
// is not accepted as the section.
TEST(DescriptionReader, SubDialogReadResults) {
    ReaderEngine engine(ReaderEngine::WithDialogs(
        "<Plain><TaskList><A/></TaskList><SubDialogs><A/></SubDialogs></Plain>"
        "<NoTasks Special='HasSubDialogs'><SubDialogs><A/></SubDialogs></NoTasks>"
        "<NoSubDialogs Special='HasSubDialogs'><TaskList><A/></TaskList><subdialogs><A/></subdialogs></NoSubDialogs>"));
    struct {
        const char* dialog;
        int tasks;
    } const cases[] = {{"Plain", 0}, {"NoTasks", 0}, {"NoSubDialogs", 1}};
    for (const auto& c : cases) {
        DialogDesc record;
        // This must come before ReadSubDialogs, which gets only the record to learn the dialog's
        // node and its Special flags from.
        engine.ReadDialogAttributes(record, engine.description().findNext(c.dialog, -1));
        EXPECT_EQ(engine.ReadSubDialogs(record, 0), -1) << c.dialog;
        EXPECT_EQ(record.tasks.getCount(), c.tasks) << c.dialog;
        EXPECT_EQ(record.subDialogs.getCount(), 0) << c.dialog;
    }
}

struct SpecialCase {
    const char* special;
    int32_t flags;
};

// Words match in any case but must fill the whole piece between semicolons: in 'Finish; Busy' the
// second piece starts with a blank and is ignored, leaving 0x08 instead of 0x28. BadFinish and '1'
// both set 0x01, so 'BadFinish;Finish' gives 0x01 | 0x08 = 0x09. Unknown words add nothing.
TEST(DescriptionReader, SpecialWordsAreCutAtSemicolonsWithoutTrimming) {
    const SpecialCase cases[] = {
        {"Finish;Busy", 0x28},
        {"Finish; Busy", 0x08},
        {"1", 0x01},
        {"finish", 0x08},
        {"BadFinish;Finish", 0x09},
        {"HasSubDialogs;AutoNext;WeakCondition", 0x16},
        {"Busy;", 0x20},
        {"Unknown", 0},
        {"", 0},
    };
    for (const SpecialCase& c : cases) {
        ReaderEngine engine(ReaderEngine::WithDialogs("<D Special='" + std::string(c.special) + "'/>"));
        DialogDesc record;
        engine.ReadDialogAttributes(record, engine.description().findNext("D", -1));
        EXPECT_EQ(record.flags, c.flags) << c.special;
    }
}

// Sizes are read leniently: ' -7px' gives -7 and 'x' gives 0. Colours are written as red, green,
// blue and stored with the bytes reversed, so 0000FF becomes 0xFF0000; a value that is not a
// colour gives -1.
TEST(DescriptionReader, DialogAttributes) {
    ReaderEngine engine(ReaderEngine::WithDialogs(
        "<Page Condition='1' w=' -7px' h='x' BkgColour='0000FF' FgColour='Group:None' Retain='a;b'/><Bare/>"));
    DialogDesc record;
    const int page = engine.description().findNext("Page", -1);
    engine.ReadDialogAttributes(record, page);
    std::string dump;
    dumpDialog(dump, record, "", "dialog", 0);
    // Retain stays empty here although Page has one: ReadDialogAttributes leaves it alone, and the
    // full ReadDialogs below fills it.
    EXPECT_EQ(dump, "dialog[0] name=\"Page\" node=" + std::to_string(page) +
                        " size=-7x0 colours=0xFF0000/-1 flags=0x0 task=-1 condition=\"1\" retain=()\n");
    // The record is reused on purpose. Bare has no size, so 760 by 520 shows that the values left
    // from Page are replaced by the defaults.
    engine.ReadDialogAttributes(record, engine.description().findNext("Bare", -1));
    EXPECT_EQ(record.width, 760);
    EXPECT_EQ(record.height, 520);
    // A node that does not exist clears the record instead of leaving Bare's name and node in it.
    engine.ReadDialogAttributes(record, 999);
    EXPECT_STREQ(record.name, "");
    EXPECT_EQ(record.node, 0);

    ASSERT_EQ(engine.ReadDialogs(0), 0);
    ASSERT_EQ(engine.GetDialog(0, -1)->retain.getCount(), 2);
    EXPECT_STREQ(engine.GetDialog(0, -1)->retain[1].c_str(), "b");
}

struct ButtonCase {
    const char* attributes;
    int32_t shift;
    int32_t flags;
    const char* action;
};

// A standard name, in any case, wins over the attributes: Next shifts by 1 despite
// DialogShift='0', and the Action given to Cancel or Express is replaced. Help sets only the
// action, so its DialogShift='1' survives. An unknown name leaves the attributes as they are.
// Action counts by being present, even empty, while Disableable, LinkStyle and Default count only
// when they are exactly '1'.
TEST(DescriptionReader, ButtonAttributesAndStandardNames) {
    const ButtonCase cases[] = {
        {"", 0, 0, ""},
        {"Name='Next' DialogShift='0'", 1, kButtonDialogShift | kButtonDefault, ""},
        {"Name='back'", -1, kButtonDialogShift, ""},
        {"Name='Cancel' Action=\"[X]='1'\"", 0, kButtonAction, "Cancel"},
        {"Name='HELP' DialogShift='1'", 1, kButtonDialogShift | kButtonAction, "Help"},
        {"Name='Customize'", 1, kButtonDialogShift | kButtonAction, "[CUSTOMIZE]='1'"},
        {"Name='Express' Action='x'", -1, kButtonDialogShift | kButtonAction, "[CUSTOMIZE]='0'"},
        {"Name='Other' DialogShift='2'", 2, kButtonDialogShift, ""},
        {"Action=''", 0, kButtonAction, ""},
        {"Disableable='1' LinkStyle='1' Default='1'", 0, kButtonDisableable | kButtonLinkStyle | kButtonDefault, ""},
        {"Disableable='yes' LinkStyle='2' Default='true'", 0, 0, ""},
    };
    for (const ButtonCase& c : cases) {
        ReaderEngine engine(
            ReaderEngine::WithDialogs("<D><Button x='5' y='6' " + std::string(c.attributes) + ">&amp;Go</Button></D>"));
        ASSERT_EQ(engine.ReadDialogs(0), 0);
        ASSERT_EQ(engine.GetButtonCount(0, -1), 1) << c.attributes;
        const ButtonDesc* button = engine.GetButton(0, 0, -1);
        EXPECT_STREQ(button->label, "&Go");
        EXPECT_EQ(button->shift, c.shift) << c.attributes;
        EXPECT_EQ(button->flags, c.flags) << c.attributes;
        EXPECT_STREQ(button->action, c.action) << c.attributes;
    }
}

// A button needs x, y and a text. The tag matches in any case, but Btn is a different tag. Kept
// gives no size and so gets 80 by 30.
TEST(DescriptionReader, ButtonsThatArePassedOver) {
    ReaderEngine engine(ReaderEngine::WithDialogs(
        "<D><Button x='1'>No y</Button><Button y='1'>No x</Button><Button x='1' y='1'/>"
        "<Button x='1' y='1'></Button><BUTTON x='1' y='2'>Kept</BUTTON><Btn x='1' y='1'>Other tag</Btn></D>"));
    ASSERT_EQ(engine.ReadDialogs(0), 0);
    ASSERT_EQ(engine.GetButtonCount(0, -1), 1);
    EXPECT_EQ(dumpButton(*engine.GetButton(0, 0, -1)),
              "label=\"Kept\" shift=0 flags=0x0 x=1 y=2 w=80 h=30 halign=0 valign=0 action=\"\" condition=\"\" "
              "colours=-1/-1/-1/-1");
}

// Buttons have their own expected codes because they do not accept every word that fields and
// elements do.
struct AlignCase {
    const char* hAlign;
    const char* vAlign;
    int32_t fieldOrElementH;
    int32_t fieldOrElementV;
    int32_t buttonH;
    int32_t buttonV;
};

// The codes are 20 left, 21 top, 22 center, 23 right and 24 bottom. A button given center gets 0,
// the same as for a word that is not known, such as middle, or for an empty value.
TEST(DescriptionReader, AlignmentsByWord) {
    const AlignCase cases[] = {
        {"left", "top", 20, 21, 20, 21},
        {"RIGHT", "Bottom", 23, 24, 23, 24},
        {"center", "center", 22, 22, 0, 0},
        {"middle", "", 0, 0, 0, 0},
    };
    for (const AlignCase& c : cases) {
        const std::string align = "HAlign='" + std::string(c.hAlign) + "' VAlign='" + c.vAlign + "'";
        ReaderEngine engine(ReaderEngine::WithDialogs("<D><Field " + align + ">V</Field><Text x='1' y='1' " + align +
                                                      "/><Button x='1' y='1' " + align + ">B</Button></D>"));
        ASSERT_EQ(engine.ReadDialogs(0), 0);
        EXPECT_EQ(engine.GetField(0, 0, -1)->hAlign, c.fieldOrElementH) << align;
        EXPECT_EQ(engine.GetField(0, 0, -1)->vAlign, c.fieldOrElementV) << align;
        EXPECT_EQ(engine.GetElement(0, 0, -1)->hAlign, c.fieldOrElementH) << align;
        EXPECT_EQ(engine.GetElement(0, 0, -1)->vAlign, c.fieldOrElementV) << align;
        EXPECT_EQ(engine.GetButton(0, 0, -1)->hAlign, c.buttonH) << align;
        EXPECT_EQ(engine.GetButton(0, 0, -1)->vAlign, c.buttonV) << align;
    }
}

// Unlike a button, a field is kept without a position or a text: the bare Field still counts and
// has an empty variable. A missing coordinate or size is -1, and colours are byte-reversed here as
// well, 102030 giving 0x302010.
TEST(DescriptionReader, FieldsTakeTheirAttributes) {
    ReaderEngine engine(ReaderEngine::WithDialogs(
        "<D><field Type='radiobuttons' Label='L' x='3' Content='No;Yes' Enable='1|0' ValidationVariable='OK' "
        "LabelColour='102030' InvalidFgColour='0A0B0C'>SAMPLES</field>"
        "<Field/><Field Type='Slider'>S</Field><Field Type='Directory' w='300' h='20' y='4'>DIR</Field></D>"));
    ASSERT_EQ(engine.ReadDialogs(0), 0);
    ASSERT_EQ(engine.GetFieldCount(0, -1), 4);
    EXPECT_EQ(dumpField(*engine.GetField(0, 0, -1)),
              "variable=\"SAMPLES\" label=\"L\" type=32 x=3 y=-1 w=-1 h=-1 halign=0 valign=0 content=\"No;Yes\" "
              "condition=\"\" description=\"\" enable=\"1|0\" validation=\"OK\" "
              "colours=-1/0x302010/-1/-1/-1/-1/-1/0x0C0B0A");
    // A Field without a Type, or with an unknown one, gets no kind.
    EXPECT_EQ(engine.GetField(0, 1, -1)->type, 0);
    EXPECT_STREQ(engine.GetField(0, 1, -1)->variable, "");
    EXPECT_EQ(engine.GetField(0, 2, -1)->type, 0);
    const FieldDesc* directory = engine.GetField(0, 3, -1);
    EXPECT_EQ(directory->type, kFieldDirectory);
    EXPECT_EQ(directory->w, 300);
    EXPECT_EQ(directory->y, 4);
}

// Uninstalling drops the fields of a dialog but keeps its elements.
TEST(DescriptionReader, UninstallDialogsHaveNoFields) {
    const std::string xml =
        "<OrvikGroupInstallation><UninstallDialogs><Finish><Field Type='CheckBox'>X</Field>"
        "<Text x='1' y='1'>Done</Text></Finish></UninstallDialogs></OrvikGroupInstallation>";
    ReaderEngine engine(xml);
    ASSERT_EQ(engine.ReadDialogs(1), 0);
    EXPECT_EQ(engine.GetFieldCount(0, -1), 0);
    // The Text and the default line, since Finish has no button.
    EXPECT_EQ(engine.GetElementCount(0, -1), 2);
    EXPECT_EQ(engine.ReadDialogs(0), -1);

    DialogDesc record;
    engine.ReadDialogAttributes(record, engine.description().findNext("Finish", -1));
    // The return value is 0 in both modes and is no count; only the record tells whether fields
    // were read. The second argument is the uninstalling flag.
    EXPECT_EQ(engine.ReadFields(record, 1), 0);
    EXPECT_EQ(record.fields.getCount(), 0);
    EXPECT_EQ(engine.ReadFields(record, 0), 0);
    EXPECT_EQ(record.fields.getCount(), 1);
}

// Three elements remain: the Text, the Image and the List. HLine lacks y and Progress lacks x,
// Field, Trigger and Button do not count as elements, and Unknown is no known tag. The button also
// keeps the default line out of the count. A missing width or height is 0 here, not -1 as for
// fields.
TEST(DescriptionReader, ElementsByTagWithTheirTexts) {
    ReaderEngine engine(ReaderEngine::WithDialogs(
        "<D><text x='1' y='2' Name='N' Details='d' BkgColour='FFFFFF'>first\\nsecond\\\\n\\</text>"
        "<Image x='0' y='0' w='10' h='20'>header.png</Image><HLine x='1'/><Progress y='1'/>"
        "<Field x='1' y='1'>V</Field><Trigger x='1' y='1'/><Unknown x='1' y='1'>u</Unknown>"
        "<List x='1' y='1'><Item/></List><Button x='1' y='1'>B</Button></D>"));
    ASSERT_EQ(engine.ReadDialogs(0), 0);
    ASSERT_EQ(engine.GetElementCount(0, -1), 3);
    // A backslash followed by n becomes a carriage return and line feed. There is no escape for
    // the backslash itself: of the two before the second n, the first stays and the other forms
    // the line break. The single one at the end is kept too.
    EXPECT_EQ(dumpElement(*engine.GetElement(0, 0, -1)),
              "type=10 name=\"N\" x=1 y=2 w=0 h=0 halign=0 valign=0 condition=\"\" details=\"d\" "
              "colours=0xFFFFFF/-1 text=\"first\\r\\nsecond\\\\\\r\\n\\\\\"");
    EXPECT_EQ(engine.GetElement(0, 1, -1)->type, kElementImage);
    EXPECT_STREQ(engine.GetElement(0, 1, -1)->text, "header.png");
    // An element with children has no text of its own.
    EXPECT_EQ(engine.GetElement(0, 2, -1)->type, kElementList);
    EXPECT_EQ(engine.GetElement(0, 2, -1)->text, nullptr);
}

// The dump and the warning are independent: a trigger can be kept and still be warned about.
struct TriggerCase {
    const char* attributes;
    const char* dump;     // null: refused
    const char* warning;  // null: none
};

// A trigger needs at least one known event and either a known type or a Value attribute, which may
// be empty. Events add up as bits, so 'Set;Dynamic;end' gives 7, but 'Start; End' gives only 1
// because the blank before End spoils the word. An unknown type with a value is kept as type 0
// with a warning; without a value it is refused.
TEST(DescriptionReader, TriggersAndTheirWarnings) {
    const char* refused = "WARNING: Extracted a trigger with no type nor specified value (Parent dlg name: Page)";
    const TriggerCase cases[] = {
        {"EvaluateOn='Start'", nullptr, refused},
        {"EvaluateOn='Start' Type='RunActions' Variable='PostInstall'",
         "events=1 type=1 variable=\"PostInstall\" value=\"\" condition=\"\"", nullptr},
        {"EvaluateOn='Set;Dynamic;end' Value='' Condition='1'",
         "events=7 type=0 variable=\"\" value=\"\" condition=\"1\"", nullptr},
        {"EvaluateOn='Start; End' Type='varreset' Variable='X'",
         "events=1 type=2 variable=\"X\" value=\"\" condition=\"\"", nullptr},
        {"EvaluateOn='End' Type='VarRecalculation'", "events=4 type=3 variable=\"\" value=\"\" condition=\"\"",
         nullptr},
        {"Type='VarChange' Value='1'", nullptr, refused},
        {"EvaluateOn='Later' Type='RunActions'", nullptr, refused},
        {"EvaluateOn='End' Type='Bogus' Value='v'", "events=4 type=0 variable=\"\" value=\"v\" condition=\"\"",
         "WARNING: Unrecognized trigger type = Bogus (Parent dlg name: Page)"},
        {"EvaluateOn='End' Type='Bogus'", nullptr, refused},
    };
    for (const TriggerCase& c : cases) {
        ReaderEngine engine(ReaderEngine::WithDialogs("<Page><TRIGGER " + std::string(c.attributes) + "/></Page>"));
        ASSERT_EQ(engine.ReadDialogs(0), 0);
        const PArray<TriggerDesc>& triggers = engine.GetDialog(0, -1)->triggers;
        if (c.dump) {
            ASSERT_EQ(triggers.getCount(), 1) << c.attributes;
            EXPECT_EQ(dumpTrigger(triggers[0]), c.dump);
        } else {
            EXPECT_EQ(triggers.getCount(), 0) << c.attributes;
        }
        if (c.warning) {
            // The line end is part of the search, so the warning has to end exactly there and not
            // run on into more text.
            EXPECT_TRUE(engine.log.contains(std::string(c.warning) + "\r\n")) << engine.log.text();
        }
        const bool unrecognized = std::strstr(c.attributes, "Bogus") != nullptr;
        // The log must be empty whenever no warning is expected, so a stray message on an accepted
        // trigger fails too.
        EXPECT_EQ(engine.log.text().empty(), c.warning == nullptr && !unrecognized) << c.attributes;
    }
}

// File sets are found at any depth, but an FN must be a direct child of its set, in upper case,
// with a text. A set without a name is dropped together with its files.
TEST(DescriptionReader, FileSetsAndTheirEntries) {
    MemoryPayload payload;
    payload.files["docreadme.txt"] = "12345";
    payload.files["Tool"] = "abc";
    ReaderEngine engine(
        "<OrvikGroupInstallation><InstallType><FileSet Name='Inner'><FN>in.txt</FN></FileSet></InstallType>"
        "<FileSet Name='Main' Desc='d' Condition='c'>"
        "<FN Dest='[DIR]'>doc/readme.txt</FN>"
        "<FN Alias='tool' Executable='' StripExeExt='1' ExpandVarsInFile='0' OkIfMissing='no' BackupExisting=''>"
        "bin\\tool.exe</FN>"
        "<FN Executable='' StripExeExt='0'>a.exe</FN><FN StripExeExt='1'>b.exe</FN>"
        "<FN Alias='' Condition='x'>dir/</FN><FN/><fn>lower.txt</fn><Sub><FN>nested.txt</FN></Sub></FileSet>"
        "<FileSet><FN>unnamed.txt</FN></FileSet></OrvikGroupInstallation>");
    // The payload has to be in place before the file sets are read, because the entries take their
    // sizes from it during that read.
    engine.SetPayloadSource(&payload);
    ASSERT_EQ(engine.ReadFileSets(), 0);
    std::string sets;
    dumpList(sets, "", "fileset", engine.fileSets(), dumpFileSet);
    EXPECT_EQ(sets,
              "fileset[0] name=\"Inner\" desc=\"\" condition=\"\"\n"
              "fileset[1] name=\"Main\" desc=\"d\" condition=\"c\"\n");
    std::string files;
    dumpList(files, "", "file", engine.fileEntries(), dumpFileEntry);
    // Sets keep their order, but the entries within a set come out last first. Without an Alias
    // the path without its slashes is used, so doc/readme.txt finds docreadme.txt and its 5 bytes;
    // the alias tool does not match the payload's Tool and stays at 0. Most flags need only the
    // attribute, so ExpandVarsInFile='0' and OkIfMissing='no' set theirs, while StripExeExt goes
    // by its value and needs Executable: b.exe gets no flag.
    EXPECT_EQ(files,
              "file[0] set=0 name=\"in.txt\" alias=\"in.txt\" dest=\"\" size=0 flags=- condition=\"\"\n"
              "file[1] set=1 name=\"dir/\" alias=\"\" dest=\"\" size=0 flags=- condition=\"x\"\n"
              "file[2] set=1 name=\"b.exe\" alias=\"b.exe\" dest=\"\" size=0 flags=- condition=\"\"\n"
              "file[3] set=1 name=\"a.exe\" alias=\"a.exe\" dest=\"\" size=0 flags=executable condition=\"\"\n"
              "file[4] set=1 name=\"tool.exe\" alias=\"tool\" dest=\"\" size=0 "
              "flags=expandVars,executable,okIfMissing,stripExeExt,backupExisting condition=\"\"\n"
              "file[5] set=1 name=\"readme.txt\" alias=\"docreadme.txt\" dest=\"[DIR]\" size=5 flags=- "
              "condition=\"\"\n");
}

}  // namespace
}  // namespace description_reader_test
