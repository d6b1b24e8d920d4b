/*
 * Starts the built packager, installer and uninstaller as separate programs and judges them by
 * exit code, printed text, logs and the files and registry values they leave under a platform
 * root. The installer tests share one setup and one bare cabinet, packed before the first of them
 * runs, while the root and the work folder belong to the single test. The uninstaller tests start
 * from an action log written by hand instead of from an installation. An uninstall launcher
 * returns while its copy may still be working, so tests that look at the copy's results start
 * event waiters before the launch and wait for them afterwards. Refusals and cancelled runs are
 * mostly checked by comparing a snapshot of the root taken before the run with one taken after it.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "operations/payload/payload_offset.h"
#include "platform/events.h"
#include "platform/root.h"
#include "tests/e2e/product_checks.h"
#include "tests/support/console_capture.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"

namespace fs = std::filesystem;

namespace installer_program_test {
namespace {

// 23 bytes at the very end of a setup. BrokenSetupsAreRefusedAndChangeNothing cuts exactly this
// many off to get a setup without its trailer, so the value has to follow the format the packager
// writes.
constexpr size_t kV2TrailerSize = 7 + 16;

// The log's lines in sorted order: small files are recorded by the writer
// that creates them, in whichever order the writers come to them.
std::vector<std::string> sortedLines(const std::string& log) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < log.size();) {
        // A last line without a line end is kept: find gives npos, and min turns that into the
        // log's size. For "b\r\na" the first pass takes "b" and goes on at 3, the second takes "a"
        // and moves start to 6, past the size of 4, which ends the loop. A log that does end in
        // "\r\n" yields no empty last line.
        const size_t end = std::min(log.find("\r\n", start), log.size());
        lines.push_back(log.substr(start, end - start));
        start = end + 2;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

size_t occurrences(const std::string& haystack, const std::string& needle) {
    size_t count = 0;
    // The search goes on one character after each hit, not after its whole length, so overlapping
    // hits count too: "aa" is found twice in "aaa".
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++count;
    return count;
}

// Every file and folder under a folder, with the bytes of each file; the
// installation lock's file, which names the last run that held it, left out.
std::map<std::string, std::string> snapshot(const std::string& folder) {
    // A map keeps its keys sorted, so two snapshots compare equal whatever order the directory
    // iterator delivers the entries in.
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string relative = fs::relative(entry.path(), folder).string();
        // The path is relative to the folder, so this leaves out only a lock file directly under
        // it. A file of the same name deeper down stays in the snapshot.
        if (relative == "install.lock") continue;
        // Whatever is not a regular file gets the same mark, so an empty folder that appears or
        // vanishes also makes two snapshots differ.
        entries[relative] = entry.is_regular_file() ? readFile(entry.path().string()) : "<folder>";
    }
    return entries;
}

// Runs of the built programs in a fresh platform root, seeded before the test
// so that a snapshot sees what a run finds.
class ProgramRuns : public TempPlatformRoot {
protected:
    void SetUp() override {
        TempPlatformRoot::SetUp();
        std::string resolved;
        // The path is thrown away; the call is made for its effect of seeding the root. Tests that
        // put files straight into the temporary folder rely on this having happened before their
        // first line.
        ASSERT_EQ(plat::platformRoot(resolved), 0);
    }

    // The place on the host where the programs' C:\Temp lies. Paths the programs print or log use
    // the drive form, paths the tests open use this one.
    std::string temporaryFolder() const { return root() + "/drives/c/Temp"; }
    std::string debugLog() const { return temporaryFolder() + "/installer_debug.log"; }

    ProgramRun run(const std::string& program, std::vector<std::string> arguments) {
        // The arguments are taken by value so that the program's name can be put in front without
        // touching the caller's list. The run starts in work(), which is therefore the folder
        // relative names are resolved against.
        arguments.insert(arguments.begin(), program);
        return runProgram(arguments, work());
    }

    ProgramRun standin(std::vector<std::string> words) {
        words.insert(words.begin(), STANDIN_PATH);
        return runProgram(words, work());
    }

    // The launchers' folders in the private temporary folder.
    std::vector<std::string> launcherFolders() const {
        // rfind with position 0 can only match at the start, so it is a prefix test. The iterator
        // throws when the temporary folder does not exist, and it promises no order, so callers
        // should look for a folder by name and not by its place in the list.
        std::vector<std::string> folders;
        for (const auto& entry : fs::directory_iterator(temporaryFolder()))
            if (entry.path().filename().string().rfind("kavouninst-", 0) == 0) folders.push_back(entry.path().string());
        return folders;
    }
};

// The demo product, staged with the built installer and packed into a setup
// once for every test, and into a bare cabinet without the staged program.
class InstallerProgram : public ProgramRuns {
protected:
    static void SetUpTestSuite() {
        std::string pattern = (fs::temp_directory_path() / "kavo-e2e-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // Has to be set before setup() and cabinet() are called below, as both build their paths
        // from it. mkdtemp has by then replaced the X's in the pattern with the name of the folder
        // it made.
        suiteFolder_ = pattern;
        const std::string product = suiteFolder_ + "/product";
        fs::copy(DEMO_PRODUCT, product, fs::copy_options::recursive);
        fs::copy_file(INSTALLER_PATH, product + "/installer.exe");
        // The staged folder already holds installer.exe here, so the program ends up in the
        // payload as one of the product's files, besides being the executable that --exe puts in
        // front of that payload.
        const ProgramRun packed = runProgram(
            {PACKAGER_PATH, "--level", "1", "--exe", INSTALLER_PATH, "--out", setup(), product}, suiteFolder_);
        ASSERT_EQ(packed.exitCode, 0) << packed.err;
        // Leaving out installer.exe makes a cabinet that can be read but lacks one file the demo's
        // description asks for. The tests use it to get an installation that starts, copies files
        // and then fails with "not in payload".
        const ProgramRun bare =
            runProgram({PACKAGER_PATH, "--exclude", "installer.exe", "--bin-out", cabinet(), product}, suiteFolder_);
        ASSERT_EQ(bare.exitCode, 0) << bare.err;
    }

    // Runs after the last test of the suite, so no test may delete or change the shared setup.
    // Tests that need files beside the setup copy it into their own work() first.
    static void TearDownTestSuite() { fs::remove_all(suiteFolder_); }

    static std::string setup() { return suiteFolder_ + "/setup"; }
    static std::string cabinet() { return suiteFolder_ + "/product.cab"; }

    // Hides the two-argument run of the base class. A test that starts another program, such as
    // its own copy of the setup, has to write ProgramRuns::run.
    ProgramRun run(const std::vector<std::string>& arguments) { return ProgramRuns::run(setup(), arguments); }

    static std::string suiteFolder_;
};

std::string InstallerProgram::suiteFolder_;

TEST_F(InstallerProgram, TheProgramHoldsItsOffsetFieldOnceWhereTheTrailerCoversIt) {
    const std::string program = readFile(INSTALLER_PATH);
    // This count is also what proves that the marker is there at all: for a missing marker find
    // would give npos, which is greater than the lower bound checked next.
    EXPECT_EQ(occurrences(program, PayloadOffsetMarker()), 1u);
    EXPECT_GE(program.find(PayloadOffsetMarker()), 5000u);
}

TEST_F(InstallerProgram, TheDemoSetupWalksThroughItsPagesAndInstalls) {
    const ProgramRun walk = run({"-auto", "-gui=0", "-debug=1"});
    EXPECT_EQ(walk.exitCode, 0) << walk.out;
    for (const char* shown :
         {"Welcome to the Kavo Demo installer.", "Please read the licence agreement.", "Kavo Demo licence",
          "Choose the folder to install the Kavo Demo into.", "Installing the Kavo Demo..."})
        EXPECT_NE(walk.out.find(shown), std::string::npos) << shown << "\n" << walk.out;
    // The debug log is removed before each later run in this test, so every reading of it shows
    // the lines of one run only.
    const std::string log = readFile(debugLog());
    // The setup begins with the bytes of the installer program and the payload follows them, so
    // the payload's offset is the size of that program.
    const std::string offset = std::to_string(fs::file_size(INSTALLER_PATH));
    // The texts have to match the program's letter for letter, spelling included. The argument
    // lines show the form of the log: a switch with a value is written with the value in quotes,
    // as -gui="0", and a bare one such as -auto as it is.
    for (const std::string& line :
         {std::string("Insatllation was called with arguments:"), std::string("  [ARG 00] -auto\r\n"),
          std::string("  [ARG 01] -gui=\"0\"\r\n"), std::string("  [ARG 02] -debug=\"1\"\r\n"),
          "Initializing with file=\"" + setup() + "\", offset=" + offset + "\r\n",
          std::string("Checksum successfuly verified"), std::string("Initializing with input: \"autoInstall\""),
          std::string("Setting dialog \"Licence\""), std::string("Setting dialog \"Destination\""),
          std::string("Setting dialog \"CopyProgress\""), std::string("Installation finished (res=")})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;

    // A cabinet file is read without a checksum; this one lacks the
    // product's program, so its installation fails.
    fs::remove(debugLog());
    EXPECT_EQ(run({"-bin=" + cabinet(), "-auto", "-gui=0", "-debug=1"}).exitCode, 1);
    const std::string binLog = readFile(debugLog());
    for (const std::string& line :
         {"Initializing with bin file: " + cabinet(), std::string("Setting dialog \"CopyProgress\""),
          std::string("FAILED to Create C:\\Program Files\\Kavo Demo\\installer.exe: not in payload")})
        EXPECT_NE(binLog.find(line), std::string::npos) << line << "\n" << binLog;
    // The walk through the whole setup did log its checksum, so the missing word shows that the
    // cabinet took the other way in and not merely that the log is short.
    EXPECT_EQ(binLog.find("Checksum"), std::string::npos) << binLog;

    // A bare "-debug" asks for no log.
    fs::remove(debugLog());
    EXPECT_EQ(run({"-debug", "-auto", "-gui=0"}).exitCode, 0);
    // The exit code 0 just before matters here: the installation ran to its end, so the log is
    // missing because of the bare switch and not because the run stopped early.
    EXPECT_FALSE(fs::exists(debugLog()));
}

TEST_F(InstallerProgram, TheFinishPageWritesTheDemoRegistryValuesAndRecordsThem) {
    // The result is not looked at, because the registry and the action log read below show whether
    // the last page did its work.
    run({"-auto", "-gui=0"});
    const ProgramRun values = standin({"reg", "query", "HKLM\\SOFTWARE\\Kavo Demo"});
    EXPECT_NE(values.out.find("    InstallDir    REG_SZ    C:\\Program Files\\Kavo Demo\n"), std::string::npos)
        << values.out;
    EXPECT_NE(values.out.find("    Version    REG_DWORD    0x1\n"), std::string::npos) << values.out;
    const std::string log = readFile(root() + "/drives/c/Program Files/Kavo Demo/install.log");
    const std::string registryRecords =
        "REGKEY\t1\tHKEY_LOCAL_MACHINE\tSOFTWARE\\Kavo Demo\r\n"
        "REGVAL\tHKEY_LOCAL_MACHINE\tSOFTWARE\\Kavo Demo\tInstallDir\r\n"
        "REGVAL\tHKEY_LOCAL_MACHINE\tSOFTWARE\\Kavo Demo\tVersion\r\n";
    // Guards the unsigned arithmetic below. With a shorter log the subtraction would wrap round to
    // a huge position; the 2 extra bytes stand for the line end that must come before the registry
    // records.
    ASSERT_GE(log.size(), registryRecords.size() + 2);
    const size_t registry = log.size() - registryRecords.size();
    EXPECT_EQ(log.substr(registry), registryRecords) << log;
    // After the files' records, in whichever order their writers wrote them.
    const size_t lastFile = log.rfind("\r\n", registry - 3) + 2;
    // The search for this line's start begins at registry - 3 to step over the line end directly
    // before the registry records. With "A\r\nB\r\n" in front of them registry is 6, the search
    // from 3 finds the line end at 1, and adding 2 gives 3, where "B" begins. The 12 is the length
    // of the compared text, tabs included.
    EXPECT_EQ(log.compare(lastFile, 12, "FILE\tCREATE\t"), 0) << log;
}

TEST_F(InstallerProgram, AnUnattendedInstallationPutsTheSampleInPlaceAndItsConfigurationRepeatsIt) {
    // A setup of its own, so that no other test sees its configuration file.
    const std::string ownSetup = work() + "/setup";
    fs::copy_file(setup(), ownSetup);
    const ProgramRun installed = ProgramRuns::run(ownSetup, {"-auto", "-gui=0"});
    EXPECT_EQ(installed.exitCode, 0) << installed.out;
    const std::string& out = installed.out;
    // Kept as a position, because the loop below also checks order: the lines about created files
    // must be printed before the message of success.
    const size_t success = out.find("The installation was successful.\n");
    EXPECT_NE(success, std::string::npos) << out;
    EXPECT_NE(out.find("Automatic installation was successful!"), std::string::npos) << out;

    const std::string folder = root() + "/drives/c/Program Files/Kavo Demo/";
    for (const char* name : {"readme.txt", "licence.md"}) {
        EXPECT_EQ(readFile(folder + name), readFile(std::string(DEMO_PRODUCT) + "/" + name)) << name;
        EXPECT_LT(out.find(std::string("Create C:\\Program Files\\Kavo Demo\\") + name + "\n"), success) << name;
    }
    // The description is installed under another name but with the same bytes. The uninstaller
    // finds it again through the first line of the action log.
    EXPECT_EQ(readFile(folder + "uninstall.xml"), readFile(std::string(DEMO_PRODUCT) + "/install.xml"));
    // What is installed is the bare program, without the payload that the running setup carries
    // behind it.
    EXPECT_EQ(readFile(folder + "installer.exe"), readFile(INSTALLER_PATH));

    const std::string log = readFile(folder + "install.log");
    // Searching backwards from position 0 makes this a test of how the log begins. The fixed head
    // is the description's path, then the path of install.bak, then the count of variables; the
    // uninstaller tests write the same head by hand.
    EXPECT_EQ(log.rfind("C:\\Program Files\\Kavo Demo\\uninstall.xml\r\nC:\\Program Files\\Kavo Demo\\install.bak\r\n"
                        "NUMVARS\t",
                        0),
              0u)
        << log;
    const size_t records = log.find("\r\nDIR\t");
    // Without this the additions of 2 below would work on npos. The 2 steps over the line end
    // found in front of the first DIR record, so that the records start cleanly at "DIR".
    ASSERT_NE(records, std::string::npos) << log;
    EXPECT_EQ(log.compare(records + 2, 4, "DIR\t"), 0) << log;
    // The whole set of records is compared, so one that is missing, surplus or written twice fails
    // as well. Only their order is left open.
    EXPECT_EQ(sortedLines(log.substr(records + 2)),
              sortedLines("DIR\t1\tC:\\Program Files\\Kavo Demo\\\r\n"
                          "FILE\tCREATE\tC:\\Program Files\\Kavo Demo\\licence.md\r\n"
                          "FILE\tCREATE\tC:\\Program Files\\Kavo Demo\\readme.txt\r\n"
                          "FILE\tCREATE\tC:\\Program Files\\Kavo Demo\\installer.exe\r\n"
                          "FILE\tCREATE\tC:\\Program Files\\Kavo Demo\\uninstall.xml\r\n"
                          "REGKEY\t1\tHKEY_LOCAL_MACHINE\tSOFTWARE\\Kavo Demo\r\n"
                          "REGVAL\tHKEY_LOCAL_MACHINE\tSOFTWARE\\Kavo Demo\tInstallDir\r\n"
                          "REGVAL\tHKEY_LOCAL_MACHINE\tSOFTWARE\\Kavo Demo\tVersion\r\n"));
    // Each "\r\n" holds one "\n", so equal counts mean that no line ends in a bare "\n".
    EXPECT_EQ(occurrences(log, "\n"), occurrences(log, "\r\n"));
    // The uninstall entry has no record of its own in the log compared above, so it has to be
    // looked up in the registry.
    const ProgramRun entry =
        standin({"reg", "query", "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kavo Demo", "/v",
                 "UninstallString"});
    EXPECT_EQ(entry.exitCode, 0) << entry.err;

    const std::string configuration = work() + "/config.xml";
    EXPECT_NE(out.find("Successfully created configuration file:\n\t\"" + configuration + "\"\n"), std::string::npos)
        << out;
    // xmllint with --noout only parses the file, so an exit code of 0 says that the configuration
    // is well-formed XML. Whether it means the right thing is shown by the repeated installation.
    EXPECT_EQ(runProgram({"xmllint", "--noout", configuration}, work()).exitCode, 0);

    // The same installation, repeated on a fresh machine from the file.
    const ScopedEnvironment freshRoot("KAVO_PLATFORM_ROOT", (work() + "/fresh").c_str());
    // Runs under the changed root, which stays in force to the end of the test. Nothing of the
    // first installation is visible there, so a log equal to the first can only come from what the
    // configuration file says.
    const ProgramRun repeated = ProgramRuns::run(ownSetup, {"-configFile=" + configuration, "-gui=0"});
    EXPECT_EQ(repeated.exitCode, 0) << repeated.out;
    // Sorted on both sides, since the two runs may have recorded their small files in different
    // orders. The head with the variables is compared too, not just the records.
    EXPECT_EQ(sortedLines(readFile(work() + "/fresh/drives/c/Program Files/Kavo Demo/install.log")), sortedLines(log));
}

TEST_F(InstallerProgram, AConfigXmlBesideTheSetupThatIsNoConfigurationFileIsLeftAlone) {
    const std::string ownSetup = work() + "/setup";
    fs::copy_file(setup(), ownSetup);
    // Well-formed XML of a foreign kind, at the very path where the setup would write its own
    // configuration. It must be told apart by its content, not by failing to parse.
    writeFile(work() + "/config.xml", "<Notes>mine</Notes>\n");
    // A warning, with its reason, that quiet does not hide: the
    // installation is whole without the file.
    for (const char* quiet : {"0", "1"}) {
        SCOPED_TRACE(quiet);
        // Both passes use the same root, so the second installs over the first. The notes file
        // must have survived the first pass for the second to meet the same case, which the last
        // check in the loop makes certain.
        const ProgramRun installed = ProgramRuns::run(ownSetup, {"-auto", "-gui=0", std::string("-quiet=") + quiet});
        EXPECT_EQ(installed.exitCode, 0) << installed.out;
        EXPECT_NE(installed.out.find("WARNING: The installer could not create configuration file! (what stands at " +
                                     work() + "/config.xml is no configuration file)\n"),
                  std::string::npos)
            << installed.out;
        EXPECT_EQ(readFile(work() + "/config.xml"), "<Notes>mine</Notes>\n");
    }
}

TEST_F(InstallerProgram, AFailedInstallationExitsWithOneAlsoWhenErrorsAreIgnored) {
    // The bare cabinet lacks the product's program.
    const std::string log = root() + "/drives/c/Program Files/Kavo Demo/install.log";
    // An error that is reported makes the demo undo the run, so its action log must be gone
    // afterwards. That also means the log read at the end of the test was written by the second
    // run.
    const ProgramRun reported = run({"-bin=" + cabinet(), "-auto", "-gui=0"});
    EXPECT_EQ(reported.exitCode, 1);
    EXPECT_NE(reported.out.find("FAILED to Create C:\\Program Files\\Kavo Demo\\installer.exe: not in payload\n"),
              std::string::npos)
        << reported.out;
    EXPECT_NE(reported.out.find("Encountered errors during installation:\n"), std::string::npos) << reported.out;
    // The error set InstallError, so the demo's RevertInstallation page undid the run.
    EXPECT_FALSE(fs::exists(log));

    const ProgramRun ignored = run({"-bin=" + cabinet(), "-auto", "-gui=0", "-ignoreErrors=1"});
    EXPECT_EQ(ignored.exitCode, 1);
    EXPECT_EQ(ignored.out.find("Encountered errors during installation:"), std::string::npos) << ignored.out;
    // With errors ignored the variable stays 0, so nothing is undone and the log remains. The exit
    // code is still 1, which leaves the caller able to tell that the product is not whole.
    EXPECT_NE(readFile(log).find("VAR\tINSTALL_ERROR\t0\r\n"), std::string::npos) << readFile(log);
}

TEST_F(InstallerProgram, TheDebugLogIsNeverWrittenThroughALink) {
    const std::string victim = work() + "/victim";
    writeFile(victim, "keep");
    // The link is planted where the program will write, which needs the temporary folder to be
    // there before the run. The three checks after the run belong together: the target keeps its
    // bytes, the link is gone, and a real log stands in its place.
    fs::create_symlink(victim, debugLog());
    run({"-debug=1", "-auto", "-gui=0"});
    EXPECT_EQ(readFile(victim), "keep");
    EXPECT_FALSE(fs::is_symlink(debugLog()));
    EXPECT_NE(readFile(debugLog()).find("Installation started"), std::string::npos);
}

TEST_F(InstallerProgram, BrokenSetupsAreRefusedAndChangeNothing) {
    const std::string bytes = readFile(setup());
    // The program fills the setup up to here, so a position counted from this one lies in the
    // payload and damage there leaves the program able to start.
    const size_t payload = fs::file_size(INSTALLER_PATH);
    std::string flipped = bytes;
    // The exclusive or turns over one bit, so the byte is certain to change whatever its value
    // was.
    flipped[payload + 100] = static_cast<char>(flipped[payload + 100] ^ 0x20);
    const std::string withoutTrailer = bytes.substr(0, bytes.size() - kV2TrailerSize);
    // Every payload entry is whole, so that all of them can be inflated
    // while the checksum is taken.
    std::string wrongDigest = bytes;
    // The very last byte of the setup belongs to the trailer, so here the stored digest is wrong
    // while the payload is untouched. It is the counterpart to the flipped payload byte above.
    wrongDigest.back() = static_cast<char>(wrongDigest.back() ^ 0x01);
    const std::string notACabinet = work() + "/readme.txt";
    writeFile(notACabinet, "Kavo Demo\n");
    const std::string checksumMessage =
        "The checksum of the installer doesn't match. This could indicate a broken download.\n"
        "Please, try downloading again!\n";
    const struct {
        const char* label;
        std::string program;  // its bytes; empty: the whole setup
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {"a payload byte flipped", flipped, {"-auto", "-gui=0"}, checksumMessage},
        {"no trailer", withoutTrailer, {"-auto", "-gui=0"}, checksumMessage},
        {"the trailer's digest flipped", wrongDigest, {"-auto", "-gui=0"}, checksumMessage},
        {"-bin names no cabinet",
         "",
         {"-bin=" + notACabinet, "-auto", "-gui=0"},
         "The installer failed to initialize with the supplied binary file!\n"
         "The payload cannot be read whole, or is shorter than a cabinet's header (code -4).\n"},
    };
    for (const auto& c : cases) {
        // The case with an empty program runs the good setup itself, since there the broken part
        // is the file given with -bin.
        std::string program = setup();
        if (!c.program.empty()) {
            program = work() + "/broken-setup";
            writeFile(program, c.program);
            // The file was just written as plain data. Without the right to execute it could not
            // be started, and the case would fail for the wrong reason.
            fs::permissions(program, fs::perms::owner_all);
        }
        const auto before = snapshot(root());
        const ProgramRun refused = ProgramRuns::run(program, c.arguments);
        EXPECT_EQ(refused.exitCode, 1) << c.label;
        // The whole output is compared, not searched, so a refused setup may print its message and
        // nothing more.
        EXPECT_EQ(refused.out, c.message) << c.label;
        // The snapshot before was taken in the same pass, so each case answers only for its own
        // run.
        EXPECT_EQ(snapshot(root()), before) << c.label;
    }
}

TEST_F(InstallerProgram, WithoutAdministratorRightsNothingIsDone) {
    const std::string ownSetup = work() + "/setup";
    fs::copy_file(setup(), ownSetup);
    expectAdministratorRefusal(ownSetup, root());
}

// A folder answer that is no absolute path on a drive, or a file, or longer
// than a path may be, or one where the product's files would be, or where
// the uninstall would not delete its wildcards, is asked again with the
// reason.
TEST_F(InstallerProgram, TheConsoleAsksTheLicenceAndFolderQuestions) {
    // Gives the question about C:\notes.txt\Kavo Demo a real file in the middle of the path.
    writeFile(root() + "/drives/c/notes.txt", "a file");
    // One character over the limit: "C:\" is 3 long, and 3 + 1557 = 1560 against the 1559 allowed.
    // The newline is the Enter key and does not count.
    const std::string tooLong = "C:\\" + std::string(1557, 'a') + "\n";
    std::string nearTheLimit = "C:";
    // Builds a folder that passes the length check but leaves no room for the product: 2 + 15 *
    // 100 + 51 = 1553 characters, under 1559. The demo's longest path below it,
    // \missing\readme.txt, adds 19 and gives the 1572 named in the expected message. It is split
    // into short names so that only the total is at issue.
    for (int level = 0; level < 15; ++level) nearTheLimit += "\\" + std::string(99, 'n');
    nearTheLimit += "\\" + std::string(50, 'n') + "\n";
    testsupport::TerminalSession session(80, 24, {setup(), "-gui=0", "-debug=1"});
    ASSERT_TRUE(session.started());
    const char* const folderQuestion = "Install to [C:\\Program Files\\Kavo Demo]:";
    // A step without typed text only waits. Such steps stand between two showings of the folder
    // question, so that each refused answer has to be followed by its own reason before the next
    // one is typed.
    const struct {
        const char* shown;
        const char* typed;
    } steps[] = {
        {"Welcome to the Kavo Demo installer.", nullptr},
        {"Press Enter to continue...", "\n"},
        {"By accepting, you confirm that you have read these terms.", nullptr},
        {"Press ENTER for the next page...", "\n"},
        {"I accept (no or yes): ", "yes\n"},
        {folderQuestion, "Kavo Demo\n"},
        {"\"Kavo Demo\" is not an absolute path on a drive, such as C:\\Program Files.", nullptr},
        {folderQuestion, "C:\\notes.txt\\Kavo Demo\n"},
        {"\"C:\\notes.txt\" is a file, not a folder.", nullptr},
        {folderQuestion, tooLong.c_str()},
        {"The folder is longer than 1559 characters.", nullptr},
        {folderQuestion, nearTheLimit.c_str()},
        // The demo's failing CreateFile writes "\\missing\\readme.txt", the
        // longest path below the folder.
        {"The folder is too long for the product: the path of its file \"readme.txt\" would have 1572 "
         "characters, more than the 1559 a path may have.",
         nullptr},
        {folderQuestion, "C:\\\n"},
        {"The uninstall could not delete \"install.*\" in \"C:\\\": the folder is a root.", nullptr},
        {folderQuestion, "C:\\Demo\n"},
        {"Installing the Kavo Demo...", nullptr},
        {"Create C:\\Demo\\readme.txt", nullptr},
    };
    for (const auto& step : steps) {
        // Stops the test at the first text that does not come, because typing on would give the
        // remaining answers to the wrong questions.
        ASSERT_TRUE(session.waitFor(step.shown)) << step.shown << "\n" << session.output();
        if (step.typed) session.type(step.typed);
    }
    EXPECT_EQ(session.finish(), 0) << session.output();
    EXPECT_EQ(readFile(root() + "/drives/c/Demo/readme.txt"), readFile(std::string(DEMO_PRODUCT) + "/readme.txt"));
    const std::string log = readFile(debugLog());
    // Nothing was decided beforehand in this run, so the input is empty, where a run with -auto
    // logs "autoInstall".
    EXPECT_NE(log.find("Initializing with input: \"\""), std::string::npos) << log;
}

// Input that ends (Ctrl-D) at a question with a default takes it and says
// so; at one without, the run is cancelled with exit 1 and nothing changes.
TEST_F(InstallerProgram, TheConsoleAtTheEndOfInput) {
    struct Step {
        const char* shown;
        const char* typed;
    };
    // The two waits before the licence question. Each case takes as many from the front as its
    // answered field says.
    const Step toTheLicence[] = {{"Press Enter to continue...", "\n"}, {"Press ENTER for the next page...", "\n"}};
    // The case that installs has to stay last. All cases share one root, and the earlier ones
    // expect the product's readme.txt to be absent. In the third case the first "no" becomes the
    // default shown in brackets, so the end of input takes it and the run ends with 0, like a
    // licence that was declined by typing.
    const struct {
        const char* what;
        size_t answered;  // the steps answered before input ends
        std::vector<Step> more;
        const char* said;
        int exitCode;
        bool installed;
    } cases[] = {
        {"at the licence's wait",
         0,
         {},
         "the question has no usable default: the installation is cancelled.",
         1,
         false},
        {"at the licence question",
         2,
         {},
         "the question has no usable default: the installation is cancelled.",
         1,
         false},
        {"at the licence asked again",
         2,
         {{"I accept (no or yes): ", "no\n"}, {"I accept ([no] or yes): ", nullptr}},
         "Input has ended: taking the default no.",
         0,
         false},
        {"at the folder question",
         2,
         {{"I accept (no or yes): ", "yes\n"}, {"Install to [C:\\Program Files\\Kavo Demo]:", nullptr}},
         "Input has ended: taking the default C:\\Program Files\\Kavo Demo.",
         0,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::map<std::string, std::string> before = snapshot(root());
        testsupport::TerminalSession session(80, 24, {setup(), "-gui=0"});
        ASSERT_TRUE(session.started());
        // With answered at 0 this range is empty, so the end of input is sent without waiting for
        // a prompt. With 2 it holds both waits, and the case's own steps follow them.
        std::vector<Step> steps(toTheLicence, toTheLicence + c.answered);
        steps.insert(steps.end(), c.more.begin(), c.more.end());
        for (const Step& step : steps) {
            ASSERT_TRUE(session.waitFor(step.shown)) << step.shown << "\n" << session.output();
            if (step.typed) session.type(step.typed);
        }
        // A terminal takes Ctrl-D as the end of input only at the start of a line. Every answer
        // typed above ends in a newline, so the line is empty at this point.
        session.type("\x04");
        EXPECT_EQ(session.finish(), c.exitCode) << session.output();
        EXPECT_NE(session.output().find(c.said), std::string::npos) << session.output();
        EXPECT_EQ(fs::exists(root() + "/drives/c/Program Files/Kavo Demo/readme.txt"), c.installed);
        if (!c.installed) {
            EXPECT_EQ(snapshot(root()), before);
        }
    }
}

// Input that ends after a folder answer was refused, typed (Ctrl-D) or
// piped, cancels the run as an unattended run with that answer is: the
// default is not what was being typed.
TEST_F(InstallerProgram, TheConsoleCancelsAtTheEndOfInputAfterARefusedFolder) {
    const std::string ownSetup = work() + "/setup";
    fs::copy_file(setup(), ownSetup);
    const char* const folderQuestion = "Install to [C:\\Program Files\\Kavo Demo]:";
    const char* const refused = "There is no drive D: on this computer.";
    const std::string answers = work() + "/answers.txt";
    // One line for each question: two empty ones for the waits, the licence, and a folder on a
    // drive that the machine lacks. The file ends there, so the second folder question meets the
    // end of input just as it meets Ctrl-D in the typed case.
    writeFile(answers, "\n\nyes\nD:\\Apps\\Kavo Demo\n");
    const struct {
        const char* what;
        const char* inputFile;
    } cases[] = {{"typed", nullptr}, {"piped", answers.c_str()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::map<std::string, std::string> before = snapshot(root());
        testsupport::TerminalSession session(80, 24, {ownSetup, "-gui=0"}, c.inputFile);
        ASSERT_TRUE(session.started());
        // Piped input is all there from the beginning, so only the typed case has to keep pace
        // with the prompts.
        if (!c.inputFile) {
            const struct {
                const char* shown;
                const char* typed;
            } steps[] = {
                {"Press Enter to continue...", "\n"},
                {"Press ENTER for the next page...", "\n"},
                {"I accept (no or yes): ", "yes\n"},
                {folderQuestion, "D:\\Apps\\Kavo Demo\n"},
                {refused, nullptr},
                {folderQuestion, "\x04"},
            };
            for (const auto& step : steps) {
                ASSERT_TRUE(session.waitFor(step.shown)) << step.shown << "\n" << session.output();
                if (step.typed) session.type(step.typed);
            }
        }
        EXPECT_EQ(session.finish(), 1) << session.output();
        const std::string& output = session.output();
        // One unbroken piece of text, the same for both cases: the reason, the question asked once
        // more, and the cancellation straight after it. Finding the parts one by one would not
        // show that the question came again in between.
        const std::string ending = std::string(refused) + "\r\n" + folderQuestion +
                                   "\r\nInput has ended after a refused answer: the installation is cancelled.";
        EXPECT_NE(output.find(ending), std::string::npos) << output;
        // Tells this ending from the one in TheConsoleAtTheEndOfInput, where the same question
        // with no refused answer before it does take its default.
        EXPECT_EQ(output.find("taking the default"), std::string::npos) << output;
        EXPECT_EQ(snapshot(root()), before);
        // The configuration file would be written beside the setup in work(), whereas the snapshot
        // looks under root().
        EXPECT_FALSE(fs::exists(work() + "/config.xml"));
    }
}

// A "no" to the licence is asked once more; a second "no" ends the run as a
// user's cancel would, with nothing of the product on the machine.
TEST_F(InstallerProgram, TheConsoleInstallsOnlyOnceTheLicenceIsAccepted) {
    // The refusing case comes first because both run on the same root and it expects readme.txt
    // not to exist.
    const struct {
        const char* secondAnswer;
        bool installed;
        const char* ending;
    } cases[] = {
        {"no\n", false, "The licence was not accepted; nothing was installed."},
        {"yes\n", true, "Create C:\\Program Files\\Kavo Demo\\readme.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secondAnswer);
        const std::map<std::string, std::string> before = snapshot(root());
        testsupport::TerminalSession session(80, 24, {setup(), "-gui=0"});
        ASSERT_TRUE(session.started());
        struct Step {
            const char* shown;
            const char* typed;
        };
        // The first licence question offers no default, the second shows "no" in brackets. The
        // different prompts let the steps tell the two askings apart.
        std::vector<Step> steps = {
            {"Press Enter to continue...", "\n"},
            {"Press ENTER for the next page...", "\n"},
            {"I accept (no or yes): ", "no\n"},
            {"The Kavo Demo can only be installed when its licence is accepted.", nullptr},
            {"I accept ([no] or yes): ", c.secondAnswer},
        };
        // Only an accepted licence leads to the folder question. The empty line takes the default
        // folder, which is where readme.txt is looked for below.
        if (c.installed) steps.push_back({"Install to [C:\\Program Files\\Kavo Demo]:", "\n"});
        steps.push_back({c.ending, nullptr});
        for (const Step& step : steps) {
            ASSERT_TRUE(session.waitFor(step.shown)) << step.shown << "\n" << session.output();
            if (step.typed) session.type(step.typed);
        }
        // Declining counts as a normal end and gives 0 as well, so the exit code alone does not
        // tell whether the product was installed.
        EXPECT_EQ(session.finish(), 0) << session.output();
        const std::string readme = root() + "/drives/c/Program Files/Kavo Demo/readme.txt";
        EXPECT_EQ(fs::exists(readme), c.installed);
        if (!c.installed) {
            EXPECT_EQ(snapshot(root()), before);
        }
    }
}

// The launcher and the uninstaller of the unpackaged program, as the demo
// installs it, on an action log written by hand that names the demo's
// description.
class Uninstaller : public ProgramRuns {
protected:
    void SetUp() override {
        ProgramRuns::SetUp();
        description = work() + "/uninstall.xml";
        fs::copy_file(std::string(DEMO_PRODUCT) + "/install.xml", description);
        actionLog = work() + "/install.log";
        // The head every action log needs: the description's path, the path of install.bak, the
        // number of variables and then that many VAR lines. There are no records after it, so the
        // tests that want something removed append their own.
        writeFile(actionLog, description + "\r\n" + work() +
                                 "/install.bak\r\nNUMVARS\t1\r\n"
                                 "VAR\tINSTALLDIR\tC:\\Program Files\\Kavo Demo\r\n");
        // A log that others may write is refused. Setting the rights here keeps the tests
        // independent of the umask they are started under.
        fs::permissions(actionLog, fs::perms::owner_read | fs::perms::owner_write);
    }

    // Starts a standin that makes the event and waits until it is set.
    pid_t awaitEvent(const char* name) {
        // The caller owns the returned process and has to collect it with waitForProgram, whose
        // result of 0 stands for a signalled event.
        const pid_t waiter = startProgram({STANDIN_PATH, "event", "wait", name, "/t", "60000", "/c"}, work(), name);
        EXPECT_GT(waiter, 0);
        // The event must exist with an open handle before the uninstaller is started, or a quick
        // run could signal it with nobody waiting. EXPECT is used because the ASSERT macros can
        // only leave functions that return nothing.
        EXPECT_TRUE(eventually([&] {
            std::vector<plat::NamedEventState> events;
            if (plat::listNamedEvents(events) != 0) return false;
            for (const plat::NamedEventState& event : events)
                if (event.name == name && event.handles > 0) return true;
            return false;
        })) << name;
        return waiter;
    }

    // The program without a payload, as the demo installs it. It hides the base's run, which
    // TheLauncherNamesACopyOfTheProgramThatCannotBeWritten calls by its full name to start env
    // instead.
    ProgramRun run(const std::vector<std::string>& arguments) { return ProgramRuns::run(INSTALLER_PATH, arguments); }

    std::string description;
    std::string actionLog;
};

TEST_F(Uninstaller, EachLaunchStartsItsCopyInAFolderOfItsOwn) {
    // The first launch with a debug log, the second without.
    for (const bool debug : {true, false}) {
        const pid_t started = awaitEvent("KavoUninstallerStart");
        const pid_t ended = awaitEvent("KavoUninstallerEnd");
        // Taken before the launch so that the new folder can be told from an old one. In the
        // second pass it holds the folder left by the first launch.
        const std::vector<std::string> before = launcherFolders();
        std::vector<std::string> arguments = {"-uninstall=" + actionLog, "-gui=0"};
        if (debug) arguments.push_back("-debug=1");
        const ProgramRun launcher = run(arguments);
        EXPECT_EQ(launcher.exitCode, 0) << launcher.out;
        // The folders of launches whose copies have ended go with the next launch.
        const std::vector<std::string> after = launcherFolders();
        // One folder, even after the second launch: the new one was made and the one from the
        // finished first launch was cleared away. ASSERT, since the checks below read files in
        // that folder.
        ASSERT_EQ(after.size(), 1u);
        std::string folder;
        for (const std::string& candidate : after)
            if (std::find(before.begin(), before.end(), candidate) == before.end()) folder = candidate;
        // The launcher's exit code says nothing about how far its copy has come, so the files the
        // copy handles are only looked at after both events.
        EXPECT_EQ(waitForProgram(started), 0) << "start not signalled, debug " << debug;
        EXPECT_EQ(waitForProgram(ended), 0) << "end not signalled, debug " << debug;
        // The copy ends after its signal; the next launch would find the lock still held.
        EXPECT_TRUE(eventually([&] { return RegisteredUninstall::installLockFree(root()); }));
        // Despite its name the file is the program itself, byte for byte, which is what lets the
        // launched copy work apart from the installed program.
        EXPECT_EQ(readFile(folder + "/kavouninst.dll"), readFile(INSTALLER_PATH));
        // Only this user may change what the copy reads.
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
        // The copy deletes its log unless it keeps a debug log.
        EXPECT_EQ(fs::exists(folder + "/kavouninst.log"), debug);
        if (debug) {
            EXPECT_EQ(fs::status(folder + "/kavouninst.log").permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write);
        }
        // The log given by the user still begins with its description. The copy works on
        // kavouninst.log in its own folder, so that is the one it may delete.
        EXPECT_EQ(readFile(actionLog).rfind(description, 0), 0u);
        if (!debug) continue;
        // The copy made the debug log anew, after the launcher's.
        const std::string log = readFile(debugLog());
        // Shows how the launcher rewrites the command line: -uninstall= with the user's log
        // becomes -uninstallFile= with the copied one, -uninstallApp is added, and the remaining
        // switches are handed on in their order.
        for (const char* line : {"[ARG 00] -uninstallFile=\"C:\\Temp\\kavouninst-", "[ARG 01] -uninstallApp\r\n",
                                 "[ARG 02] -gui=\"0\"\r\n", "[ARG 03] -debug=\"1\"\r\n", "Real uninstall",
                                 "Running Files for installation tag: <PreUninstall>"})
            EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
        // This would be the launcher's own line. Its absence shows that the copy began a new file
        // and did not append to the launcher's.
        EXPECT_EQ(log.find("Calling uninstaller process"), std::string::npos) << log;
    }
}

TEST_F(Uninstaller, TheLaunchedCopyRemovesTheProduct) {
    const std::string folder = root() + "/drives/c/Program Files/Kavo Demo";
    fs::create_directories(folder);
    writeFile(folder + "/readme.txt", "read me");
    writeFile(folder + "/licence.md", "licence");
    const std::string entryKey = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kavo Demo";
    // The first key is the product's entry in the list of installed programs and is not named by
    // any record below. The second is the product's own key, which the records do name, so the two
    // are removed on different grounds.
    for (const std::vector<std::string>& add :
         {std::vector<std::string>{STANDIN_PATH, "reg", "add", entryKey, "/v", "DisplayName", "/d", "Kavo Demo"},
          std::vector<std::string>{STANDIN_PATH, "reg", "add", "HKLM\\SOFTWARE\\Kavo Demo", "/v", "InstallDir", "/d",
                                   "C:\\Program Files\\Kavo Demo"}})
        ASSERT_EQ(runProgram(add, work()).exitCode, 0);
    // The records are appended behind the head written in SetUp and name exactly what was put in
    // place by hand above.
    writeFile(actionLog, readFile(actionLog) +
                             "DIR\t1\tC:\\Program Files\\Kavo Demo\\\r\n"
                             "FILE\tCREATE\tC:\\Program Files\\Kavo Demo\\readme.txt\r\n"
                             "FILE\tCREATE\tC:\\Program Files\\Kavo Demo\\licence.md\r\n"
                             "REGKEY\t1\tHKEY_LOCAL_MACHINE\tSOFTWARE\\Kavo Demo\r\n"
                             "REGVAL\tHKEY_LOCAL_MACHINE\tSOFTWARE\\Kavo Demo\tInstallDir\r\n");

    const pid_t ended = awaitEvent("KavoUninstallerEnd");
    const ProgramRun launcher = run({"-uninstall=" + actionLog, "-gui=0"});
    EXPECT_EQ(launcher.exitCode, 0) << launcher.out;
    // The removal happens in the copy, after the launcher may already have returned, so the checks
    // below would be too early without this wait.
    EXPECT_EQ(waitForProgram(ended), 0) << "end not signalled";
    // A query that fails means that the key is gone; both were added with exit code 0 above.
    EXPECT_NE(runProgram({STANDIN_PATH, "reg", "query", entryKey}, work()).exitCode, 0);
    EXPECT_NE(runProgram({STANDIN_PATH, "reg", "query", "HKLM\\SOFTWARE\\Kavo Demo"}, work()).exitCode, 0);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(actionLog));
}

TEST_F(Uninstaller, TheLauncherNamesALogThatCannotBeOpened) {
    const std::string missing = "C:\\Program Files\\Kavo Gone\\install.log";
    const ProgramRun launcher = run({"-uninstall=" + missing, "-gui=0"});
    EXPECT_EQ(launcher.exitCode, 255) << launcher.out;
    EXPECT_NE(launcher.out.find("The action log " + missing + " cannot be opened: No such file or directory."),
              std::string::npos)
        << launcher.out;
    // The log is opened before a folder is made for the copy. Without -debug no debug log is
    // written either, so the temporary folder has to be empty or not there at all.
    EXPECT_TRUE(!fs::exists(temporaryFolder()) || fs::is_empty(temporaryFolder())) << "a launcher folder was made";
}

// A copy of the program that cannot be written ends the launch, and the
// debug log names why.
TEST_F(Uninstaller, TheLauncherNamesACopyOfTheProgramThatCannotBeWritten) {
    // The copy takes most of the launcher's writes, after the debug log's
    // first lines and the action log's copy.
    writeFile(work() + "/plan", "files 60 ENOSPC write\n");
    // Started through env so that the plan is in the environment of this one run and not in that
    // of the test program.
    const ProgramRun launcher = ProgramRuns::run("env", {"KAVO_FAULT_PLAN=" + work() + "/plan", INSTALLER_PATH,
                                                         "-uninstall=" + actionLog, "-gui=0", "-debug=1"});
    EXPECT_EQ(launcher.exitCode, 255) << launcher.out;
    // Proves that the planned error really struck. Otherwise an exit code of 255 could have had
    // some other cause.
    EXPECT_NE(launcher.err.find("KAVO_FAULT_PLAN: files 60 ENOSPC write fired\n"), std::string::npos) << launcher.err;
    const std::string log = readFile(debugLog());
    const size_t named = log.find("Error copying file C:\\Temp\\kavouninst-");
    ASSERT_NE(named, std::string::npos) << log;
    // Cut at the "\n", the line keeps the "\r" before it, which is why the expected end also
    // closes with "\r". The folder's name differs from run to run, so only the beginning and the
    // end of the line are compared.
    const std::string line = log.substr(named, log.find('\n', named) - named);
    const std::string end = "\\kavouninst.dll: No space left on device\r";
    // min keeps the subtraction from going below zero: a line shorter than the expected end is
    // then compared whole and fails with its text shown, where substr would otherwise throw.
    EXPECT_EQ(line.substr(line.size() - std::min(line.size(), end.size())), end) << line;
}

TEST_F(Uninstaller, ALogNamedByHandIsKept) {
    // With -uninstallFile= the program does the uninstall itself, without a copy, so its output
    // and exit code can be checked at once and no event is awaited.
    const ProgramRun uninstall = run({"-uninstallFile=" + actionLog, "-gui=0"});
    // The product was never registered: no entry is left to remove.
    EXPECT_EQ(uninstall.exitCode, 0) << uninstall.out;
    EXPECT_NE(uninstall.out.find("This removes the Kavo Demo from the computer."), std::string::npos) << uninstall.out;
    EXPECT_TRUE(fs::exists(actionLog));
}

TEST_F(Uninstaller, TheLastPageNamesWhatAFailedUninstallLeft) {
    // Where the log's file was, a folder with someone's file in it.
    const std::string folder = root() + "/drives/c/Program Files/Kavo Demo";
    // Makes readme.txt a folder with a file in it, so that deleting it as the recorded file cannot
    // succeed.
    fs::create_directories(folder + "/readme.txt");
    writeFile(folder + "/readme.txt/notes", "mine");
    writeFile(actionLog, readFile(actionLog) + "FILE\tCREATE\tC:\\Program Files\\Kavo Demo\\readme.txt\r\n");
    const ProgramRun uninstall = run({"-uninstallFile=" + actionLog, "-gui=0"});
    EXPECT_NE(uninstall.exitCode, 0) << uninstall.out;
    for (const char* shown : {"The Kavo Demo could not be removed completely; what was left is listed below.",
                              "Uninstallation errors summary:", "C:\\Program Files\\Kavo Demo\\readme.txt"})
        EXPECT_NE(uninstall.out.find(shown), std::string::npos) << shown << "\n" << uninstall.out;
    EXPECT_EQ(uninstall.out.find("The Kavo Demo is removed."), std::string::npos) << uninstall.out;
    EXPECT_EQ(readFile(folder + "/readme.txt/notes"), "mine");
    // A log that cannot be opened has its own exit code, 255, while for an uninstall that ran and
    // left something behind only a code other than 0 is asked.
    EXPECT_EQ(run({"-uninstallFile=" + work() + "/missing.log", "-gui=0"}).exitCode, 255);
}

TEST_F(Uninstaller, AnActionLogThatCannotBeUsedIsRefusedWithItsCause) {
    const std::string missing = work() + "/missing.log";
    const std::string empty = work() + "/empty.log";
    writeFile(empty, "");
    const std::string withoutDescription = work() + "/without-description.log";
    const std::string description = work() + "/gone.xml";
    // gone.xml is named but never created, so the head is complete and reading the description is
    // the step that fails.
    writeFile(withoutDescription, description + "\r\n" + work() + "/install.bak\r\nNUMVARS\t0\r\n");
    // With write access for others the logs would be refused for that reason, and the messages
    // about their contents would not be reached.
    for (const std::string& log : {empty, withoutDescription})
        fs::permissions(log, fs::perms::owner_read | fs::perms::owner_write);
    const struct {
        std::string log;
        std::string message;
    } cases[] = {
        {missing, "The action log " + missing + " cannot be opened: No such file or directory.\n"},
        {empty, "The action log names no installation description.\n"},
        // Not on a drive, it may be on one taken away: no stand-in.
        {withoutDescription, "The installation description " + description +
                                 " that the action log names cannot be read: No such file or directory.\n"},
    };
    for (const auto& c : cases) {
        const ProgramRun refused = run({"-uninstallFile=" + c.log, "-gui=0"});
        EXPECT_EQ(refused.exitCode, 255) << c.log;
        // Compared whole, so a refused uninstall prints its cause and does not get as far as its
        // first page.
        EXPECT_EQ(refused.out, c.message) << c.log;
    }
}

TEST_F(Uninstaller, ALogOthersMayChangeIsNotUsed) {
    // Adds to the rights set in SetUp, so the owner can still read the log and the refusal can
    // only come from the write access of others.
    fs::permissions(actionLog, fs::perms::group_write | fs::perms::others_write, std::filesystem::perm_options::add);
    const std::string message =
        "ERROR: The action log " + actionLog + " can be changed by other users; it is not used.\n";
    for (const std::string option : {"-uninstall=", "-uninstallFile="}) {
        // The end event is expected even from a run that refuses its log, so that whoever waits
        // for the uninstaller is released.
        const pid_t ended = awaitEvent("KavoUninstallerEnd");
        const ProgramRun refused = run({option + actionLog, "-gui=0"});
        EXPECT_EQ(refused.exitCode, 255) << option;
        EXPECT_EQ(refused.out, message) << option;
        EXPECT_EQ(waitForProgram(ended), 0) << option << ": end not signalled";
        // The launcher judges the log before it makes a folder for the copy, so a refusal leaves
        // none behind. For -uninstallFile= no folder is due in any case.
        EXPECT_TRUE(launcherFolders().empty()) << option;
    }
}

// A log that another user could have put in its place, before the launcher
// or its copy reads it, is refused by both; in a folder that keeps each user
// to their own entries, it is used.
TEST_F(Uninstaller, ALogOthersMayHavePutInPlaceIsNotUsed) {
    const std::string shared = work() + "/shared";
    fs::create_directory(shared);
    const std::string log = shared + "/install.log";
    fs::copy_file(actionLog, log);
    // The target is the good log from SetUp, so it is the link itself that must lead to the
    // refusal.
    fs::create_symlink(actionLog, work() + "/link.log");
    const std::string replaceable = "lies in a folder where other users can put another file in its place";
    // The folder's rights decide in the last three cases. Write access for the group alone is
    // enough to refuse the log; with the sticky bit, which lets users remove or rename only their
    // own entries, the same open folder is accepted.
    const struct {
        std::string log;
        fs::perms folder;
        const char* reason;  // null: used
    } cases[] = {
        {work() + "/link.log", fs::perms::owner_all, "is a symbolic link"},
        {log, fs::perms::all, replaceable.c_str()},
        {log, fs::perms::owner_all | fs::perms::group_all, replaceable.c_str()},
        {log, fs::perms::all | fs::perms::sticky_bit, nullptr},
    };
    for (const auto& c : cases) {
        fs::permissions(shared, c.folder);
        for (const std::string option : {"-uninstall=", "-uninstallFile="}) {
            const pid_t ended = awaitEvent("KavoUninstallerEnd");
            // The variable has the same name as the method and is already in scope in its own
            // initialiser, so the method has to be reached through this.
            const ProgramRun run = this->run({option + c.log, "-gui=0"});
            EXPECT_EQ(waitForProgram(ended), 0) << option << c.log << ": end not signalled";
            if (c.reason) {
                EXPECT_EQ(run.exitCode, 255) << option << c.log;
                EXPECT_EQ(run.out, "ERROR: The action log " + c.log + " " + c.reason + "; it is not used.\n")
                    << option << c.log;
                EXPECT_TRUE(launcherFolders().empty()) << option << c.log;
            } else if (option == "-uninstallFile=") {
                // It ran, and failed only as the product was never registered.
                EXPECT_NE(run.out.find("This removes the Kavo Demo from the computer."), std::string::npos) << run.out;
            } else {
                // The launcher only reports that it started the copy, so it gives 0 even though
                // the product was never registered.
                EXPECT_EQ(run.exitCode, 0) << run.out;
            }
        }
    }
}

// The copy judges the log it was given like any other: a folder's name is
// no proof that the launcher made what lies in it.
TEST_F(Uninstaller, TheCopyRefusesALogInALaunchersFolderThatOthersMayChange) {
    // The name has the form the launcher gives its folders, but the test made it by hand.
    const std::string folder = temporaryFolder() + "/kavouninst-a1B2c3";
    fs::create_directory(folder);
    fs::copy_file(actionLog, folder + "/kavouninst.log");
    fs::permissions(folder + "/kavouninst.log", fs::perms::others_write, fs::perm_options::add);
    // The drive form of the same file. The message must repeat the name as it was given on the
    // command line, not the path on the host.
    const std::string log = "C:\\Temp\\kavouninst-a1B2c3\\kavouninst.log";
    const ProgramRun refused = run({"-uninstallFile=" + log, "-gui=0"});
    EXPECT_EQ(refused.exitCode, 255);
    EXPECT_EQ(refused.out, "ERROR: The action log " + log + " can be changed by other users; it is not used.\n");
}

}  // namespace
}  // namespace installer_program_test
