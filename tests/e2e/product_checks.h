#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <stdlib.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/events.h"
#include "platform/firewall.h"
#include "platform/native_files.h"
#include "platform/platform.h"
#include "platform/processes.h"
#include "platform/root.h"
#include "platform/root.h"
#include "tests/support/console_capture.h"
#include "tests/support/environment_witness.h"
#include "tests/support/fixtures.h"
#include "tests/support/root_snapshot.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"

// Checks that hold for any product packed with the built installer, run in
// the platform root that KAVO_PLATFORM_ROOT names. Each product's
// description names its ShouldUninstall variable SHOULD_UNINSTALL.

// A new folder of the temporary folder, named after pattern (ending in
// "XXXXXX"), that holds "product": a copy of source with the built installer
// staged as its "installer.exe". The folder, empty when it cannot be made.
inline std::string stageProductFolder(const std::filesystem::path& source, const std::string& pattern) {
    std::string folder = (std::filesystem::temp_directory_path() / pattern).string();
    if (::mkdtemp(folder.data()) == nullptr) return "";
    std::filesystem::copy(source, folder + "/product", std::filesystem::copy_options::recursive);
    std::filesystem::copy_file(INSTALLER_PATH, folder + "/product/installer.exe");
    return folder;
}

// Packs the product a staged folder holds into a setup "setup" beside it; a
// packer that fails fails the test.
inline void packStagedProduct(const std::string& folder) {
    const ProgramRun packed = runProgram(
        {PACKAGER_PATH, "--level", "1", "--exe", INSTALLER_PATH, "--out", folder + "/setup", folder + "/product"},
        folder);
    EXPECT_EQ(packed.exitCode, 0) << packed.err;
}

// Changes of a description: each {from, to} replaces the one place of from.
using DescriptionChanges = std::vector<std::pair<std::string, std::string>>;

// A product folder staged as stageProductFolder does, its description
// changed as changes say, with the product packed into a setup "setup"
// beside it. The folder, empty when it cannot be made; a change whose text
// is not there, or a packer that fails, fails the test.
inline std::string stagePackedVariant(const std::filesystem::path& source, const std::string& pattern,
                                      const DescriptionChanges& changes) {
    const std::string folder = stageProductFolder(source, pattern);
    if (folder.empty()) return folder;
    const std::string path = folder + "/product/install.xml";
    std::string description = readFile(path);
    for (const auto& [from, to] : changes) {
        const size_t at = description.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) description.replace(at, from.size(), to);
    }
    writeFile(path, description);
    packStagedProduct(folder);
    return folder;
}

// A product folder staged and packed as it is.
inline std::string stagePackedProduct(const std::filesystem::path& source, const std::string& pattern) {
    return stagePackedVariant(source, pattern, {});
}

// "Heron Mail" 3.0 and its upgrade 3.1, each staged and packed into a folder
// of its own as stagePackedProduct does: 3.1 holds other bytes in its files,
// and what changeUpgrade, when given, changes in its staged folder.
struct HeronMailSetups {
    std::string earlier;
    std::string upgrade;
};

inline HeronMailSetups stageHeronMail(const std::function<void(const std::string&)>& changeUpgrade = nullptr) {
    const std::filesystem::path product = testsupport::fixturesFolder() / "heron";
    HeronMailSetups setups;
    setups.earlier = stagePackedProduct(product, "kavo-heron-XXXXXX");
    setups.upgrade = stageProductFolder(product, "kavo-heron-upgrade-XXXXXX");
    if (setups.upgrade.empty()) return setups;
    std::string description = readFile(setups.upgrade + "/product/install.xml");
    const std::string minor = "<MinorVersion>0</MinorVersion>";
    description.replace(description.find(minor), minor.size(), "<MinorVersion>1</MinorVersion>");
    writeFile(setups.upgrade + "/product/install.xml", description);
    writeFile(setups.upgrade + "/product/mail/heron.txt", "Heron Mail 3.1\r\n");
    writeFile(setups.upgrade + "/product/data/contacts.txt", "Heron Mail 3.1's address book\r\n");
    if (changeUpgrade) changeUpgrade(setups.upgrade);
    const ProgramRun packed = runProgram({PACKAGER_PATH, "--level", "1", "--exe", INSTALLER_PATH, "--out",
                                          setups.upgrade + "/setup", setups.upgrade + "/product"},
                                         setups.upgrade);
    EXPECT_EQ(packed.exitCode, 0) << packed.err;
    return setups;
}

// The user's files that Heron Mail replaces, as the machine holds them.
const std::string kHeronContacts = "the user's contacts\r\n";
const std::string kHeronNotes = "the user's notes\n";

