#include "utility/param_list.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/run_program.h"
#include "utility/command_line.h"

extern char** environ;

namespace param_list_test {
namespace {

constexpr char kEscape = static_cast<char>(0xAC);

using Options = std::vector<std::pair<std::string, std::string>>;

Options optionsOf(const PParamList& list) {
    Options options;
    for (int i = 0; i < list.getCount(); ++i) {
        const PParam& param = list.getParam(i);
        EXPECT_FALSE(param.name.isNull());
        EXPECT_FALSE(param.value.isNull());
        options.emplace_back(param.name.c_str(), param.value.c_str());
    }
    return options;
}

struct GrammarCase {
    const char* text;
    int result;
    Options options;
};

TEST(ParamListParse, ReadsTheOptionGrammar) {
    const GrammarCase cases[] = {
        {"-a -b=2", 0, {{"a", ""}, {"b", "2"}}},
        {"--Debug=1 -debug", 0, {{"Debug", "1"}, {"debug", ""}}},
        {"-a x", PParamList::kNotAnOption, {{"a", ""}}},
        {"-q stop -x=1", PParamList::kNotAnOption, {{"q", ""}}},
        {"-a = 5", 0, {{"a", "5"}}},
        {"-a==5 -b = = 6", 0, {{"a", "5"}, {"b", "6"}}},
        {"-a=", 0, {{"a", ""}}},
        {"-a=\"\" -b", 0, {{"a", ""}, {"b", ""}}},
        {"-a=\"b c\" -d", 0, {{"a", "b c"}, {"d", ""}}},
        {"-a=\"b c", PParamList::kUnclosedQuote, {}},
        {"-x=1 -a=\"b c", PParamList::kUnclosedQuote, {{"x", "1"}}},
        {"\"-configFile=C:\\a b\\c.xml\" -quiet", 0, {{"configFile", "C:\\a b\\c.xml"}, {"quiet", ""}}},
        {"\"-quiet\" -x", 0, {{"quiet", ""}, {"x", ""}}},
        {"-a\t-b=1", 0, {{"a\t-b", "1"}}},
        {" \t -a=1   -b=2  ", 0, {{"a", "1"}, {"b", "2"}}},
        {"", 0, {}},
        {"-a=1 -a=2", 0, {{"a", "1"}, {"a", "2"}}},
        // The escape is U+00AC in UTF-8; characters whose encoding ends in 0xAC survive.
        {"-configFile=\"C:\\Prog \xE2\x82\xAC\\x.xml\"", 0, {{"configFile", "C:\\Prog \xE2\x82\xAC\\x.xml"}}},
        {"-configFile=C:\\Prog\xE2\x82\xAC\\x.xml", 0, {{"configFile", "C:\\Prog\xE2\x82\xAC\\x.xml"}}},
        {"-msg=\"say \xC2\xAC\"hi\xC2\xAC\"\" -n", 0, {{"msg", "say \"hi\""}, {"n", ""}}},
        {"-v=a\xC2\xAC"
         "b",
         0,
         {{"v", "ab"}}},
        {"-v=\"x\xAC\" -w", 0, {{"v", "x\xAC"}, {"w", ""}}},
        {"-v=\"\xEC\x9E\xAC\"", 0, {{"v", "\xEC\x9E\xAC"}}},
    };
    for (const GrammarCase& row : cases) {
        SCOPED_TRACE(row.text);
        PParamList list;
        EXPECT_EQ(list.parse(row.text, kEscape), row.result);
        EXPECT_EQ(optionsOf(list), row.options);
    }
}

TEST(ParamListParse, NullTextIsEmpty) {
    PParamList list;
    EXPECT_EQ(list.parse(nullptr, kEscape), 0);
    EXPECT_EQ(list.parseCommandLine(nullptr, kEscape), 0);
    EXPECT_EQ(list.getCount(), 0);
}

TEST(ParamListParseCommandLine, SkipsTheProgramName) {
    const GrammarCase cases[] = {
        {"\"C:\\Program Files\\x.exe\"", 0, {}},
        {"\"C:\\Program Files\\x.exe\"  -a=1", 0, {{"a", "1"}}},
        {"  setup.exe\t -a=1", 0, {{"a", "1"}}},
        {"setup", 0, {}},
        {"\"C:\\Program Files\\x.exe\" -debug=1 --Gui = 0 \"-configFile=C:\\a b\\c.xml\" -quiet stop -x=1",
         PParamList::kNotAnOption,
         {{"debug", "1"}, {"Gui", "0"}, {"configFile", "C:\\a b\\c.xml"}, {"quiet", ""}}},
    };
    for (const GrammarCase& row : cases) {
        SCOPED_TRACE(row.text);
        PParamList list;
        EXPECT_EQ(list.parseCommandLine(row.text, kEscape), row.result);
        EXPECT_EQ(optionsOf(list), row.options);
    }
}

TEST(ParamListLookup, FindsTheFirstOptionOfANameInAnyCase) {
    PParamList list;
    ASSERT_EQ(list.parse("--Debug=1 -a=1 -A=2 -bare -text=x -n= -7 -big=99999999999 -s=\" 12abc\"", kEscape), 0);

    int value = -100;
    EXPECT_EQ(list.getInt("debug", &value), 1);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(list.getInt("a", &value), 1);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(list.findFrom("a", 0), 1);
    EXPECT_EQ(list.findFrom("a", 1), 2);
    EXPECT_EQ(list.findFrom("a", 2), -1);
    EXPECT_EQ(list.findFrom("a", -1), 1);
    EXPECT_EQ(list.findFrom("a", -2), -1);

    const std::pair<const char*, int> numbers[] = {{"bare", 0}, {"text", 0}, {"n", -7}, {"big", INT_MAX}, {"s", 12}};
    for (const auto& [name, expected] : numbers) {
        SCOPED_TRACE(name);
        value = -100;
        EXPECT_EQ(list.getInt(name, &value), 1);
        EXPECT_EQ(value, expected);
        bool found = false;
        EXPECT_EQ(list.getIntFound(name, &found), expected);
        EXPECT_TRUE(found);
    }

    value = -100;
    EXPECT_EQ(list.getInt("missing", &value), 0);
    EXPECT_EQ(value, -100);
    bool found = true;
    EXPECT_EQ(list.getIntFound("missing", &found), 0);
    EXPECT_FALSE(found);
    EXPECT_EQ(list.getIntFound("n", nullptr), -7);

    const char* text = "untouched";
    EXPECT_EQ(list.getString("missing", &text), 0);
    EXPECT_STREQ(text, "untouched");
    EXPECT_EQ(list.getString("TEXT", &text), 1);
    EXPECT_STREQ(text, "x");
    EXPECT_EQ(list.getString("bare", nullptr), 1);
    EXPECT_STREQ(list.getValue("BARE"), "");
    EXPECT_EQ(list.getValue("missing"), nullptr);
}

TEST(ParamListLookup, NamesFoldOnlyAsciiLetters) {
    PParamList list;
    ASSERT_EQ(list.parse("-\xC3\xA9t\xC3\xA9=1", kEscape), 0);
    EXPECT_NE(list.getValue("\xC3\xA9T\xC3\xA9"), nullptr);
    EXPECT_EQ(list.getValue("\xC3\x89T\xC3\x89"), nullptr);
    EXPECT_EQ(list.getValue("\xC3\xA9t"), nullptr);
}

TEST(ParamGetString, CopiesTheValueWhenTheNameMatches) {
    const PParam param("Config", "abcdef");
    char buffer[8] = "#######";
    EXPECT_EQ(param.getString("other", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "#######");
    EXPECT_EQ(param.getString("config", buffer, 0), 1);
    EXPECT_STREQ(buffer, "#######");
    EXPECT_EQ(param.getString("CONFIG", buffer, 4), 1);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(param.getString("config", buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "abcdef");
}

class CapturingReporter : public PParam::Reporter {
public:
    void reportV(const char* format, va_list args) override {
        char text[256];
        std::vsnprintf(text, sizeof text, format, args);
        messages.emplace_back(text);
    }
    std::vector<std::string> messages;
};

TEST(ParamChecks, AcceptWholeNumbersAndReportTheRest) {
    enum Kind { kBool, kInt, kFloat };
    struct Row {
        Kind kind;
        const char* value;
        bool valid;
        float expected;
    };
    const Row rows[] = {
        {kBool, "0", true, 0},       {kBool, "1", true, 1},         {kBool, "2", false, 0},
        {kBool, "", false, 0},       {kBool, "1x", false, 0},       {kInt, "-42", true, -42},
        {kInt, "4 2", false, 0},     {kInt, "", false, 0},          {kInt, "99999999999", false, 0},
        {kFloat, "2.5", true, 2.5f}, {kFloat, "-1e3", true, -1000}, {kFloat, "2.5f", false, 0},
    };
    const char* messages[] = {
        "Integer value of 0 or 1 expected for parameter 'p', but got '%s'",
        "Integer value expected for parameter 'p', but got '%s'",
        "Floating point value expected for parameter 'p', but got '%s'",
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        const PParam param("p", row.value);
        CapturingReporter reporter;
        int number = -100;
        float real = -100;
        int result = 0;
        switch (row.kind) {
            case kBool:
                result = param.checkBool(&number, &reporter);
                break;
            case kInt:
                result = param.checkInt(&number, &reporter);
                break;
            case kFloat:
                result = param.checkFloat(&real, &reporter);
                break;
        }
        EXPECT_EQ(result, row.valid ? 1 : 0);
        const float stored = row.kind == kFloat ? real : static_cast<float>(number);
        EXPECT_EQ(stored, row.valid ? row.expected : -100);
        if (row.valid) {
            EXPECT_TRUE(reporter.messages.empty());
        } else {
            char expected[256];
            std::snprintf(expected, sizeof expected, messages[row.kind], row.value);
            EXPECT_EQ(reporter.messages, std::vector<std::string>{expected});
        }
    }
    int number = 0;
    EXPECT_EQ(PParam("p", "x").checkInt(&number, nullptr), 0);
}

TEST(ParamListParseArgs, TakesOneItemPerArgument) {
    struct Row {
        std::vector<const char*> arguments;
        int result;
        Options options;
    };
    const Row rows[] = {
        {{"-a", "-b=2", "--c=x y"}, 0, {{"a", ""}, {"b", "2"}, {"c", "x y"}}},
        {{"-a", "5", "-b", "=6"}, 0, {{"a", "5"}, {"b", "6"}}},
        {{"-a=", "=", "", "7"}, 0, {{"a", "7"}}},
        {{"-a=\"q r\"", "-b", "\"\""}, 0, {{"a", "q r"}, {"b", ""}}},
        {{"-a=1", "stray"}, -1, {{"a", "1"}}},
        {{"stray"}, -1, {}},
        {{"-path=C:\\Prog \xE2\x82\xAC\\x.xml"}, 0, {{"path", "C:\\Prog \xE2\x82\xAC\\x.xml"}}},
    };
    for (const Row& row : rows) {
        KUtils::TextList arguments;
        for (const char* argument : row.arguments) arguments.append(CharString(argument));
        PParamList list;
        EXPECT_EQ(list.parseArgs(arguments), row.result);
        EXPECT_EQ(optionsOf(list), row.options);
    }
}

TEST(ParamListStripEscapeChar, RemovesOnlyTheEscapeCharacter) {
    char text[] =
        "a\xC2\xAC"
        "b\xE2\x82\xAC\xAC"
        "c\xC2\xAC";
    PParamList::stripEscapeChar(text, kEscape);
    EXPECT_STREQ(text,
                 "ab\xE2\x82\xAC\xAC"
                 "c");
    char ascii[] = "a^b^^c";
    PParamList::stripEscapeChar(ascii, '^');
    EXPECT_STREQ(ascii, "abc");
}

// The options that an argument vector carries, as the installer means them.
Options optionsOfArguments(const std::vector<const char*>& arguments) {
    Options options;
    for (size_t i = 1; i < arguments.size(); ++i) {
        std::string item = arguments[i];
        item.erase(0, item.compare(0, 2, "--") == 0 ? 2 : 1);
        const size_t equals = item.find('=');
        if (equals == std::string::npos) {
            options.emplace_back(item, "");
        } else {
            options.emplace_back(item.substr(0, equals), item.substr(equals + 1));
        }
    }
    return options;
}

// Run as a child with KAVO_TEST_PARAM_LIST_FILE set, the test program parses
// its own command line as the installer does and writes the result and the
// options, each text followed by a NUL, to that file before any test runs.
const bool parsesOwnCommandLineAsChild = [] {
    const char* path = std::getenv("KAVO_TEST_PARAM_LIST_FILE");
    if (path == nullptr) return false;
    PParamList list;
    const int result = list.parseCommandLine(KUtils::getCommandLine(), kEscape);
    {
        std::ofstream out(path, std::ios::binary);
        out << result << '\0';
        for (const auto& [name, value] : optionsOf(list)) out << name << '\0' << value << '\0';
    }
    std::_Exit(0);
}();

// What a child started with these arguments read from its command line.
std::pair<int, Options> parsedByChild(const std::vector<const char*>& arguments, const std::string& output) {
    const std::string setting = "KAVO_TEST_PARAM_LIST_FILE=" + output;
    std::vector<char*> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) environment.push_back(*entry);
    environment.push_back(const_cast<char*>(setting.c_str()));
    environment.push_back(nullptr);
    std::vector<char*> argv;
    for (const char* argument : arguments) argv.push_back(const_cast<char*>(argument));
    argv.push_back(nullptr);

    pid_t child = 0;
    if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv.data(), environment.data()) != 0 ||
        waitForProgram(child) != 0) {
        return {INT_MIN, {}};
    }
    std::ifstream in(output, std::ios::binary);
    std::string result;
    std::getline(in, result, '\0');
    Options options;
    std::string name;
    std::string value;
    while (std::getline(in, name, '\0') && std::getline(in, value, '\0')) options.emplace_back(name, value);
    return {std::atoi(result.c_str()), options};
}

TEST(ParamListParseCommandLine, ReadsBackTheCommandLineRebuiltFromArguments) {
    const std::vector<std::vector<const char*>> table = {
        {"/opt/kavo/setup", "-uninstallFile=/t/a b", "-uninstallApp=", "-gui=0"},
        {"C:\\Program Files\\Kavo\\setup.exe", "-debug=1", "--quiet", "-auto", "-backup=0"},
        {"my setup", "-uninstall=/var/log/kavo log.txt", "-uninstallApp=Kavo Viewer 2", "-ignoreErrors"},
        {"setup", "-configFile=C:\\Prog \xE2\x82\xAC\\x.xml", "-bin=\xE2\x82\xAC", "-gui=1"},
        {"setup", "-name= leading", "-other==b", "-tab=a\tb", "-trail=b "},
        {"setup", "-msg=say \"hi\"", "-x=a\"b", "-q=\"quoted\"", "-eq=x=y"},
        {"setup"},
    };
    char folder[] = "/tmp/kavo-param-list-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string output = std::string(folder) + "/options";
    for (const auto& arguments : table) {
        SCOPED_TRACE(KUtils::buildCommandLine(arguments.data(), static_cast<int>(arguments.size())).c_str());
        const auto [result, options] = parsedByChild(arguments, output);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(options, optionsOfArguments(arguments));
        if (arguments.size() == 4 && std::string(arguments[2]) == "-uninstallApp=" && options.size() == 3) {
            EXPECT_EQ(options[1], (std::pair<std::string, std::string>{"uninstallApp", ""}));
            EXPECT_EQ(options[2], (std::pair<std::string, std::string>{"gui", "0"}));
        }
    }
    std::remove(output.c_str());
    rmdir(folder);
}

}  // namespace
}  // namespace param_list_test
