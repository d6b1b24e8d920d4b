/*
 * Checks how an argument vector is joined into one command line string, and that the parameter
 * list reads the same options back from it. Two tests hand vectors straight to the builder; two
 * more spawn this same program as a child, whose command line comes back through a file named in
 * its environment. The child never reaches a test, because a static initializer writes the line
 * and ends the process first.
 */
#include "utility/command_line.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "utility/param_list.h"

extern char** environ;

namespace command_line_test {
namespace {

// Run as a child with KAVO_TEST_COMMAND_LINE_FILE set, the test program writes
// its own command line to that file and ends before any test runs.
const bool writesCommandLineAsChild = [] {
    const char* path = std::getenv("KAVO_TEST_COMMAND_LINE_FILE");
    if (path == nullptr) return false;
    // The stream is a temporary, so it is flushed and closed at the end of this statement. That
    // has to happen before _Exit, which runs no destructors.
    std::ofstream(path, std::ios::binary) << KUtils::getCommandLine();
    std::_Exit(0);
}();

// Turns a null result into a marker text, so that it cannot pass for the empty line expected from
// an empty vector.
std::string build(const std::vector<const char*>& arguments) {
    const CharString line = KUtils::buildCommandLine(arguments.data(), static_cast<int>(arguments.size()));
    return line.isNull() ? "<null>" : line.c_str();
}

// The parameter list's reading of a command line, as "name=value;" per option.
std::string readBack(const std::string& line) {
    PParamList list;
    const int result = list.parseCommandLine(line.c_str(), static_cast<char>(0xAC));
    // A parse error goes in front of the options, so the comparison fails and shows the code.
    std::string options = result == 0 ? "" : "error " + std::to_string(result) + ": ";
    for (int i = 0; i < list.getCount(); ++i) {
        options += std::string(list.getParam(i).name.c_str()) + "=" + list.getParam(i).value.c_str() + ";";
    }
    return options;
}

// What the parameter list should read from option arguments.
std::string expectedOptions(const std::vector<const char*>& arguments) {
    std::string options;
    // Starts at 1 because the program name is not an option. For example "--debug=1" becomes
    // "debug=1;" and "-quiet" becomes "quiet=;".
    for (size_t i = 1; i < arguments.size(); ++i) {
        std::string option = arguments[i];
        option.erase(0, option.compare(0, 2, "--") == 0 ? 2 : 1);
        if (option.find('=') == std::string::npos) option += '=';
        options += option + ";";
    }
    return options;
}

// An option's value is quoted on its own, but a blank in the name, as in "-a b=c", or a place at
// the front of the vector puts the quotes around the whole argument. A quote inside a value gets
// U+00AC before it, while the value's own U+00AC characters are dropped. The euro sign also ends
// in byte AC but is no escape, so it stays and needs no quotes.
TEST(BuildCommandLine, QuotesWhatTheParameterListWouldMisread) {
    struct Row {
        std::vector<const char*> arguments;
        const char* expected;
    };
    const Row rows[] = {
        {{"/opt/kavo/setup", "-uninstallFile=/t/a b", "-uninstallApp=", "-gui=0"},
         "/opt/kavo/setup -uninstallFile=\"/t/a b\" -uninstallApp=\"\" -gui=0"},
        {{"/opt/kavo/setup", "-debug=1", "--quiet", "-auto"}, "/opt/kavo/setup -debug=1 --quiet -auto"},
        {{"/opt/my app/setup", "-gui=1"}, "\"/opt/my app/setup\" -gui=1"},
        {{"setup", "-configFile=C:\\Prog \xE2\x82\xAC\\x.xml"}, "setup -configFile=\"C:\\Prog \xE2\x82\xAC\\x.xml\""},
        {{"setup", "-name= leading"}, "setup -name=\" leading\""},
        {{"setup", "-name==b"}, "setup -name=\"=b\""},
        {{"setup", "-name=a\tb"}, "setup -name=\"a\tb\""},
        {{"setup", "-msg=say \"hi\""}, "setup -msg=\"say \xC2\xAC\"hi\xC2\xAC\"\""},
        {{"setup", "-msg=x\"y"}, "setup -msg=\"x\xC2\xAC\"y\""},
        {{"setup", "-bin=\xE2\x82\xAC"}, "setup -bin=\xE2\x82\xAC"},
        {{"setup", "-msg=a b\xC2\xAC", "-gui=1"}, "setup -msg=\"a b\" -gui=1"},
        {{"setup", "-msg=\xC2\xAC\"q\xC2\xAC\"", "-gui=1"}, "setup -msg=\"\xC2\xAC\"q\xC2\xAC\"\" -gui=1"},
        {{"setup", "-msg=\xC2\xAC"}, "setup -msg=\"\""},
        {{"setup", ""}, "setup \"\""},
        {{"setup", "plain", "two words"}, "setup plain \"two words\""},
        {{"setup", "-a b=c"}, "setup \"-a b=c\""},
        {{"-x=a b"}, "\"-x=a b\""},
        {{"setup"}, "setup"},
        {{}, ""},
    };
    for (const Row& row : rows) EXPECT_EQ(build(row.arguments), row.expected);
}

// The euro sign (E2 82 AC) and the pair C3 AC contain the byte AC, which the parser is given as
// its escape, yet both must come back whole.
TEST(BuildCommandLine, ParameterListReadsEveryOptionBack) {
    const std::vector<std::vector<const char*>> vectors = {
        {"/opt/kavo/setup", "-uninstallFile=/t/a b", "-uninstallApp=", "-gui=0"},
        {"/opt/my app/setup", "--debug=1", "-quiet", "-auto="},
        {"setup", "-configFile=C:\\Prog \xE2\x82\xAC\\x.xml", "-name= lead", "-name==b", "-tab=a\tb"},
        {"setup", "-msg=say \"hi\" twice", "-msg=x\"y", "-msg=\"", "-bin=\xE2\x82\xAC\xC3\xAC"},
    };
    for (const auto& arguments : vectors) {
        const std::string line = build(arguments);
        EXPECT_EQ(readBack(line), expectedOptions(arguments)) << line;
    }
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const std::string& path) {
    std::stringstream bytes;
    bytes << std::ifstream(path, std::ios::binary).rdbuf();
    return bytes.str();
}

// Runs this test program with the arguments and gives the command line it
// rebuilt for itself, and what it sent to the debugger output.
void commandLineOfChild(std::vector<const char*> arguments, std::string& line, std::string& debugOutput) {
    // A writable array, because mkdtemp puts the final name over the six X characters.
    char folder[] = "/tmp/kavo-command-line-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string output = std::string(folder) + "/line.txt";
    const std::string debugFile = std::string(folder) + "/debug.txt";
    const std::string settings[] = {"KAVO_TEST_COMMAND_LINE_FILE=" + output, "KAVO_DEBUG_OUTPUT=" + debugFile};

    std::vector<char*> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // An inherited setting is left out, or the child could find it before the new one. The 18
        // characters include the equals sign.
        if (std::strncmp(*entry, "KAVO_DEBUG_OUTPUT=", 18) != 0) environment.push_back(*entry);
    }
    for (const std::string& setting : settings) environment.push_back(const_cast<char*>(setting.c_str()));
    environment.push_back(nullptr);
    arguments.push_back(nullptr);