inline void seedHeronMailData(const std::string& machineRoot) {
    std::filesystem::create_directories(machineRoot + "/drives/c/Data");
    writeFile(machineRoot + "/drives/c/Data/contacts.txt", kHeronContacts);
    writeFile(machineRoot + "/drives/c/Data/notes.txt", kHeronNotes);
}

// What the e2e product's description expects of the machine of the current
// platform root, whose files lie under machineRoot.
inline void seedE2eMachine(const std::string& machineRoot) {
    const std::string c = machineRoot + "/drives/c/";
    ASSERT_EQ(seedVariable("KAVO_E2E_PATH", textVariable("A;B")), 0);
    for (const char* folder : {"Shared", "Conf", "Start Menu"}) std::filesystem::create_directories(c + folder);
    writeFile(c + "Shared/common.dat", "old contents");
    writeFile(c + "Conf/other.ini", "[Paths]\r\nDir=old\r\n");
    writeFile(c + "Conf/hosts.txt", "# hosts\r\n127.0.0.1 localhost\r\n");
    // The firewall's store belongs to the machine.
    ASSERT_EQ(plat::setFirewallServiceRunning(true), 0);
}

// The keys and values of HKLM in the platform root `root` as standin lists
// them, a line each; a value's line carries its key in front.
inline std::set<std::string> registryLines(const std::string& root, const std::string& folder) {
    const ProgramRun dump =
        runProgram({"env", "KAVO_PLATFORM_ROOT=" + root, STANDIN_PATH, "reg", "query", "HKLM", "/s"}, folder);
    EXPECT_EQ(dump.exitCode, 0) << dump.err;
    std::set<std::string> lines;
    std::string key;
    size_t start = 0;
    for (size_t end; (end = dump.out.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = dump.out.substr(start, end - start);
        if (line.empty()) continue;
        if (line.rfind("    ", 0) == 0) {
            lines.insert(key + " |" + line);
        } else {
            key = line;
            lines.insert(key);
        }
    }
    return lines;
}

// The firewall's state and rules in the platform root `root` as standin
// lists them, a line each.
inline std::set<std::string> firewallLines(const std::string& root, const std::string& folder) {
    const ProgramRun list = runProgram({"env", "KAVO_PLATFORM_ROOT=" + root, STANDIN_PATH, "firewall", "list"}, folder);
    EXPECT_EQ(list.exitCode, 0) << list.err;
    std::set<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = list.out.find('\n', start)) != std::string::npos; start = end + 1)
        if (end > start) lines.insert(list.out.substr(start, end - start));
    return lines;
}

// What an uninstall of the e2e product is held to: the files, the registry
// and the firewall of the machine before the install.
struct E2eMachineState {
    RootSnapshot files;
    std::set<std::string> registry;
    std::set<std::string> firewall;
};

inline E2eMachineState takeE2eMachineState(const std::string& root, const std::string& folder) {
    return {takeRootSnapshot(root), registryLines(root, folder), firewallLines(root, folder)};
}

// What the output must name for a firewall rule left or lost: its program's
// path or its port, the third field of its line.
inline std::string leftoverFirewallName(const std::string& line) {
    size_t start = 0;
    for (int field = 0; field < 2 && start != std::string::npos; ++field) {
        start = line.find('\t', start);
        if (start != std::string::npos) ++start;
    }
    if (start == std::string::npos) return line;
    return line.substr(start, line.find('\t', start) - start);
}

// Whether a path of a root snapshot is one that any program using the
// machine may leave behind: the stores' and the named events' locks. The
// registry's file is compared through its keys and values.
inline bool machineBookkeeping(const std::string& path) {
    return path == "registry/hklm.reg" || (path.size() > 5 && path.compare(path.size() - 5, 5, ".lock") == 0);
}

// What the output must name for a registry line left: the key, or the
// value's name.
inline std::string leftoverRegistryName(const std::string& line) {
    const size_t bar = line.find(" |    ");
    if (bar == std::string::npos) return line;
    const size_t nameStart = bar + 6;
    return line.substr(nameStart, line.find("    ", nameStart) - nameStart);
}

