/*
 * Tests the matching of typed answers and two ways of answering an installer's questions: User,
 * which prints a prompt and reads a reply, and Automated, which hands back the defaults. Most
 * tests script a whole session in a MemoryStreams, ask through a provider bound to it, then
 * compare the result, the exact output and sometimes the input left unread. Table tests build new
 * streams and a new provider for each row, because a User remembers between questions whether
 * input has ended and whether an answer was refused. Tests that put several questions to one User
 * rely on that memory, so their order matters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/console/memory_streams.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"
#include "ui/console/input_provider.h"

namespace input_provider_test {
namespace {

// Keeps the order of the texts, so the zero-based index that AskMenu returns can be read straight
// off the braces at the call.
KUtils::TextList Options(const std::vector<const char*>& texts) {
    KUtils::TextList list;
    for (const char* text : texts) list.append(CharString(text));
    return list;
}

TEST(MatchAnswer, FollowsTheCaseAndPrefixFlags) {
    struct Case {
        const char* typed;
        const char* answer;
        int caseSensitive;
        int prefix;
        bool matches;
    };
    const Case cases[] = {
        // Without case, the whole word, whatever the prefix flag.
        {"YeS", "yes", 0, 0, true},
        {"y", "yes", 0, 0, false},
        {"YES", "yes", 0, 1, true},
        {"ye", "yes", 0, 1, false},
        // With case, the whole word.
        {"OK", "OK", 1, 0, true},
        {"ok", "OK", 1, 0, false},
        {"O", "OK", 1, 0, false},
        // With case, any beginning.
        {"O", "OK", 1, 1, true},
        {"C", "Cancel", 1, 1, true},
        {"Canc", "Cancel", 1, 1, true},
        {"o", "OK", 1, 1, false},
        {"OKAY", "OK", 1, 1, false},
        // Other flag values match nothing.
        {"yes", "yes", 2, 0, false},
        {"yes", "yes", 0, 2, false},
        {"yes", "yes", -1, 1, false},
    };
    for (const Case& c : cases) {
        // Names the failing row, since all rows share the one expectation below.
        SCOPED_TRACE(std::string(c.typed) + " / " + c.answer);
        EXPECT_EQ(MatchAnswer(c.typed, c.answer, c.caseSensitive, c.prefix), c.matches);
    }
}

TEST(User, AskTextShowsTheDefaultItTakesForAnEmptyReply) {
    struct Case {
        const char* defaultText;
        const char* secondDefault;
        const char* input;
        const char* prompt;
        const char* answer;
    };
    // The first default that is not empty is shown in brackets and taken for an empty line:
    // "/opt/app" wins over "plain", and "plain" serves only when the first is "". With neither,
    // the brackets go too and the answer is the empty string. The last row shows that the carriage
    // return of a "\r\n" line end does not become part of the answer.
    const Case cases[] = {
        {"/opt/app", "plain", "\n", "Install to [/opt/app]:", "/opt/app"},
        {"", "plain", "\n", "Install to [plain]:", "plain"},
        {"", "", "\n", "Install to:", ""},
        {"/opt/app", "", "/srv/app\n", "Install to [/opt/app]:", "/srv/app"},
        {"/opt/app", "", "C:\\App\r\n", "Install to [/opt/app]:", "C:\\App"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        MemoryStreams streams(c.input);
        User user(0, streams.in, streams.out);
        // Starts with other text so that the row expecting "" proves the buffer was written, not
        // just left alone.
        char buffer[64] = "junk";
        EXPECT_EQ(user.AskText("Install to", buffer, sizeof buffer, c.defaultText, c.secondDefault, 1), 1);
        EXPECT_STREQ(buffer, c.answer);
        EXPECT_EQ(streams.output(), c.prompt);
    }
}

TEST(User, AskTwoWayPrintsItsThreeFormsAndAsksAgainForABadAnswer) {
    struct Case {
        int defaultChoice;
        const char* input;
        int answer;
        const char* output;
    };
    // Only 0 and 1 name a default and move the brackets; -1 and 2 both give the form without one.
    // An empty line is then a bad answer, so "\nno\n" costs one more question before "no" gives 0.
    // In the last row "y" is refused because a beginning of "yes" is not enough here, and the
    // repeated question shows no brackets although the default is 1.
    const Case cases[] = {
        {0, "\n", 0, "Install extras ([no] or yes): "},
        {1, "\n", 1, "Install extras (no or [yes]): "},
        {-1, "YES\n", 1, "Install extras (no or yes): "},
        {2, "\nno\n", 0, "Install extras (no or yes): Please, answer with no or yes: "},
        {1, "y\nyes\n", 1, "Install extras (no or [yes]): Please, answer with no or yes: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        MemoryStreams streams(c.input);
        User user(0, streams.in, streams.out);
        EXPECT_EQ(user.AskTwoWay("Install extras", c.defaultChoice, "no", "yes", 0, 1), c.answer);
        EXPECT_EQ(streams.output(), c.output);
    }
}

TEST(User, AskMenuListsTheOptionsAndRefusesWhatItCannotTake) {
    // The prompt counts from 1 but arguments and result count from 0: default 0 is shown as 1, and
    // " 3 and more" is read as 3 and returned as 2. Before that, "x", "0" and "4" each bring the
    // range message, while 2 is in range but disabled and gets its own message.
    MemoryStreams streams("x\n0\n4\n2\n 3 and more\n");
    User user(0, streams.in, streams.out);
    const uint8_t enabled[] = {1, 0, 1};
    EXPECT_EQ(user.AskMenu("Pick one", 0, Options({"a", "b", "c"}), enabled), 2);
    const std::string ask = "Enter your choice [1-3, default is 1]: ";
    const std::string range = "Please, answer with a number (1 to 3)\n";
    EXPECT_EQ(streams.output(), "Pick one\n  1) a\n  2) b\n  3) c\n" + ask + range + ask + range + ask + range + ask +
                                    "Choice 2 is disabled, choose something else!\n" + ask);
}

// Index 1 is disabled, so the prompt offers no default, and the empty line gets the same prompt
// again without an error message. The "1" that follows returns index 0.
TEST(User, AskMenuDropsADisabledDefault) {
    MemoryStreams streams("\n1\n");
    User user(0, streams.in, streams.out);
    const uint8_t enabled[] = {1, 0};
    EXPECT_EQ(user.AskMenu("Pick one", 1, Options({"a", "b"}), enabled), 0);
    EXPECT_EQ(streams.output(), "Pick one\n  1) a\n  2) b\nEnter your choice [1-2]: Enter your choice [1-2]: ");
}

TEST(User, WaitsPrintTheirTextsAndTakeOneLine) {
    // The first wait takes the empty line and the second takes "x", so any text ends a wait but
    // just one line is consumed. The line break between the two prompts in the output comes from
    // the second prompt's own leading "\n".
    MemoryStreams streams("\nx\nrest\n");
    User user(0, streams.in, streams.out);
    EXPECT_EQ(user.ShowMessageAndWait("Disk is full"), 0);
    user.PromptAndWaitEnter("\nPress ENTER for the next page...");
    EXPECT_EQ(streams.output(), "Disk is full\nPress Enter to continue...\nPress ENTER for the next page...");
    EXPECT_EQ(streams.unread(), "rest\n");
}

TEST(User, InputLeftOnALineNeverAnswersTheNextQuestion) {
    // Longer than each read: the wait's 5 bytes, the two-way question's 127
    // characters and the menu's 15.
    const std::string longLine(200, 'x');
    // Each long line must count as a single reply, with the part beyond the read thrown away. The
    // second line has 203 characters, so 76 would remain after a read of 127 and be refused as a
    // further answer. The menu likewise sees only ones from its first read, and the tail "1111 2"
    // must not reach the next one.
    MemoryStreams streams("typed ahead yes\n" + longLine + "yes\n" + "no\n" + "1111111111111111111 2\n" + "2\n");
    User user(0, streams.in, streams.out);
    user.PromptAndWaitEnter("Press Enter to continue...");
    EXPECT_EQ(user.AskTwoWay("Go on", -1, "no", "yes", 0, 1), 0);
    EXPECT_EQ(user.AskMenu("Pick one", -1, Options({"a", "b"}), nullptr), 1);
    const std::string output = streams.output();
    // The menu title right after a single repeated question proves that the long line was refused
    // once, not once per read.
    EXPECT_NE(output.find("Go on (no or yes): Please, answer with no or yes: Pick one"), std::string::npos) << output;
    EXPECT_NE(output.find("]: Please, answer with a number (1 to 2)\nEnter your choice [1-2]: "), std::string::npos);
    EXPECT_EQ(streams.unread(), "");
}

TEST(User, EndOfInputGivesTheDefaultOrNoAnswer) {
    struct Case {
        const char* what;
        const char* input;
        int defaultChoice;
        int answer;
        bool ended;
    };
    // Input that ends unanswered yields the default, or -1 when there is none. The last row
    // separates a missing line end from missing input: "yes" is accepted, the input does not count
    // as ended, and the output still ends with the space after the prompt.
    const Case cases[] = {
        {"two-way with a default", "", 1, 1, true},
        {"two-way without one", "", -1, -1, true},
        {"two-way after a refused answer", "maybe\n", -1, -1, true},
        {"a last line without its line end still answers", "yes", -1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryStreams streams(c.input);
        User user(0, streams.in, streams.out);
        EXPECT_EQ(user.AskTwoWay("Go on", c.defaultChoice, "no", "yes", 0, 1), c.answer);
        EXPECT_EQ(user.InputEnded(), c.ended);
        // The prompt's line is closed when input ends.
        EXPECT_EQ(streams.output().back(), c.ended ? '\n' : ' ');
    }
    // The menu hands back whichever default it was given, -1 included. The text question that
    // follows on the same User still gets its own default, so a menu left without an answer does
    // not spoil later questions.
    for (const int defaultIndex : {1, -1}) {
        MemoryStreams streams("");
        User user(0, streams.in, streams.out);
        EXPECT_EQ(user.AskMenu("Pick one", defaultIndex, Options({"a", "b"}), nullptr), defaultIndex);
        EXPECT_TRUE(user.InputEnded());
        char buffer[16] = "junk";
        EXPECT_EQ(user.AskText("Folder", buffer, sizeof buffer, "/opt/app", "", 1), 1);
        EXPECT_STREQ(buffer, "/opt/app");
        // Nothing more is read once input has ended.
        user.PromptAndWaitEnter("Press Enter to continue...");
    }
}

// The default is not what someone whose answer was refused meant to give:
// input that ends then leaves the question without an answer.
TEST(User, EndOfInputAfterARefusedAnswerGivesNone) {
    const KUtils::TextList menu = Options({"a", "b", "c"});
    const uint8_t enabled[] = {1, 0, 1};
    // Builds a check for one text question. No answer means both a result of 0 and an emptied
    // buffer, even though a default is on offer; "junk" makes the emptying visible.
    const auto text = [](int echo) {
        return [echo](User& user) {
            char buffer[16] = "junk";
            const int result = user.AskText("Folder", buffer, sizeof buffer, "C:\\App", "", echo);
            return result == 0 && buffer[0] == '\0';
        };
    };
    struct Case {
        const char* what;
        // A std::string because two inputs hold a NUL. Those rows also pass an explicit length, 7
        // and 4 characters, since construction from a plain literal would stop at the NUL and lose
        // the rest of the line.
        std::string input;
        std::function<bool(User&)> getsNoAnswer;
    };
    const Case cases[] = {
        {"two-way", "maybe\n", [](User& user) { return user.AskTwoWay("Go on", 1, "no", "yes", 0, 1) == -1; }},
        {"menu, a number out of range", "4\n",
         [&](User& user) { return user.AskMenu("Pick one", 0, menu, enabled) == -1; }},
        {"menu, a disabled choice", "2\n",
         [&](User& user) { return user.AskMenu("Pick one", 0, menu, enabled) == -1; }},
        {"text holding a NUL", std::string("C:\\A\0B\n", 7), text(1)},
        {"hidden text holding a NUL", std::string("a\0b\n", 4), text(0)},
        {"text refused by its asker", "D:\\App\n",
         [&](User& user) {
             // The first question accepts "D:\App"; only RefuseAnswer turns it into a refused
             // answer. The repeated question then meets the end of input and must not fall back to
             // "C:\App".
             char buffer[16];
             user.AskText("Folder", buffer, sizeof buffer, "C:\\App", "", 1);
             user.RefuseAnswer("There is no drive D: on this computer.");
             return text(1)(user);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryStreams streams(c.input);
        User user(0, streams.in, streams.out);
        EXPECT_TRUE(c.getsNoAnswer(user));
        EXPECT_TRUE(user.InputEnded());
        EXPECT_TRUE(user.EndedAfterRefusal());
        // That notice goes with taking a default, which must not happen here.
        EXPECT_EQ(streams.output().find("Input has ended"), std::string::npos) << streams.output();
    }
}

// A refusal holds for its own question only, and a default refused once
// input has ended was no answer anyone gave.
TEST(User, ARefusalHoldsForItsQuestionOnly) {
    // The first two lines serve one question, "maybe" refused and "yes" taken; the next two serve
    // the folder, refused by the caller and then answered. Everything after that meets the end of
    // input.
    MemoryStreams streams("maybe\nyes\nD:\\App\nC:\\App\n");
    User user(0, streams.in, streams.out);
    EXPECT_EQ(user.AskTwoWay("Go on", 0, "no", "yes", 0, 1), 1);
    char buffer[16];
    EXPECT_EQ(user.AskText("Folder", buffer, sizeof buffer, "C:\\Program", "", 1), 1);
    user.RefuseAnswer("There is no drive D: on this computer.");
    EXPECT_EQ(user.AskText("Folder", buffer, sizeof buffer, "C:\\Program", "", 1), 1);
    EXPECT_STREQ(buffer, "C:\\App");
    // Both earlier refusals were followed by a good answer, so this new question may take its
    // default.
    EXPECT_EQ(user.AskTwoWay("Install extras", 1, "no", "yes", 0, 1), 1);
    EXPECT_FALSE(user.EndedAfterRefusal());
    EXPECT_EQ(user.AskText("Folder", buffer, sizeof buffer, "/opt/app", "", 1), 1);
    EXPECT_STREQ(buffer, "/opt/app");
    // The refused text is the default taken at the end of input. Asking again is pointless, hence
    // CanAskAgain is false, yet EndedAfterRefusal stays false because nobody typed that answer.
    user.RefuseAnswer("\"\\opt\\app\" is not an absolute path on a drive, such as C:\\Program Files.");
    EXPECT_FALSE(user.CanAskAgain());
    EXPECT_FALSE(user.EndedAfterRefusal());
    const std::string output = streams.output();
    EXPECT_NE(output.find("Install extras (no or [yes]): \nInput has ended: taking the default yes.\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("Folder [/opt/app]:\nInput has ended: taking the default /opt/app.\n"), std::string::npos)
        << output;
}

TEST(User, HiddenEntryStopsAtTheBufferAndAlwaysEndsWithANul) {
    struct Case {
        const char* input;
        const char* answer;
        const char* unread;
    };
    // With a size of 5, four characters fit before the NUL; the rest of "abcdefgh" is dropped with
    // its line, leaving "next". A backspace removes the character before it, so "ab\bc" gives
    // "ac". An escape character ends the entry at "ab", and the "zz" behind it is discarded too.
    const Case cases[] = {
        {"abcdefgh\nnext\n", "abcd", "next\n"}, {"abcd\nnext\n", "abcd", "next\n"}, {"ab\bc\nnext\n", "ac", "next\n"},
        {"ab\x1bzz\nnext\n", "ab", "next\n"},   {"ab\r\nnext\n", "ab", "next\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        MemoryStreams streams(c.input);
        User user(0, streams.in, streams.out);
        // One byte larger than the size passed below: buffer[5] is a guard that must still hold
        // 'x' afterwards.
        char buffer[6];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(user.AskText("Password", buffer, 5, "", "", 0), 1);
        EXPECT_STREQ(buffer, c.answer);
        EXPECT_EQ(buffer[5], 'x');
        EXPECT_EQ(streams.output(), "Password:\n");
        EXPECT_EQ(streams.unread(), c.unread);
    }
}

TEST(User, FinishPrintsNothing) {
    MemoryStreams streams;
    User user(0, streams.in, streams.out);
    // The result is 1 whether or not an error is reported.
    EXPECT_EQ(user.Finish(1), 1);
    EXPECT_EQ(user.Finish(0), 1);
    EXPECT_EQ(streams.output(), "");
}

// Supplies the work() folder for real files. It needs a name other than Automated because
// GoogleTest does not allow TEST and TEST_F to share a suite name.
class AutomatedConfig : public TempPlatformRoot {};

TEST_F(AutomatedConfig, InitChecksThatTheFileIsAConfigurationFile) {
    const std::string good = work() + "/good.xml";
    const std::string bad = work() + "/bad.xml";
    const std::string missing = work() + "/missing.xml";
    writeFile(good, "<Config><DefValues><Value Name=\"A\">1</Value></DefValues></Config>");
    writeFile(bad, "<Config><Other/></Config>");
    struct Case {
        std::string path;
        int result;
        std::string output;
    };
    // An empty path passes without any file check. Both written files are well-formed with a
    // Config root, so what sets the accepted one apart is its DefValues content.
    const Case cases[] = {
        {"", 1, ""},
        {good, 1, ""},
        {missing, 0, "The file \"" + missing + "\" does not exist! Please specify existing file!\n"},
        {bad, 0,
         "The file \"" + bad +
             "\" is not a propper XML installation config file. The installation can not continue!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        MemoryStreams streams;
        Automated automated(c.path.c_str(), 0, streams.out);
        EXPECT_EQ(automated.Init(), c.result);
        EXPECT_EQ(streams.output(), c.output);
    }
}

TEST(Automated, AnswersWithTheDefaultsWithoutReading) {
    MemoryStreams streams;
    Automated automated(nullptr, 0, streams.out);
    char buffer[8] = "junk";
    // Unlike User, an empty first default is the answer here: "plain" is not used in its place,
    // and "junk" is overwritten with "".
    EXPECT_EQ(automated.AskText("Folder", buffer, sizeof buffer, "", "plain", 1), 1);
    EXPECT_STREQ(buffer, "");
    // A size of 4 leaves room for three characters and the NUL, so the default is cut to "/op".
    EXPECT_EQ(automated.AskText("Folder", buffer, 4, "/opt/app", "", 1), 1);
    EXPECT_STREQ(buffer, "/op");
    // The default comes back unchecked, even 7, which is neither of the two choices.
    EXPECT_EQ(automated.AskTwoWay("Go on", 7, "no", "yes", 0, 1), 7);
    EXPECT_EQ(automated.AskMenu("Pick one", -1, Options({"a"}), nullptr), -1);
    // Only the message text appears, with no line end and no request to press Enter; the questions
    // above and the wait below print nothing.
    automated.ShowMessageAndWait("Note");
    automated.PromptAndWaitEnter("Press Enter to continue...");
    EXPECT_EQ(streams.output(), "Note");
}

TEST(Automated, FinishReportsTheRun) {
    struct Case {
        int uninstall;
        int error;
        const char* line;
    };
    const Case cases[] = {
        {0, 0, "Automatic installation was successful!\n"},
        {1, 0, "Automatic uninstallation was successful!\n"},
        {0, 1, "The automatic installer has encountered an ERROR!\n"},
        {1, 1, "The automatic uninstaller has encountered an ERROR!\n"},
    };
    for (const Case& c : cases) {
        MemoryStreams streams;
        Automated automated(nullptr, c.uninstall, streams.out);
        // The result is 1 for failed runs too, so the printed line is what tells success from
        // error.
        EXPECT_EQ(automated.Finish(c.error), 1);
        EXPECT_EQ(streams.output(), c.line);
    }
}

}  // namespace
}  // namespace input_provider_test
