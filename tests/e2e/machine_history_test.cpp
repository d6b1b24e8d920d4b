#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/firewall.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "platform/root.h"
#include "platform/system_call.h"
#include "tests/e2e/product_checks.h"
#include "tests/e2e/sweep_driver.h"
#include "tests/support/environment_witness.h"
#include "tests/support/fixtures.h"
#include "tests/support/root_snapshot.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"

// A machine that held something, before the install, at every place the
// e2e product changes: installed and then uninstalled through its
// registered entry, it is given back byte for byte; what the user changed
// after the install stays as the user left it.

namespace fs = std::filesystem;

namespace machine_history_test {
namespace {

constexpr const char* kHistoryEntry = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kavo E2E";
constexpr const char* kHistoryToolKey = "HKLM\\SOFTWARE\\Kavo E2E\\Tool";

class MachineWithHistory : public TempPlatformRoot {
protected:
    static void SetUpTestSuite() {
        suiteFolder_ = stagePackedProduct(testsupport::fixturesFolder() / "e2e", "kavo-history-XXXXXX");
        ASSERT_FALSE(suiteFolder_.empty());
    }

    static void TearDownTestSuite() { fs::remove_all(suiteFolder_); }

    void SetUp() override {
        TempPlatformRoot::SetUp();
        std::string resolved;
        ASSERT_EQ(plat::platformRoot(resolved), 0);
        registeredUninstall_.prepare();
        seedHistory();
        fs::copy_file(suiteFolder_ + "/setup", work() + "/setup");
    }

    std::string drive(const std::string& path) const { return root() + "/drives/c/" + path; }

    void seedHistory() {
        for (const char* folder : {"Shared", "Conf", "Start Menu/Kavo E2E"}) fs::create_directories(drive(folder));
        // The product's own bytes, there already.
        fs::copy_file(testsupport::fixturesFolder() / "e2e/shared/common.dat", drive("Shared/common.dat"));
        // A section in another case, a value with trailing blanks, a key
        // with an empty value, LF line ends and no final line end.
        writeFile(drive("Conf/other.ini"), "[PATHS]\nDir=old  \nKavoNew=\nKept=1");
        writeFile(drive("Conf/hosts.txt"), "# hosts\n127.0.0.1 localhost");
        // The user's own file where the product puts a shortcut.
        writeFile(drive("Start Menu/Kavo E2E/Readme.lnk"), "the user's shortcut");
        ASSERT_EQ(seedVariable("KAVO_E2E_PATH", textVariable("A;B")), 0);
        ASSERT_EQ(seedVariable("KAVO_E2E_HOME", textVariable("C:\\Old Home  ")), 0);
        // A value the product overwrites, beside one it never names.
        ASSERT_EQ(
            runProgram({STANDIN_PATH, "reg", "add", kHistoryToolKey, "/v", "Build", "/t", "REG_DWORD", "/d", "7", "/f"},
                       work())
                .exitCode,
            0);
        ASSERT_EQ(runProgram({STANDIN_PATH, "reg", "add", kHistoryToolKey, "/v", "Owner", "/d", "user", "/f"}, work())
                      .exitCode,
                  0);
        // Both exceptions the product declares: the program's switched off
        // under the user's name, the port on.
        ASSERT_EQ(runProgram({STANDIN_PATH, "firewall", "service", "running"}, work()).exitCode, 0);
        plat::Firewall& firewall = plat::current().firewall();
        plat::FirewallApplication program;
        program.imageFileName = "C:\\Program Files\\Kavo E2E\\bin\\tool.exe";
        program.name = "The user's tool";
        program.enabled = false;
        ASSERT_EQ(firewall.addApplication(program), 0);
        plat::FirewallPort port;
        port.port = 4711;
        port.name = "The user's port";
        ASSERT_EQ(firewall.addPort(port), 0);
    }