// Whether a line "FAILED to delete FOLDER\PATTERN: REASON" of text, left by a
// wildcard deletion that could not read the folder, covers the leftover
// name: a file in that folder or below whose name matches the pattern.
inline bool namedByFailedPattern(const std::string& text, const std::string& name) {
    const std::string failed = "FAILED to delete ";
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        if (line.rfind(failed, 0) != 0 || line.find_first_of("*?") == std::string::npos) continue;
        // The system's reason follows ": ", which no Windows path holds.
        std::string named = line.substr(failed.size());
        named = named.substr(0, named.find(": "));
        const size_t separator = named.find_last_of("\\/");
        if (separator == std::string::npos) continue;
        const std::string folder = named.substr(0, separator + 1);
        const size_t nameStart = name.find_last_of("\\/");
        if (name.size() <= folder.size() || name.compare(0, folder.size(), folder) != 0 ||
            nameStart == std::string::npos)
            continue;
        if (plat::native::matchesWildcard(named.c_str() + separator + 1, name.c_str() + nameStart + 1)) return true;
    }
    return false;
}

// Whether text names a leftover, whose registry names may be spelt in any
// case, as the registry does not tell them apart.
inline bool namesLeftover(const std::string& text, const std::string& name) {
    const auto lower = [](std::string word) {
        for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return word;
    };
    return lower(text).find(lower(name)) != std::string::npos || namedByFailedPattern(text, name);
}

// Each way the machine of the platform root `root` differs from the one
// before the e2e product's install, named as the uninstall's output must
// name it: a file or folder by its Windows path, a key or value by its name.
inline std::vector<std::string> uninstallLeftovers(const E2eMachineState& before, const std::string& root,
                                                   const std::string& folder) {
    std::vector<std::string> names;
    const RootSnapshotDiff diff = diffRootSnapshots(before.files, takeRootSnapshot(root));
    for (const std::string& line : diff.entries) {
        const std::string path = line.substr(0, line.find(": "));
        if (machineBookkeeping(path)) continue;
        // The firewall's store is named rule by rule.
        if (path == "firewall/rules.txt") {
            const std::set<std::string> after = firewallLines(root, folder);
            for (const std::string& rule : after)
                if (before.firewall.count(rule) == 0) names.push_back(leftoverFirewallName(rule));
            for (const std::string& rule : before.firewall)
                if (after.count(rule) == 0) names.push_back(leftoverFirewallName(rule));
            continue;
        }
        if (path.rfind("drives/c/", 0) != 0) {
            names.push_back(line);
            continue;
        }
        std::string windowsPath = "C:\\" + path.substr(std::string("drives/c/").size());
        for (char& c : windowsPath) c = c == '/' ? '\\' : c;
        names.push_back(windowsPath);
    }
    const std::set<std::string> registryAfter = registryLines(root, folder);
    // A key left whole is named, not each of its values.
    auto ofLeftKey = [&](const std::string& line) {
        const size_t bar = line.find(" |");
        return bar != std::string::npos && before.registry.count(line.substr(0, bar)) == 0;
    };
    for (const std::string& line : registryAfter)
        if (before.registry.count(line) == 0 && !ofLeftKey(line)) names.push_back(leftoverRegistryName(line));
    for (const std::string& line : before.registry)
        if (registryAfter.count(line) == 0) names.push_back(leftoverRegistryName(line));
    return names;
}

// The uninstall that the list of installed programs starts: the command of
// an uninstall entry run with -auto -gui=0, waited for until the launcher's
// copy signals its end. The launcher's two events belong to the machine and
// are made before the product is installed: prepare() in the test's SetUp.
class RegisteredUninstall {
public:
    void prepare() {
        ASSERT_EQ(plat::current().events().createEvent("KavoUninstallerStart", false, false, started_), 0);
        ASSERT_EQ(plat::current().events().createEvent("KavoUninstallerEnd", false, false, ended_), 0);
    }

    // The entry's "UninstallString", empty when it has none.
    static std::string command(const std::string& entryKey, const std::string& folder) {
        const ProgramRun entry = runProgram({STANDIN_PATH, "reg", "query", entryKey, "/v", "UninstallString"}, folder);
        const std::string marker = "REG_SZ    ";
        const size_t start = entry.out.find(marker);
        if (start == std::string::npos) return "";
        const size_t end = entry.out.find('\n', start);
        return entry.out.substr(start + marker.size(), end - start - marker.size());
    }

    void run(const std::string& entryKey, const std::string& folder) {
        const std::string uninstall = command(entryKey, folder);
        ASSERT_FALSE(uninstall.empty()) << entryKey;
        std::unique_ptr<plat::Process> launcher;
        ASSERT_EQ(plat::current().processes().start(uninstall + " -auto -gui=0", nullptr, launcher), 0);
        constexpr uint32_t kLimitMilliseconds = 120000;
        EXPECT_EQ(launcher->wait(kLimitMilliseconds), plat::kWaitObject0);
        EXPECT_EQ(started_->wait(kLimitMilliseconds), plat::kWaitObject0);
        EXPECT_EQ(ended_->wait(kLimitMilliseconds), plat::kWaitObject0);
        // The copy sets the event before it ends and gives up the installation lock.
        std::string root;
        ASSERT_EQ(plat::platformRoot(root), 0);
        EXPECT_TRUE(eventually([&] { return installLockFree(root); })) << "the uninstall's copy never ended";
    }