    pid_t child = 0;
    // The program to run is given apart from its arguments, so the first argument can be any name,
    // such as one with a blank.
    ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, const_cast<char**>(arguments.data()),
                          environment.data()),
              0);
    ASSERT_EQ(waitForProgram(child), 0);

    line = readFile(output);
    debugOutput = readFile(debugFile);
    // rmdir removes only an empty folder, so both files go first.
    std::remove(output.c_str());
    std::remove(debugFile.c_str());
    rmdir(folder);
}

TEST(GetCommandLine, IsRebuiltFromTheProcessArguments) {
    std::string line;
    std::string debugOutput;
    commandLineOfChild({"kavo setup", "-uninstallFile=/t/a b", "-uninstallApp=", "-gui=0"}, line, debugOutput);
    EXPECT_EQ(line, "\"kavo setup\" -uninstallFile=\"/t/a b\" -uninstallApp=\"\" -gui=0");
    EXPECT_EQ(debugOutput, "");
}

// The parameter list removes its escape from every value and cannot keep one,
// so a value's own U+00AC is left out, with a warning, and the rest reads back.
TEST(GetCommandLine, ValueHoldingTheEscapeIsWarnedAndTheRestStaysReadable) {
    std::string line;
    std::string debugOutput;
    commandLineOfChild({"setup", "-uninstallFile=/t/a b\xC2\xAC", "-note=x\xC2\xACy", "-gui=1"}, line, debugOutput);
    EXPECT_EQ(line, "setup -uninstallFile=\"/t/a b\" -note=xy -gui=1");
    EXPECT_EQ(readBack(line), "uninstallFile=/t/a b;note=xy;gui=1;") << line;
    EXPECT_NE(debugOutput.find("WARNING: "), std::string::npos);
    EXPECT_NE(debugOutput.find("\"-uninstallFile\""), std::string::npos) << debugOutput;
    EXPECT_NE(debugOutput.find("\"-note\""), std::string::npos) << debugOutput;
    EXPECT_EQ(debugOutput.find("\"-gui\""), std::string::npos) << debugOutput;
}

}  // namespace
}  // namespace command_line_test