    RegisteredUninstall registeredUninstall_;
    static std::string suiteFolder_;
};

std::string MachineWithHistory::suiteFolder_;

TEST_F(MachineWithHistory, TheUninstallGivesBackWhatTheMachineHeldByteForByte) {
    const RootSnapshot before = takeRootSnapshot(root());
    const std::set<std::string> registryBefore = registryLines(root(), work());

    const ProgramRun installed = runProgram({work() + "/setup", "-auto", "-gui=0"}, work());
    ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
    // The user adds an item of their own to the list the product appended to.
    ASSERT_EQ(seedVariable("KAVO_E2E_PATH", textVariable(readVariable("KAVO_E2E_PATH").data + ";U")), 0);

    registeredUninstall_.run(kHistoryEntry, work());

    EXPECT_EQ(readVariable("KAVO_E2E_PATH").data, "A;B;U");
    // The registry's file is compared by its keys and values, which its
    // writer may order anew; the user's later item is the one difference.
    std::set<std::string> registryExpected = registryBefore;
    const std::string userItem = "    KAVO_E2E_PATH    REG_SZ    A;B";
    for (const std::string& line : registryBefore) {
        if (line.size() < userItem.size() || line.compare(line.size() - userItem.size(), userItem.size(), userItem))
            continue;
        registryExpected.erase(line);
        registryExpected.insert(line + ";U");
        break;
    }
    EXPECT_EQ(registryLines(root(), work()), registryExpected);

    const RootSnapshotDiff diff = diffRootSnapshots(before, takeRootSnapshot(root()));
    std::vector<std::string> unexpected;
    for (const std::string& line : diff.entries)
        if (!machineBookkeeping(line.substr(0, line.find(": ")))) unexpected.push_back(line);
    EXPECT_EQ(unexpected, std::vector<std::string>{});
    // The launcher's copy stays in the private temporary folder.
    for (const std::string& line : diff.temporary) EXPECT_NE(line.find("kavouninst"), std::string::npos) << line;
}

constexpr const char* kHeronEntry = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Heron Mail";
constexpr const char* kLegacyEntry = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Heron Lite";
const std::string kHeronFolder = "Program Files/Heron Mail";

// The differences of the machine of root from expected but its bookkeeping.
std::vector<std::string> differencesFrom(const E2eMachineState& expected, const std::string& root,
                                         const std::string& folder) {
    return machineDifferences(expected, takeE2eMachineState(root, folder));
}

// Replaces the first occurrence of each text in the description of the
// product staged in folder.
void editDescription(const std::string& folder, const std::vector<std::pair<std::string, std::string>>& edits) {
    std::string description = readFile(folder + "/product/install.xml");
    for (const auto& [from, to] : edits) {
        const size_t at = description.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        description.replace(at, from.size(), to);
    }
    writeFile(folder + "/product/install.xml", description);
}

void packStagedProduct(const std::string& folder) {
    const ProgramRun packed = runProgram(
        {PACKAGER_PATH, "--level", "1", "--exe", INSTALLER_PATH, "--out", folder + "/setup", folder + "/product"},
        folder);
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
}

// "Heron Mail" 3.0, then its upgrade 3.1, on a machine whose user's files
// the product replaces: one with a file of its payload, one with a copy.
// The upgrade lists "Heron Lite", a product of its own folder, as a legacy
// product to remove.
class HeronMailHistory : public TempPlatformRoot {
protected:
    static void SetUpTestSuite() {
        const HeronMailSetups setups = stageHeronMail([](const std::string& upgrade) {
            editDescription(upgrade,
                            {{"</ProductDesc>", "<LegacyApplication>Heron Lite</LegacyApplication></ProductDesc>"}});
        });
        earlierFolder_ = setups.earlier;
        upgradeFolder_ = setups.upgrade;
        ASSERT_FALSE(earlierFolder_.empty());
        ASSERT_FALSE(upgradeFolder_.empty());
        legacyFolder_ = stageProductFolder(testsupport::fixturesFolder() / "heron", "kavo-heron-legacy-XXXXXX");
        ASSERT_FALSE(legacyFolder_.empty());
        editDescription(legacyFolder_,
                        {{"<Fullname>Heron Mail</Fullname>", "<Fullname>Heron Lite</Fullname>"},
                         {"C:\\Program Files\\Heron Mail", "C:\\Program Files\\Heron Lite"},
                         {"<FN Dest=\"C:\\Data\" BackupExisting=\"\">data/contacts.txt</FN>", ""},
                         {"<CopyFile Dest=\"C:\\Data\\notes.txt\">[INSTALLDIR]\\heron.txt</CopyFile>", ""}});
        packStagedProduct(legacyFolder_);
    }