    // Whether no run holds the installation lock of the root.
    static bool installLockFree(const std::string& root) {
        const int descriptor = ::open((root + "/install.lock").c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0) return true;
        const bool free = ::flock(descriptor, LOCK_EX | LOCK_NB) == 0;
        ::close(descriptor);
        return free;
    }

private:
    std::unique_ptr<plat::NamedEvent> started_;
    std::unique_ptr<plat::NamedEvent> ended_;
};

// A test on a machine of its own (TempPlatformRoot), seeded as the e2e
// product's description expects.
class E2eMachineTest : public TempPlatformRoot {
protected:
    void SetUp() override {
        TempPlatformRoot::SetUp();
        std::string resolved;
        ASSERT_EQ(plat::platformRoot(resolved), 0);
        seedE2eMachine(root());
    }
};

// Takes away the registry value that marks an administrator's machine: the
// setup refuses the run with 255 and creates nothing, in the root or beside
// itself.
inline void expectAdministratorRefusal(const std::string& setup, const std::string& root) {
    const std::string folder = std::filesystem::path(setup).parent_path().string();
    ASSERT_EQ(runProgram({STANDIN_PATH, "reg", "delete", "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "/v",
                          "ProgramFilesDir", "/f"},
                         folder)
                  .exitCode,
              0);
    const RootSnapshot before = takeRootSnapshot(root);
    const ProgramRun refused = runProgram({setup, "-auto", "-gui=0"}, folder);
    EXPECT_EQ(refused.exitCode, 255);
    EXPECT_EQ(refused.out, "This program requires administrative privileges.\n");
    const RootSnapshotDiff diff = diffRootSnapshots(before, takeRootSnapshot(root));
    EXPECT_TRUE(diff.empty()) << ::testing::PrintToString(diff.entries) << ::testing::PrintToString(diff.temporary);
    EXPECT_FALSE(std::filesystem::exists(folder + "/config.xml"));
}

// The installed program of an earlier installation runs, waiting on the
// console for the answer to its first question (firstPrompt), while a later version of the product whose program
// differs is installed over it (told not to uninstall the earlier one first): the running program is stopped and its
// file gets the new bytes. product is the staged product folder, whose program is replaced; the later setup and the
// cabinet the running program reads are packed into folder.
inline void expectRunningProgramReplaced(const std::string& product, const std::string& installedProgram,
                                         const char* firstPrompt, const std::string& folder) {
    const std::string newer = readFile(INSTALLER_PATH) + "newer";
    writeFile(product + "/installer.exe", newer);
    const std::string setup = folder + "/newer-setup";
    const std::string cabinet = folder + "/newer.cab";
    ASSERT_EQ(
        runProgram({PACKAGER_PATH, "--level", "1", "--exe", INSTALLER_PATH, "--out", setup, product}, folder).exitCode,
        0);
    // The running program only shows its first page: its cabinet can do
    // without the program.
    ASSERT_EQ(
        runProgram({PACKAGER_PATH, "--level", "1", "--exclude", "installer.exe", "--bin-out", cabinet, product}, folder)
            .exitCode,
        0);

    // A run waiting at its first page holds the installation lock of its
    // root, so the running program is given a root of its own: its file is
    // still the one the later setup overwrites.
    const std::string ownRoot = folder + "/running-root";
    testsupport::TerminalSession running(
        80, 24, {"/usr/bin/env", "KAVO_PLATFORM_ROOT=" + ownRoot, installedProgram, "-bin=" + cabinet, "-gui=0"});
    ASSERT_TRUE(running.started());
    ASSERT_TRUE(running.waitFor(firstPrompt)) << running.output();

    const std::string configuration = folder + "/keep.xml";
    writeFile(configuration,
              "<DefValues>\r\n <Value Name=\"SHOULD_UNINSTALL\" DataType=\"value\">0</Value>\r\n</DefValues>\r\n");
    const ProgramRun overwrite = runProgram({setup, "-configFile=" + configuration, "-gui=0"}, folder);
    EXPECT_EQ(overwrite.exitCode, 0) << overwrite.out;
    EXPECT_NE(running.finish(), 0) << running.output();
    EXPECT_EQ(readFile(installedProgram), newer);
}
