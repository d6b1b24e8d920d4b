/*
 * Runs packed setups as separate processes and checks how an unsuccessful or refused run ends: its
 * exit code, the reason it prints and what it leaves behind. The suite packs its setups once into
 * a shared folder, and each test runs a copy from its own work folder against its own platform
 * root. Where nothing may change, a root snapshot is taken just before the run and compared with
 * one taken after it. The last test first needs a successful installation, since it starts the
 * installed program itself.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/events.h"
#include "platform/platform.h"
#include "platform/root.h"
#include "tests/e2e/product_checks.h"
#include "tests/support/root_snapshot.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"

namespace fs = std::filesystem;

namespace run_outcome_program_test {
namespace {

constexpr const char* kOutcomeFailure = "The automatic installer has encountered an ERROR!\n";
constexpr const char* kOutcomeSuccess = "Automatic installation was successful!";

// The demo with a USB page before its install step: "attach" asks for the
// device, "detach" for its absence.
constexpr const char* kUsbPages =
    "    <AttachUSB Condition=\"'[USB_PAGE]'=='attach'\">\n"
    "      <TestUsb VID=\"046D\" PID=\"C52B\"/>\n"
    "      <Text x=\"20\" y=\"20\" w=\"700\" h=\"30\">Please attach the Kavo Demo dongle.</Text>\n"
    "    </AttachUSB>\n"
    "    <DetachUSB Condition=\"'[USB_PAGE]'=='detach'\">\n"
    "      <TestUsb VID=\"046D\" PID=\"C52B\"/>\n"
    "      <Text x=\"20\" y=\"20\" w=\"700\" h=\"30\">Please remove the Kavo Demo dongle.</Text>\n"
    "    </DetachUSB>\n";

// Builds a definitions file with one value, which overrides the product's default of that name;
// neither argument is escaped, so both must be plain XML text.
std::string outcomeConfiguration(const std::string& name, const std::string& value) {
    return "<DefValues>\r\n <Value Name=\"" + name + "\" DataType=\"value\">" + value + "</Value>\r\n</DefValues>\r\n";
}

// The demo packed into a setup, its variant with USB pages, and a bare
// cabinet of the demo without its program, once for every test; each test
// runs a copy of a setup, so that its configuration file stays its own.
class RunOutcome : public TempPlatformRoot {
protected:
    static void SetUpTestSuite() {
        suiteFolder_ = stageProductFolder(DEMO_PRODUCT, "kavo-outcome-XXXXXX");
        ASSERT_FALSE(suiteFolder_.empty());
        const std::string product = suiteFolder_ + "/product";
        pack({"--exe", INSTALLER_PATH, "--out", demoSetup(), product});
        pack({"--exclude", "installer.exe", "--bin-out", cabinetWithoutProgram(), product});
        // The description is changed only after the first two packs, so the demo setup and the
        // bare cabinet keep the plain one and only the USB setup gets the pages.
        std::string description = readFile(product + "/install.xml");
        // find must succeed here and below, as insert throws out_of_range for npos; the leading
        // spaces are part of the match, so the indentation of the product's description matters.
        description.insert(description.find("    <CopyProgress"), kUsbPages);
        // The default of attach makes a run without a configuration file stop at the attach page;
        // the second case of the USB test replaces it with detach.
        description.insert(description.find("  </DefValues>"),
                           "    <Value Name=\"USB_PAGE\" DataType=\"value\">attach</Value>\n");
        writeFile(product + "/install.xml", description);
        pack({"--exe", INSTALLER_PATH, "--out", usbSetup(), product});
    }

    static void pack(std::vector<std::string> arguments) {
        // The common words go in front, so a caller passes only what differs: "--out", x becomes
        // the packager, "--level", "1", "--out", x.
        arguments.insert(arguments.begin(), {PACKAGER_PATH, "--level", "1"});
        const ProgramRun packed = runProgram(arguments, suiteFolder_);
        ASSERT_EQ(packed.exitCode, 0) << packed.err;
    }

    static void TearDownTestSuite() { fs::remove_all(suiteFolder_); }

    void SetUp() override {
        TempPlatformRoot::SetUp();
        std::string resolved;
        ASSERT_EQ(plat::platformRoot(resolved), 0);
    }

    static std::string demoSetup() { return suiteFolder_ + "/setup"; }
    static std::string usbSetup() { return suiteFolder_ + "/usb-setup"; }
    static std::string cabinetWithoutProgram() { return suiteFolder_ + "/product.cab"; }

    // Runs a copy of the setup in the work folder.
    ProgramRun runCopy(const std::string& setup, const std::vector<std::string>& arguments) {
        const std::string copy = work() + "/setup";
        // The copy is made once for each work folder, so later calls run the first setup whatever
        // they pass; a test must stay with one setup.
        if (!fs::exists(copy)) fs::copy_file(setup, copy);
        std::vector<std::string> words = arguments;
        words.insert(words.begin(), copy);
        return runProgram(words, work());
    }

    std::string configuration(const std::string& name, const std::string& value) {
        // One fixed name is used, so a second call in the same test overwrites the file of the
        // first.
        const std::string path = work() + "/given.xml";
        writeFile(path, outcomeConfiguration(name, value));
        return path;
    }

    static std::string suiteFolder_;
};

std::string RunOutcome::suiteFolder_;

TEST_F(RunOutcome, AnUnattendedRunStuckAtAUsbPageInstallsNothingAndSaysWhy) {
    const struct {
        const char* label;
        // The device state is the opposite of what the page asks for, so the page's condition
        // stays unmet for the whole run.
        bool deviceAttached;
        std::vector<std::string> arguments;
        const char* reason;
    } cases[] = {
        {"attach, -auto",
         false,
         {"-auto", "-gui=0"},
         "The installation cannot continue: the USB device 046D:C52B must be attached.\n"},
        {"detach, -configFile",
         true,
         {"-configFile=" + configuration("USB_PAGE", "detach"), "-gui=0"},
         "The installation cannot continue: the USB device 046D:C52B must be detached.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Cases share one root, so a device added for one must be gone before the next.
        fs::remove_all(root() + "/sys");
        fs::create_directories(root() + "/sys/bus/usb/devices");
        if (c.deviceAttached) {
            ASSERT_EQ(runProgram({STANDIN_PATH, "usb", "add", "046D", "C52B"}, work()).exitCode, 0);
        }
        // Taken after the device is added, so that the device's own files do not count as a change
        // made by the run.
        const RootSnapshot before = takeRootSnapshot(root());
        const ProgramRun stuck = runCopy(usbSetup(), c.arguments);
        EXPECT_EQ(stuck.exitCode, 1) << stuck.out;
        EXPECT_NE(stuck.out.find(c.reason), std::string::npos) << stuck.out;
        EXPECT_NE(stuck.out.find(kOutcomeFailure), std::string::npos) << stuck.out;
        EXPECT_EQ(stuck.out.find(kOutcomeSuccess), std::string::npos) << stuck.out;
        const RootSnapshotDiff diff = diffRootSnapshots(before, takeRootSnapshot(root()));
        EXPECT_TRUE(diff.empty()) << ::testing::PrintToString(diff.entries) << ::testing::PrintToString(diff.temporary);
    }
}

TEST_F(RunOutcome, AFailedRunListsItsCausesAndWritesNoConfiguration) {
    const struct {
        const char* label;
        std::vector<std::string> arguments;
        const char* cause;
    } cases[] = {
        {"a file not in the payload",
         {"-bin=" + cabinetWithoutProgram(), "-auto", "-gui=0"},
         "FAILED to Create C:\\Program Files\\Kavo Demo\\installer.exe: not in payload\n"},
        {"an additional file into a missing folder",
         {"-configFile=" + configuration("FAIL_INSTALL", "1"), "-quiet=0", "-gui=0"},
         "ERROR: Destination directory does NOT exist (C:\\Program Files\\Kavo Demo\\missing)!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const ProgramRun failed = runCopy(demoSetup(), c.arguments);
        EXPECT_EQ(failed.exitCode, 1) << failed.out;
        const std::string heading = "Encountered errors during installation:\n";
        // Heading and cause are searched as one string, so the cause has to be the first error
        // listed.
        EXPECT_NE(failed.out.find(heading + c.cause), std::string::npos) << failed.out;
        EXPECT_EQ(failed.out.find("configuration file"), std::string::npos) << failed.out;
        // The test's own input is called given.xml, so a config.xml here could only have been
        // written by the run.
        EXPECT_FALSE(fs::exists(work() + "/config.xml"));
    }
}

TEST_F(RunOutcome, TheInstalledProgramRefusesToUninstallItsOwnInstallation) {
    const ProgramRun installed = runCopy(demoSetup(), {"-auto", "-gui=0"});
    ASSERT_EQ(installed.exitCode, 0) << installed.out;
    // The events' lock belongs to the machine; the uninstaller signals its end.
    std::unique_ptr<plat::NamedEvent> uninstallerEnd;
    ASSERT_EQ(plat::current().events().createEvent("KavoUninstallerEnd", false, false, uninstallerEnd), 0);
    const std::string folder = root() + "/drives/c/Program Files/Kavo Demo";
    // Copied before the first snapshot, so the extra file belongs to both sides of each
    // comparison.
    fs::copy_file(folder + "/installer.exe", folder + "/copy.exe");
    const std::string actionLog = "C:\\Program Files\\Kavo Demo\\install.log";
    const std::string refusal = "This program is part of the installation that " + actionLog +
                                " records and cannot remove itself: uninstall with -uninstall=\"" + actionLog +
                                "\", as the product's uninstall entry does.\n";
    // The installed program, and a copy in the folder the installation made.
    for (const char* program : {"installer.exe", "copy.exe"}) {
        SCOPED_TRACE(program);
        const RootSnapshot before = takeRootSnapshot(root());
        const ProgramRun refused = runProgram(
            {folder + "/" + program, "-uninstallFile=" + actionLog, "-uninstallApp=Kavo Demo", "-gui=0"}, work());
        EXPECT_EQ(refused.exitCode, 255);
        // The whole output is compared, so the refusal must be all that the program prints there.
        EXPECT_EQ(refused.out, refusal);
        // The program has ended by now, so a wait of zero is enough: the signal must already be
        // there, even though the run refused.
        EXPECT_EQ(uninstallerEnd->wait(0), plat::kWaitObject0);
        const RootSnapshotDiff diff = diffRootSnapshots(before, takeRootSnapshot(root()));
        EXPECT_TRUE(diff.empty()) << ::testing::PrintToString(diff.entries) << ::testing::PrintToString(diff.temporary);
    }
}

}  // namespace
}  // namespace run_outcome_program_test
