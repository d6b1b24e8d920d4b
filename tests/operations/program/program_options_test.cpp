/*
 * Checks how a command line turns into the program's settings and how these are written into the
 * command line of the uninstaller's copy. decide parses a line, reads the options from it and
 * flattens them into Decisions, which a case compares with the defaults plus its own changes. The
 * later tests pass such options to BuildUninstallerCommandLine and split its text again to see the
 * arguments that arrive, then try texts that overrun the buffer.
 */
#include "operations/program/program_options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/installer.h"
#include "operations/program/program_entry.h"
#include "platform/processes.h"

namespace program_options_test {
namespace {

// What the entry decides for a command line; texts "absent" when not given.
struct Decisions {
    // The initial values are what a plain "setup" gives. Each case starts from them, so a changed
    // default shifts what every case expects.
    int debug = 0, gui = 1, ignoreErrors = 0, backup = 1, automatic = 0, quiet = 0;
    int runMode = kRunMakeBackups;
    ProgramRoad road = ProgramRoad::appendedPayload;
    std::string configFile = "absent", bin = "absent", uninstall = "absent", uninstallApp = "absent",
                uninstallFile = "absent";
    std::string input;

    // A new field has to be added here, to operator<< and to decide; one left out here would
    // differ without failing a test.
    bool operator==(const Decisions& o) const {
        return std::tie(debug, gui, ignoreErrors, backup, automatic, quiet, runMode, road, configFile, bin, uninstall,
                        uninstallApp, uninstallFile, input) ==
               std::tie(o.debug, o.gui, o.ignoreErrors, o.backup, o.automatic, o.quiet, o.runMode, o.road, o.configFile,
                        o.bin, o.uninstall, o.uninstallApp, o.uninstallFile, o.input);
    }
};

// GoogleTest prints both sides of a failed comparison with this; it finds the operator because it
// stands in the namespace of Decisions.
std::ostream& operator<<(std::ostream& out, const Decisions& d) {
    return out << "debug=" << d.debug << " gui=" << d.gui << " ignoreErrors=" << d.ignoreErrors
               << " backup=" << d.backup << " auto=" << d.automatic << " quiet=" << d.quiet << " runMode=" << d.runMode
               << " road=" << static_cast<int>(d.road) << " configFile=" << d.configFile << " bin=" << d.bin
               << " uninstall=" << d.uninstall << " uninstallApp=" << d.uninstallApp
               << " uninstallFile=" << d.uninstallFile << " input=\"" << d.input << "\"";
}

// Keeps an option that was not given (null) apart from one given with an empty value.
std::string textOf(const char* value) { return value ? value : "absent"; }

Decisions decide(const char* commandLine) {
    PParamList params;
    static_cast<void>(params.parseCommandLine(commandLine, static_cast<char>(0xAC)));
    const ProgramOptions options = ReadProgramOptions(params);
    Decisions d;
    d.debug = options.debug;
    d.gui = options.gui;
    d.ignoreErrors = options.ignoreErrors;
    d.backup = options.backup;
    d.automatic = options.automatic;
    d.quiet = options.quiet;
    d.runMode = options.runMode;
    d.road = options.Road();
    // The texts are copied into strings, so the result stays valid after params is gone.
    d.configFile = textOf(options.configFile);
    d.bin = textOf(options.bin);
    d.uninstall = textOf(options.uninstall);
    d.uninstallApp = textOf(options.uninstallApp);
    d.uninstallFile = textOf(options.uninstallFile);
    // A given configuration file comes first, then "autoInstall" for -auto; without either the
    // input is empty.
    d.input = options.InstallationInput();
    return d;
}

TEST(ProgramOptions, TheOptionTableDecidesEachSetting) {
    struct Case {
        const char* commandLine;
        // What differs from the defaults.
        std::function<void(Decisions&)> change;
    };
    const auto defaults = [](Decisions&) {};
    // The presence of -auto counts, not its value: -auto=0 turns it on too, and it switches the
    // window off even against -gui=1.
    const auto automatic = [](Decisions& d) {
        d.gui = 0;
        d.automatic = 1;
        d.input = "autoInstall";
    };
    // A configuration file turns quiet on unless -quiet is given, and the order of the two options
    // does not matter.
    const auto notQuietConfiguration = [](Decisions& d) {
        d.gui = 0;
        d.configFile = d.input = "c.xml";
    };
    const Case cases[] = {
        {"setup", defaults},
        // An option without a value reads as 0.
        {"setup -debug", defaults},
        {"setup -debug=1", [](Decisions& d) { d.debug = 1; }},
        {"setup -gui", [](Decisions& d) { d.gui = 0; }},
        {"setup -gui=1 -auto", automatic},
        {"setup -auto=0", automatic},
        {"setup --AUTO -Backup=0 -ignoreerrors=1",
         [&](Decisions& d) {
             automatic(d);
             // Backups are the one bit in the default run mode, so -Backup=0 leaves 0. The same
             // line shows that upper case and a second dash make no difference.
             d.backup = 0;
             d.runMode = 0;
             d.ignoreErrors = 1;
         }},
        {"setup -configFile=\"C:\\my setup\\config.xml\"",
         [](Decisions& d) {
             d.gui = 0;
             d.quiet = 1;
             d.configFile = d.input = "C:\\my setup\\config.xml";
         }},
        {"setup -configFile=c.xml -quiet=0", notQuietConfiguration},
        {"setup -quiet=0 -configFile=c.xml", notQuietConfiguration},
        {"setup -configFile=c.xml -auto",
         [&](Decisions& d) {
             // Has to run first: it sets the input to "autoInstall", which the given file then
             // replaces.
             automatic(d);
             d.quiet = 1;
             d.configFile = d.input = "c.xml";
         }},
        {"setup -bin=product.cab",
         [](Decisions& d) {
             d.road = ProgramRoad::payloadFile;
             d.bin = "product.cab";
         }},
        {"setup -uninstall=C:\\p\\install.log -uninstallFile=u.log",
         [](Decisions& d) {
             // -uninstall decides the road although -uninstallFile is given too, yet the latter
             // still adds kRunUninstall to the run mode.
             d.road = ProgramRoad::launcher;
             d.uninstall = "C:\\p\\install.log";
             d.uninstallFile = "u.log";
             d.runMode = kRunMakeBackups | kRunUninstall;
         }},
        {"setup -uninstall=i.log -uninstallApp=\"Kavo Demo\"",
         [](Decisions& d) {
             // Without -uninstallFile the launcher's run mode does not get kRunUninstall.
             d.road = ProgramRoad::launcher;
             d.uninstall = "i.log";
             d.uninstallApp = "Kavo Demo";
         }},
        {"setup -uninstallFile=u.log -bin=x -backup=0",
         [](Decisions& d) {
             // -uninstallFile goes before -bin in choosing the road. With backups off,
             // kRunUninstall is the one bit left.
             d.road = ProgramRoad::uninstaller;
             d.uninstallFile = "u.log";
             d.bin = "x";
             d.backup = 0;
             d.runMode = kRunUninstall;
         }},
        // An item without a dash ends the options; those before it count.
        {"setup -quiet=1 stray -debug=1 -bin=x", [](Decisions& d) { d.quiet = 1; }},
        {"setup stray -debug=1", defaults},
    };
    for (const Case& c : cases) {
        Decisions expected;
        c.change(expected);
        EXPECT_EQ(decide(c.commandLine), expected) << c.commandLine;
    }
}

TEST(ProgramOptions, TheUninstallerCopyGetsTheLaunchersSettings) {
    const char* const copy = "C:\\Temp\\kavouninst-a1b2c3\\kavouninst.dll";
    const char* const log = "C:\\Temp\\kavouninst-a1b2c3\\kavouninst.log";
    // Ends where the application name follows, so each case adds the quoted name and its switches.
    const std::string start = std::string("\"") + copy + "\" -uninstallFile=\"" + log + "\" -uninstallApp=";
    struct Case {
        const char* commandLine;
        int windowOff;
        std::string expected;
    };
    const Case cases[] = {
        {"setup -uninstall=i.log", 0, start + "\"\""},
        {"setup -uninstall=i.log -uninstallApp=\"Kavo Demo\" -debug=1 -quiet=1", 1,
         start + "\"Kavo Demo\" -gui=0 -quiet=1 -debug=1"},
        // The name is one argument whatever it holds.
        {"setup -uninstall=i.log -uninstallApp=\"a\xC2\xAC\" -x\\\"", 1, start + "\"a\\\" -x\\\\\" -gui=0"},
    };
    for (const Case& c : cases) {
        PParamList params;
        static_cast<void>(params.parseCommandLine(c.commandLine, static_cast<char>(0xAC)));
        char buffer[kUninstallerCommandSize];
        ASSERT_TRUE(BuildUninstallerCommandLine(copy, log, ReadProgramOptions(params), c.windowOff, buffer))
            << c.commandLine;
        EXPECT_EQ(buffer, c.expected) << c.commandLine;
        // Splitting must give the name back as the third argument, blanks and quotes included;
        // comparing the text alone would not show that.
        const std::vector<std::string> arguments = plat::splitCommandLine(buffer);
        ASSERT_GE(arguments.size(), 3u);
        const char* app = ReadProgramOptions(params).uninstallApp;
        EXPECT_EQ(arguments[2], std::string("-uninstallApp=") + (app ? app : "")) << c.commandLine;
    }
}

TEST(ProgramOptions, ACommandLineThatDoesNotFitIsRefused) {
    PParamList params;
    // The fixed text takes 85 characters, so with this name the line reaches the size - 15. "
    // -gui=0" brings it to the size - 8 and still fits; " -debug=1" would bring it to the size +
    // 1, so the last switch is the one that overruns.
    const std::string name(kUninstallerCommandSize - 100, 'n');
    static_cast<void>(params.parseCommandLine(("setup -uninstall=i.log -debug=1 -uninstallApp=" + name).c_str(),
                                              static_cast<char>(0xAC)));
    char buffer[kUninstallerCommandSize];
    EXPECT_FALSE(BuildUninstallerCommandLine("C:\\Temp\\k\\kavouninst.dll", "C:\\Temp\\k\\kavouninst.log",
                                             ReadProgramOptions(params), 1, buffer));
    // Even a refused line is left as a terminated text inside the buffer.
    EXPECT_LT(std::strlen(buffer), kUninstallerCommandSize);
}

TEST(ProgramOptions, BoundedStrCatCutsAtTheCountAndTheBuffersEnd) {
    char buffer[kUninstallerCommandSize] = "ab";
    // True means that the whole text was appended: a count of 5 covers "cd", while a count of 2
    // cuts "efgh" to "ef" and gives false.
    EXPECT_TRUE(BoundedStrCat(buffer, "cd", 5));
    EXPECT_FALSE(BoundedStrCat(buffer, "efgh", 2));
    EXPECT_STREQ(buffer, "abcdef");
    const std::string filler(kUninstallerCommandSize, 'x');
    // Here the count would allow everything and the buffer's end cuts instead, keeping the last
    // place for the closing zero.
    EXPECT_FALSE(BoundedStrCat(buffer, filler.c_str(), filler.size()));
    EXPECT_EQ(std::strlen(buffer), kUninstallerCommandSize - 1);
    EXPECT_FALSE(BoundedStrCat(buffer, "y", 1));
    // An empty text loses nothing, so it succeeds even when the buffer is full.
    EXPECT_TRUE(BoundedStrCat(buffer, "", 1));
}

}  // namespace
}  // namespace program_options_test