    static void TearDownTestSuite() {
        fs::remove_all(earlierFolder_);
        fs::remove_all(upgradeFolder_);
        fs::remove_all(legacyFolder_);
    }

    void SetUp() override {
        TempPlatformRoot::SetUp();
        std::string resolved;
        ASSERT_EQ(plat::platformRoot(resolved), 0);
        registeredUninstall_.prepare();
        seedHeronMailData(root());
        seeded_ = takeE2eMachineState(root(), work());
        writeFile(work() + "/fail.xml",
                  "<DefValues>\r\n <Value Name=\"FAIL\" DataType=\"value\">1</Value>\r\n</DefValues>\r\n");
    }

    std::string drive(const std::string& path) const { return root() + "/drives/c/" + path; }

    ProgramRun install(const std::string& folder, std::vector<std::string> options = {"-auto"}) const {
        std::vector<std::string> words{folder + "/setup", "-gui=0"};
        words.insert(words.end(), options.begin(), options.end());
        return runProgram(words, work());
    }

    // Installs 3.0, whose bytes then stand in the user's files.
    void installEarlier() {
        const ProgramRun installed = install(earlierFolder_);
        ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
        EXPECT_EQ(readFile(drive("Data/contacts.txt")), "Heron Mail's address book\r\n");
        EXPECT_EQ(readFile(drive("Data/notes.txt")), "Heron Mail 3.0\r\n");
        EXPECT_EQ(readFile(drive(kHeronFolder + "/heron-copy.txt")), "Heron Mail 3.0\r\n");
    }

