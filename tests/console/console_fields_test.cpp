/*
 * Runs the console prompts for check boxes, radio buttons and folders through one table of cases,
 * checking the return code, the stored variable and the exact terminal text of each. A case
 * defines the variable VALUE in a work-recording engine and runs the prompt made for the field's
 * type against typed input or the automatic provider. Folder answers are judged by directories
 * under the fixture's temporary root, so these are made before the first case. A last test covers
 * a radio field without options, which shows in the log.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "tests/console/memory_streams.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"
#include "tests/support/work_recording_installer.h"
#include "ui/console/console_fields.h"
#include "ui/console/input_provider.h"

namespace console_fields_test {
namespace {

// The variable is always VALUE, the name the tests define and read back. The argument order
// differs from FieldDesc's, where the condition goes in before the description and the enable
// list.
FieldDesc MakeField(int type, const char* content = "", const char* description = "", const char* enable = "",
                    const char* condition = "", const char* label = "Choose") {
    return FieldDesc(label, "VALUE", type, 0, 0, content, condition, 0, 0, description, enable, "", 0, 0, -1, -1, -1,
                     -1, -1, -1, -1);
}

// A type without a case of its own gets a RadioField, so a new kind of field needs its case here
// before it joins the table.
std::unique_ptr<ConsoleInterface::ConsoleField> PromptFor(int type) {
    switch (type) {
        case kFieldDirectory:
            return std::make_unique<ConsoleInterface::DirectoryField>();
        case kFieldCheckBox:
            return std::make_unique<ConsoleInterface::CheckboxField>();
        default:
            return std::make_unique<ConsoleInterface::RadioField>();
    }
}

// Null rather than an empty string, because "" already means a person whose input ends at once.
// The two differ: a check box holding 2 gives 0 when automatic and -1 at the end of input.
const char* const kAutomated = nullptr;

// The refusal quotes the folder with its slashes already turned, so an answer of /srv/app is
// expected here as \srv\app in the message.
std::string NotOnADrive(const std::string& folder) {
    return "\"" + folder + "\" is not an absolute path on a drive, such as C:\\Program Files.\n";
}

// A folder of the most characters a path may have, in names of at most 255
// bytes, and one of one more.
const std::string kLongestFolder = "C:" + [] {
    // Each round adds a separator and 199 letters. Seven rounds give 1400 characters, an eighth
    // would pass 1557, and the last level fills the gap with a separator and 156 letters. With the
    // two of C: that makes 1559, the limit the refusal names.
    std::string levels;
    while (levels.size() + 200 <= 1557) levels += "\\" + std::string(199, 'a');
    return levels + "\\" + std::string(1557 - levels.size() - 1, 'a');
}();
// The table keeps only pointers into these strings, so they are named objects that outlive it.
// They are built from kLongestFolder and must stay below it.
const std::string kLongestFolderLine = kLongestFolder + "\n";
// One letter over the limit, then an empty line: the first answer is refused and the second takes
// the default.
const std::string kTooLongFolder = kLongestFolder + "a\n\n";
const std::string kRetry = "Please, answer with no or yes: ";
const std::string kMenuOfThree = "Choose\n  1) a\n  2) b\n  3) c\n";

// Folders are judged on a platform root of the test's own.
class ConsoleFields : public TempPlatformRoot {};

TEST_F(ConsoleFields, AskAndStoreTheirAnswers) {
    // The directory drives/c is what makes C: a drive here. No drives/q is made, so Q: is refused
    // as missing, and notes.txt lets a path run through something that is no folder.
    std::filesystem::create_directories(root() + "/drives/c");
    writeFile(root() + "/drives/c/notes.txt", "a file");
    // In each row that ends with -1 the stored text equals the initial one: a question that fails
    // leaves its variable alone.
    struct Case {
        const char* what;
        FieldDesc field;
        const char* initial;
        const char* input;  // kAutomated: the automatic provider answers
        int result;
        const char* stored;
        std::string output;
    };
    // Radio values count from 0 and the menu from 1: a stored 2 is offered as default 3, and
    // typing 3 stores 2. A value out of range, such as 7 for three options, gives no default, and
    // neither does one whose option is disabled. Enable conditions pair with options by position,
    // so in that row a is off, b is on, and c, which has none, stays on.
    const Case cases[] = {
        // Check boxes: the variable's -1, 0 or 1 is the default.
        {"check box without a default", MakeField(kFieldCheckBox), "-1", "\nyes\n", 0, "1",
         "Choose (no or yes): " + kRetry},
        {"check box defaulting to no", MakeField(kFieldCheckBox), "0", "\n", 0, "0", "Choose ([no] or yes): "},
        {"check box defaulting to yes", MakeField(kFieldCheckBox), "1", "\n", 0, "1", "Choose (no or [yes]): "},
        {"check box holding 2 has no default", MakeField(kFieldCheckBox), "2", "\nYES\n", 0, "1",
         "Choose (no or yes): " + kRetry},
        {"check box refuses a single letter", MakeField(kFieldCheckBox), "1", "y\nno\n", 0, "0",
         "Choose (no or [yes]): " + kRetry},
        {"check box holding text", MakeField(kFieldCheckBox), "on", "no\n", 0, "0", "Choose (no or yes): "},
        {"check box, automatic, keeps its default", MakeField(kFieldCheckBox), "1", kAutomated, 0, "1", ""},
        {"check box, automatic, without a default", MakeField(kFieldCheckBox), "2", kAutomated, 0, "-1", ""},
        {"check box at the end of input", MakeField(kFieldCheckBox), "2", "", -1, "2", "Choose (no or yes): \n"},
        {"check box at the end of input takes its default", MakeField(kFieldCheckBox), "1", "", 0, "1",
         "Choose (no or [yes]): \nInput has ended: taking the default yes.\n"},
        {"check box at the end of input after a refused answer", MakeField(kFieldCheckBox), "1", "y\n", -1, "1",
         "Choose (no or [yes]): " + kRetry + "\n"},

        // Radio buttons.
        {"descriptions follow their options", MakeField(kFieldRadioButtons, "a;b;c", "first;second"), "0", "\n", 0, "0",
         "Choose\n  1) a first\n  2) b second\n  3) c\nEnter your choice [1-3, default is 1]: "},
        {"more descriptions than options change nothing", MakeField(kFieldRadioButtons, "a;b;c", "1;2;3;4"), "2", "\n",
         0, "2", kMenuOfThree + "Enter your choice [1-3, default is 3]: "},
        {"a false Enable condition disables its option",
         MakeField(kFieldRadioButtons, "a;b;c", "", "'1'=='2'|'1'=='1'"), "0", "1\n3\n", 0, "2",
         kMenuOfThree + "Enter your choice [1-3]: Choice 1 is disabled, choose something else!\n" +
             "Enter your choice [1-3]: "},
        {"a trailing ';' gives an empty last option", MakeField(kFieldRadioButtons, "a;b;"), "7", "3\n", 0, "2",
         "Choose\n  1) a\n  2) b\n  3) \nEnter your choice [1-3]: "},
        {"an empty Content is not asked", MakeField(kFieldRadioButtons, ""), "1", "2\n", 0, "1", ""},
        {"radio, automatic, without a default", MakeField(kFieldRadioButtons, "a;b"), "5", kAutomated, 0, "-1", ""},
        {"radio, automatic, with a default", MakeField(kFieldRadioButtons, "a;b"), "1", kAutomated, 0, "1", ""},
        {"radio at the end of input", MakeField(kFieldRadioButtons, "a;b;c"), "", "", -1, "",
         kMenuOfThree + "Enter your choice [1-3]: \n"},
        {"radio at the end of input takes its default", MakeField(kFieldRadioButtons, "a;b;c"), "1", "", 0, "1",
         kMenuOfThree + "Enter your choice [1-3, default is 2]: \nInput has ended: taking the default 2) b.\n"},
        {"radio at the end of input after a refused answer", MakeField(kFieldRadioButtons, "a;b;c"), "1", "4\n", -1,
         "1",
         kMenuOfThree + "Enter your choice [1-3, default is 2]: Please, answer with a number (1 to 3)\n" +
             "Enter your choice [1-3, default is 2]: \n"},

        // The description's texts reach the terminal without its controls.
        {"controls in a menu are blanks",
         MakeField(kFieldRadioButtons,
                   "a\xC2\x9B"
                   "2J;b\xC2\x80",
                   "x\x1B[1m", "", "", "Pick\xC2\x9F"),
         "0", "\n", 0, "0", "Pick \n  1) a 2J x [1m\n  2) b \nEnter your choice [1-2, default is 1]: "},
        {"controls in a check box's label are blanks", MakeField(kFieldCheckBox, "", "", "", "", "Agree\xC2\x9B\a"),
         "1", "\n", 0, "1", "Agree   (no or [yes]): "},

        // Folders: only an absolute path on one of the drives, and no file.
        {"folder offers its value", MakeField(kFieldDirectory), "C:\\App", "\n", 0, "C:\\App", "Choose [C:\\App]:"},
        {"folder takes what is typed", MakeField(kFieldDirectory), "C:\\App", " c:/Tools//App \n", 0, "c:\\Tools\\App",
         "Choose [C:\\App]:"},
        {"a relative folder is asked again", MakeField(kFieldDirectory), "C:\\App", "Tools\\App\nC:\\Tools\n", 0,
         "C:\\Tools", "Choose [C:\\App]:" + NotOnADrive("Tools\\App") + "Choose [C:\\App]:"},
        {"a Linux folder is asked again", MakeField(kFieldDirectory), "C:\\App", "/srv/app\n\n", 0, "C:\\App",
         "Choose [C:\\App]:" + NotOnADrive("\\srv\\app") + "Choose [C:\\App]:"},
        {"a drive that is not there", MakeField(kFieldDirectory), "C:\\App", "Q:\\App\n\n", 0, "C:\\App",
         "Choose [C:\\App]:There is no drive Q: on this computer.\nChoose [C:\\App]:"},
        {"a file on the way is no folder", MakeField(kFieldDirectory), "C:\\App", "C:\\notes.txt\\App\n\n", 0,
         "C:\\App", "Choose [C:\\App]:\"C:\\notes.txt\" is a file, not a folder.\nChoose [C:\\App]:"},
        {"a tab in a folder is refused", MakeField(kFieldDirectory), "C:\\App", "C:\\A\tB\n\n", 0, "C:\\App",
         "Choose [C:\\App]:A folder cannot hold a tab, a line break or another control character (the answer holds "
         "0x09).\nChoose [C:\\App]:"},
        {"a folder longer than a path is refused, not cut", MakeField(kFieldDirectory), "C:\\App",
         kTooLongFolder.c_str(), 0, "C:\\App",
         "Choose [C:\\App]:The folder is longer than 1559 characters.\nChoose [C:\\App]:"},
        {"the longest folder is taken whole", MakeField(kFieldDirectory), "C:\\App", kLongestFolderLine.c_str(), 0,
         kLongestFolder.c_str(), "Choose [C:\\App]:"},
        {"end of input takes the default and says so", MakeField(kFieldDirectory), "C:\\App", "", 0, "C:\\App",
         "Choose [C:\\App]:\nInput has ended: taking the default C:\\App.\n"},
        {"end of input with a default that is refused", MakeField(kFieldDirectory), "/opt/app", "", -1, "/opt/app",
         "Choose [/opt/app]:\nInput has ended: taking the default /opt/app.\n" + NotOnADrive("\\opt\\app")},
        {"end of input after a refused folder", MakeField(kFieldDirectory), "C:\\App", "Q:\\App\n", -1, "C:\\App",
         "Choose [C:\\App]:There is no drive Q: on this computer.\nChoose [C:\\App]:\n"},
        {"folder, automatic", MakeField(kFieldDirectory), "C:/App", kAutomated, 0, "C:\\App", ""},
        {"folder, automatic, refused", MakeField(kFieldDirectory), "/opt/app", kAutomated, -1, "/opt/app",
         NotOnADrive("\\opt\\app")},
        {"folder, automatic, empty", MakeField(kFieldDirectory), "", kAutomated, -1, "", "No folder was given.\n"},

        // Conditions.
        {"a false Condition leaves the variable", MakeField(kFieldCheckBox, "", "", "", "'1'=='2'"), "0", "yes\n", 0,
         "0", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the engine that is given its address, so it is destroyed after it.
        LogCapture log;
        WorkRecordingInstaller engine;
        engine.SetLog(&log);
        engine.DefineVariable("VALUE", c.initial);
        // The null marker cannot serve as text, so an automatic case gets empty input, which its
        // provider is not even handed.
        MemoryStreams streams(c.input ? c.input : "");
        std::unique_ptr<InputProvider> provider;
        if (c.input) {
            provider = std::make_unique<User>(0, streams.in, streams.out);
        } else {
            provider = std::make_unique<Automated>(nullptr, 0, streams.out);
        }
        // The run comes first, because the next two checks read what it left in the engine and the
        // stream.
        EXPECT_EQ(PromptFor(c.field.type)->Run(&c.field, provider.get(), &engine), c.result);
        EXPECT_EQ(engine.value("VALUE"), c.stored);
        EXPECT_EQ(streams.output(), c.output);
    }
}

TEST_F(ConsoleFields, RadioFieldWithoutOptionsIsLogged) {
    LogCapture log;
    WorkRecordingInstaller engine;
    engine.SetLog(&log);
    MemoryStreams streams;
    User user(0, streams.in, streams.out);
    // Content is empty by default, so there is no menu to show. The prompt gives 0, not an error,
    // and the warning names the variable.
    const FieldDesc field = MakeField(kFieldRadioButtons);
    ConsoleInterface::RadioField prompt;
    EXPECT_EQ(prompt.Run(&field, &user, &engine), 0);
    EXPECT_TRUE(log.contains("WARNING: radio field VALUE has no options")) << log.text();
}

}  // namespace
}  // namespace console_fields_test
