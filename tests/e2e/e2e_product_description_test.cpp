/*
 * Checks that the end-to-end product's install.xml reads without complaint and that its actions
 * change the machine and are recorded. The engine is given the fixture folder's files as its
 * payload, so the description can be loaded without packing an installer. One test only reads it,
 * for installing and for uninstalling; the other seeds a temporary platform root, runs the actions
 * kind by kind, and compares both the changed files and the log records with what is expected.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/environment_witness.h"
#include "tests/support/fixtures.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"
#include "tests/support/test_wini.h"

namespace e2e_product_description_test {
namespace {

// The end-to-end product, its payload named as the packager names it.
class E2eProductEngine : public TestWini {
public:
    E2eProductEngine() {
        const std::filesystem::path folder = testsupport::fixturesFolder() / "e2e";
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            if (!entry.is_regular_file()) continue;
            std::string name = entry.path().lexically_relative(folder).generic_string();
            // The key is the relative path without its slashes: mods/hosts.mod becomes
            // modshosts.mod. Two fixtures whose paths differ only in where a slash stands would
            // share a key, and the later one read would replace the other.
            name.erase(std::remove(name.begin(), name.end(), '/'), name.end());
            payload.files[name] = readFile(entry.path().string());
        }
        // The tests stage the built installer in its place.
        payload.files["installer.exe"] = "\177ELF";
    }

    // Takes no description text, unlike Load in the tests below. A description that fails to load
    // gives -1 before any section is read; otherwise the result of reading the sections is
    // returned.
    int LoadForUninstall() {
        if (LoadDescription(&engineLog) != 0) return -1;
        return ReadDescriptionSections(&engineLog, 1);
    }

    // Each name is followed by a space, the last one too, so expected strings must end in a space.
    std::string dialogNames() {
        std::string names;
        for (const DialogDesc& dialog : dialogs()) names += std::string(dialog.name) + " ";
        return names;
    }
};

class E2eProductDescription : public TempPlatformRoot {
protected:
    static std::string fixture(const std::string& name) {
        return (testsupport::fixturesFolder() / "e2e" / name).string();
    }

    // Maps a path on drive C to its place under the platform root: Conf/hosts.txt is the file that
    // the product knows as C:\Conf\hosts.txt.
    std::string drive(const std::string& path) { return root() + "/drives/c/" + path; }

    // The machine that the description expects, with the product's files
    // that its actions use already in place.
    void seedMachine() {
        // A failed ASSERT here only leaves this helper; the calling test goes on.
        ASSERT_EQ(seedVariable("KAVO_E2E_PATH", textVariable("A;B")), 0);
        for (const char* folder :
             {"Shared", "Conf", "Start Menu", "Program Files/Kavo E2E/mods", "Program Files/Kavo E2E/bin"})
            std::filesystem::create_directories(drive(folder));
        writeFile(drive("Shared/common.dat"), "old contents");
        writeFile(drive("Conf/other.ini"), "[Paths]\r\nDir=old\r\n");
        writeFile(drive("Conf/hosts.txt"), "# hosts\r\n127.0.0.1 localhost\r\n");
        writeFile(drive("Program Files/Kavo E2E/mods/hosts.mod"), readFile(fixture("mods/hosts.mod")));
        writeFile(drive("Program Files/Kavo E2E/bin/tool.exe"), readFile(fixture("bin/tool.exe")));
        // The file was written anew from the fixture's contents, so its execute permission has to
        // be set separately.
        std::filesystem::permissions(drive("Program Files/Kavo E2E/bin/tool.exe"), std::filesystem::perms::owner_all);
    }
};

// The keyword and the kind of each record: the first two fields of each line.
std::vector<std::string> e2eRecordKinds(const std::string& log) {
    std::vector<std::string> kinds;
    size_t start = 0;
    // Only lines ended by CRLF count; a last line without one is dropped.
    for (size_t end; (end = log.find("\r\n", start)) != std::string::npos; start = end + 2) {
        const std::string line = log.substr(start, end - start);
        // The inner find gives the first tab and the outer one the second, so a line cut there
        // keeps two fields: ENV, CREATE and a name give ENV and CREATE. With fewer than two tabs
        // the outer find gives npos and the whole line is kept.
        kinds.push_back(line.substr(0, line.find('\t', line.find('\t') + 1)));
    }
    return kinds;
}

TEST_F(E2eProductDescription, ReadsWithoutAWarningWhenInstallingAndUninstalling) {
    E2eProductEngine installing;
    ASSERT_EQ(installing.Load(readFile(fixture("install.xml"))), 0) << installing.engineLog.text();
    EXPECT_EQ(installing.engineLog.text().find("WARNING"), std::string::npos) << installing.engineLog.text();
    EXPECT_EQ(installing.engineLog.text().find("ERROR"), std::string::npos) << installing.engineLog.text();
    ASSERT_EQ(installing.fileEntries().getCount(), 8);
    for (const FileEntry& entry : installing.fileEntries()) EXPECT_GT(entry.size, 0) << entry.alias;
    EXPECT_EQ(installing.dialogNames(),
              "Welcome Destination CopyProgress RevertInstallation RegisterApplication PostInstall Finish ");

    E2eProductEngine uninstalling;
    ASSERT_EQ(uninstalling.LoadForUninstall(), 0) << uninstalling.engineLog.text();
    EXPECT_EQ(uninstalling.engineLog.text().find("WARNING"), std::string::npos) << uninstalling.engineLog.text();
    EXPECT_EQ(uninstalling.dialogNames(), "Welcome CopyProgress UnregisterApplication Finish ");
}

TEST_F(E2eProductDescription, EveryActionTakesEffectAndIsRecorded) {
    seedMachine();
    E2eProductEngine engine;
    ASSERT_EQ(engine.Load(readFile(fixture("install.xml"))), 0) << engine.engineLog.text();
    LogCapture actionLog;
    EXPECT_EQ(engine.EnvironmentActions(&actionLog, nullptr), 0);
    EXPECT_EQ(engine.IniFileActions(&actionLog, nullptr), 0);
    EXPECT_EQ(engine.ModifyFileActions(&actionLog, nullptr), 0);
    EXPECT_EQ(engine.ShortcutActions(&actionLog, nullptr), 0);
    EXPECT_EQ(engine.FirewallActions(&actionLog, nullptr), 0);
    // The comparison is exact and ordered, so the expected kinds follow the order of the five
    // calls above.
    EXPECT_EQ(e2eRecordKinds(actionLog.text()),
              (std::vector<std::string>{"ENV\tCREATE", "ENV\tADD", "INI\tREPLACE", "INI\tCREATE",
                                        "MODIFYFILE\tADDAFTER", "DIR\t1", "SHORTCUT\tCREATE", "SHORTCUT\tCREATE",
                                        "SHORTCUT\tCREATE", "FIREWALL\tAPP", "FIREWALL\tPORT"}))
        << actionLog.text();
    EXPECT_EQ(queryVariable("KAVO_E2E_PATH", work()).data, "A;B;C:\\Program Files\\Kavo E2E\\bin");
    EXPECT_NE(readFile(drive("Conf/hosts.txt")).find("127.0.0.1 localhost\r\n10.0.0.1 kavo-licence\r\n"),
              std::string::npos);

    // The registry records join the action log at its final path.
    writeFile(drive("Program Files/Kavo E2E/install.log"), "");
    // No log is passed, so the records are looked for in the product's install.log, which was just
    // written empty and thus holds only this run's.
    EXPECT_EQ(engine.RunActions(nullptr, "AdditionalInstall"), 0) << engine.engineLog.text();
    EXPECT_EQ(e2eRecordKinds(readFile(drive("Program Files/Kavo E2E/install.log"))),
              (std::vector<std::string>{"REGKEY\t2", "REGVAL\tHKEY_LOCAL_MACHINE", "REGVAL\tHKEY_LOCAL_MACHINE"}));
    // This has to come before the run with FAIL set, which puts an ERROR in the same engine log.
    EXPECT_EQ(engine.engineLog.text().find("ERROR"), std::string::npos) << engine.engineLog.text();

    // The same action list that returned 0 above must now return 1 and log its error.
    ASSERT_EQ(engine.SetVariable("FAIL", "1"), 0);
    EXPECT_EQ(engine.RunActions(nullptr, "AdditionalInstall"), 1);
    EXPECT_NE(engine.engineLog.text().find("ERROR: Destination directory does NOT exist"), std::string::npos)
        << engine.engineLog.text();
}

}  // namespace
}  // namespace e2e_product_description_test