    // The plan line "<facility> <n> <fault>" of the first n, up to most,
    // whose upgrade prints says: learnt by failing each call in turn on a
    // copy of the machine. Empty when none does.
    std::string firstFaultThatSays(const std::string& facility, const std::string& fault, int most,
                                   const std::string& says) const {
        for (int n = 1; n <= most; ++n) {
            const std::string trial = work() + "/trial";
            fs::remove_all(trial);
            fs::create_directories(trial);
            fs::copy(root(), trial + "/root", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
            const std::string plan = facility + " " + std::to_string(n) + " " + fault + "\n";
            writeFile(trial + "/plan", plan);
            const ProgramRun run = runProgram({"env", "KAVO_PLATFORM_ROOT=" + trial + "/root",
                                               std::string(plat::kFaultPlanVariable) + "=" + trial + "/plan",
                                               upgradeFolder_ + "/setup", "-gui=0", "-auto"},
                                              trial);
            fs::remove_all(trial);
            if (run.out.find(says) != std::string::npos) return plan;
        }
        return "";
    }

    // The upgrade under the fault plan plan, which it must refuse saying
    // refusal.
    ProgramRun upgradeRefused(const std::string& plan, const std::string& refusal) const {
        writeFile(work() + "/plan", plan);
        const ProgramRun refused = runProgram({"env", std::string(plat::kFaultPlanVariable) + "=" + work() + "/plan",
                                               upgradeFolder_ + "/setup", "-gui=0", "-auto"},
                                              work());
        EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
        EXPECT_NE(refused.out.find(refusal), std::string::npos) << refused.out;
        return refused;
    }

    // Uninstalls through the registered entry: the machine is as seeded.
    void expectUninstalledToSeeded() {
        registeredUninstall_.run(kHeronEntry, work());
        EXPECT_EQ(differencesFrom(seeded_, root(), work()), std::vector<std::string>{});
        EXPECT_EQ(readFile(drive("Data/contacts.txt")), kHeronContacts);
        EXPECT_EQ(readFile(drive("Data/notes.txt")), kHeronNotes);
    }

    RegisteredUninstall registeredUninstall_;
    E2eMachineState seeded_;
    static std::string earlierFolder_;
    static std::string upgradeFolder_;
    static std::string legacyFolder_;
};

std::string HeronMailHistory::earlierFolder_;
std::string HeronMailHistory::upgradeFolder_;
std::string HeronMailHistory::legacyFolder_;

// A copy onto a user's file and one into the installation folder are the
// installation's changes: the uninstall gives the user's bytes back, with
// their time, and takes the copy away.
TEST_F(HeronMailHistory, CopiesOntoAUsersFileAndIntoItsFolderAreUndoneByTheUninstall) {
    const std::string notes = drive("Data/notes.txt");
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1500000000, 250}};
    ASSERT_EQ(::utimensat(AT_FDCWD, notes.c_str(), times, 0), 0);
    installEarlier();
    expectUninstalledToSeeded();
    struct stat status = {};
    ASSERT_EQ(::stat(notes.c_str(), &status), 0);
    EXPECT_EQ(status.st_mtim.tv_sec, 1500000000);
    EXPECT_EQ(status.st_mtim.tv_nsec, 250);
}

// A failed installation leaves the machine as seeded, copies included.
TEST_F(HeronMailHistory, AFailedInstallWithCopiesLeavesTheMachineAsSeeded) {
    const ProgramRun failed = install(earlierFolder_, {"-configFile=" + work() + "/fail.xml"});
    EXPECT_EQ(failed.exitCode, 1) << failed.out << failed.err;
    EXPECT_EQ(differencesFrom(seeded_, root(), work()), std::vector<std::string>{});
}

// A failed upgrade is reverted: the earlier installation stands as it was
// installed, its bytes in the user's files it had replaced, and it can be
// uninstalled whole.
TEST_F(HeronMailHistory, AFailedUpgradeLeavesTheEarlierInstallationAsItWasInstalled) {
    installEarlier();
    const E2eMachineState installed = takeE2eMachineState(root(), work());
    const ProgramRun failed = install(upgradeFolder_, {"-configFile=" + work() + "/fail.xml"});
    EXPECT_EQ(failed.exitCode, 1) << failed.out << failed.err;
    EXPECT_EQ(differencesFrom(installed, root(), work()), std::vector<std::string>{}) << failed.out;
    expectUninstalledToSeeded();
}

// An upgrade whose saving of the earlier installation fails is refused
// before that installation is touched; it stays installed, whole, and so
// does the legacy product the upgrade would have removed after the save.
TEST_F(HeronMailHistory, AnUpgradeWhoseEarlierInstallationCannotBeSavedChangesNothing) {
    const ProgramRun legacy = install(legacyFolder_);
    ASSERT_EQ(legacy.exitCode, 0) << legacy.out << legacy.err;
    installEarlier();
    const E2eMachineState installed = takeE2eMachineState(root(), work());
    const std::string refusal = "Failed to create uninstall backup of files of \"Heron Mail\"; it was not uninstalled";
    const std::string plan = firstFaultThatSays("files", "ENOSPC write", 400, refusal);
    ASSERT_FALSE(plan.empty()) << "no write failed the save";
    const ProgramRun refused = upgradeRefused(plan, refusal);
    EXPECT_NE(refused.out.find("Nothing was installed, as an earlier installation could not be uninstalled"),
              std::string::npos)
        << refused.out;
    EXPECT_EQ(differencesFrom(installed, root(), work()), std::vector<std::string>{}) << refused.out;
    registeredUninstall_.run(kLegacyEntry, work());
    expectUninstalledToSeeded();
}

// An upgrade that cannot name, in the installation lock's file, the backup
// set of the installation it is about to uninstall would leave a kill in
// that uninstall without a way back: it is refused with the installation
// untouched, and no later run unpacks the set.
TEST_F(HeronMailHistory, AnUpgradeThatCannotNameItsBackupSetChangesNothing) {
    installEarlier();
    const E2eMachineState installed = takeE2eMachineState(root(), work());
    const std::string refusal =
        "The backup of \"Heron Mail\" could not be named in the installation lock's file; it was not uninstalled";
    const std::string plan = firstFaultThatSays("lock", "EIO write", 40, refusal);
    ASSERT_FALSE(plan.empty()) << "no write of the lock's file failed the naming";
    const ProgramRun refused = upgradeRefused(plan, refusal);
    EXPECT_EQ(differencesFrom(installed, root(), work()), std::vector<std::string>{}) << refused.out;
    // The next run finds nothing of it to undo.
    const ProgramRun next = install(upgradeFolder_);
    EXPECT_EQ(next.exitCode, 0) << next.out << next.err;
    EXPECT_EQ(next.out.find("interrupted"), std::string::npos) << next.out;
    expectUninstalledToSeeded();
}

// An upgrade whose uninstall of the earlier installation could not undo a
// recorded change (a file it could not delete) puts that installation back
// and installs nothing, naming what of it the revert does not put back. A
// user's file in its folder, which the uninstall keeps by design, is no
// such failure: the upgrade goes on and writes into the folder.
TEST_F(HeronMailHistory, AnUpgradeWhoseEarlierUninstallFailsPutsItBackAndChangesNothing) {
    installEarlier();
    writeFile(drive(kHeronFolder + "/mine.txt"), "the user's own file");
    const E2eMachineState installed = takeE2eMachineState(root(), work());
    const std::string refusal = "The earlier installation \"Heron Mail\" could not be uninstalled";
    const std::string plan = firstFaultThatSays("files", "EIO unlinkat", 40, refusal);
    ASSERT_FALSE(plan.empty()) << "no deletion failed the uninstall";
    const ProgramRun refused = upgradeRefused(plan, refusal);
    EXPECT_EQ(differencesFrom(installed, root(), work()), std::vector<std::string>{}) << refused.out;

    const ProgramRun upgraded = install(upgradeFolder_);
    EXPECT_EQ(upgraded.exitCode, 0) << upgraded.out << upgraded.err;
    EXPECT_EQ(readFile(drive(kHeronFolder + "/mine.txt")), "the user's own file");
    // 3.1 made none of the folder, which stays with the user's file.
    registeredUninstall_.run(kHeronEntry, work());
    EXPECT_EQ(readFile(drive(kHeronFolder + "/mine.txt")), "the user's own file");
    fs::remove_all(drive(kHeronFolder));
    EXPECT_EQ(differencesFrom(seeded_, root(), work()), std::vector<std::string>{});
}

// A user's file where an entry without BackupExisting puts the product's
// file, in the installation's folder: a failed install, and one killed
// after it wrote over the file and taken back by the next run, give the
// user's bytes back.
TEST_F(HeronMailHistory, AUsersFileAtAnEntryWithoutABackupComesBackAfterAFailedOrKilledInstall) {
    const std::string placed = kHeronFolder + "/heron.txt";
    fs::create_directories(drive(kHeronFolder));
    writeFile(drive(placed), "the user's own heron.txt\n");
    const E2eMachineState seeded = takeE2eMachineState(root(), work());

    const ProgramRun failed = install(earlierFolder_, {"-configFile=" + work() + "/fail.xml"});
    EXPECT_EQ(failed.exitCode, 1) << failed.out << failed.err;
    EXPECT_EQ(differencesFrom(seeded, root(), work()), std::vector<std::string>{}) << failed.out;

    // Killed at each rename in turn, on a copy of the machine, up to the
    // first once the user's file holds the product's bytes: the next run
    // undoes that run first, then fails and is reverted.
    constexpr int kMostRenames = 40;
    bool overwritten = false;
    for (int n = 1; n <= kMostRenames && !overwritten; ++n) {
        const std::string trial = work() + "/trial";
        fs::remove_all(trial);
        fs::create_directories(trial);
        fs::copy(root(), trial + "/root", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        writeFile(trial + "/plan", "files " + std::to_string(n) + " kill rename\n");
        writeFile(trial + "/fail.xml", readFile(work() + "/fail.xml"));
        const std::vector<std::string> onTrial = {"env", "KAVO_PLATFORM_ROOT=" + trial + "/root"};
        std::vector<std::string> words = onTrial;
        words.insert(words.end(), {std::string(plat::kFaultPlanVariable) + "=" + trial + "/plan",
                                   earlierFolder_ + "/setup", "-gui=0", "-auto"});
        const ProgramRun killed = runProgram(words, trial);
        ASSERT_EQ(killed.exitCode, 128 + 9) << "no kill at rename " << n << "\n" << killed.out << killed.err;
        overwritten = readFile(trial + "/root/drives/c/" + placed) == "Heron Mail 3.0\r\n";
        if (!overwritten) continue;
        words = onTrial;
        words.insert(words.end(), {earlierFolder_ + "/setup", "-gui=0", "-configFile=" + trial + "/fail.xml"});
        const ProgramRun next = runProgram(words, trial);
        EXPECT_NE(next.out.find("An interrupted installation of Heron Mail was undone."), std::string::npos)
            << next.out;
        EXPECT_EQ(differencesFrom(seeded, trial + "/root", trial), std::vector<std::string>{}) << next.out;
    }
    EXPECT_TRUE(overwritten) << "no kill came after the user's file was written over";
}

}  // namespace
}  // namespace machine_history_test
