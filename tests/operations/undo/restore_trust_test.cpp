#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/file_operations.h"
#include "operations/undo/backup_file.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"
#include "tests/support/test_wini.h"

// A backup file and the folders an uninstall or a revert works in are only
// trusted as far as the action log vouches for them: a record the log does
// not name writes nothing, and a link that others planted leads nowhere.

namespace restore_trust_test {
namespace {

namespace fs = std::filesystem;

const char* const kTrustedProduct = R"(<?xml version='1.0'?><OrvikGroupInstallation>
<ProductDesc><Fullname>Kavo Trust</Fullname></ProductDesc>
<DefValues><Value Name='INSTALLDIR' DataType='value'>C:\Kavo\App</Value></DefValues>
<UninstallWildcards><Files Dest='[INSTALLDIR]\sub'>*.log</Files></UninstallWildcards>
<Dialogs><Welcome/><Finish Special='Finish'/></Dialogs>
</OrvikGroupInstallation>)";

// The file and folder entries below a folder, with the files' bytes; a link
// is listed as one and not followed.
std::map<std::string, std::string> EntriesBelow(const std::string& folder) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string relative = fs::relative(entry.path(), folder).string();
        if (entry.is_symlink()) {
            entries[relative] = "<link to " + fs::read_symlink(entry.path()).string() + ">";
        } else {
            entries[relative] = entry.is_directory() ? "<folder>" : readFile(entry.path().string());
        }
    }
    return entries;
}

std::string ErrorsOf(TestWini& engine) {
    std::string texts;
    for (int i = 0; i < engine.GetErrorList()->GetCount(); ++i)
        texts += std::string(engine.GetErrorList()->At(i)) + "\n";
    return texts;
}

// An installation in C:\Kavo\App, its action log and backup file in C:\Kavo,
// and a folder of the user's outside the platform root.
class RestoreTrust : public TempPlatformRoot {
protected:
    void SetUp() override {
        TempPlatformRoot::SetUp();
        ASSERT_EQ(CreateDirectories("C:\\Kavo\\App\\sub\\", nullptr), 0);
        ASSERT_EQ(wini.Load(kTrustedProduct), 0) << wini.engineLog.text();
        wini.SetPollSleep([](int) {});
        fs::create_directories(user("sub"));
    }

    std::string user(const std::string& relative) const { return work() + "/user/" + relative; }

    // A backup whose records each hold "saved" and expect the file at their
    // path to hold `expected`.
    void writeBackup(const std::vector<std::string>& paths, const std::string& expected) {
        std::string bytes("Orvik Software installer backup file.\n", BackupFile::kHeaderSize);
        const auto put = [&](uint64_t value, int count) {
            for (int i = 0; i < count; ++i) bytes += static_cast<char>(value >> (8 * i));
        };
        for (const std::string& path : paths) {
            put(path.size() + 1, 2);
            bytes += path + '\0';
            put(5, 8);
            put(ContentChecksum(expected.data(), expected.size()), 4);
            bytes += "saved";
        }
        put(1, 2);
        bytes += '\0';
        writeFile(onDriveC("C:\\Kavo\\install.bak"), bytes);
    }

    int uninstall(const std::vector<std::string>& records) {
        std::string text =
            "C:\\Kavo\\App\\uninstall.xml\r\nC:\\Kavo\\install.bak\r\nNUMVARS\t1\r\n"
            "VAR\tINSTALLDIR\tC:\\Kavo\\App\r\n";
        for (const std::string& record : records) text += record + "\r\n";
        writeFile(onDriveC("C:\\Kavo\\install.log"), text);
        EXPECT_EQ(wini.OpenPayload("C:\\Kavo\\install.log", 0, kRunUninstall), 0);
        return wini.Uninstall(&ui, nullptr);
    }

    TestWini wini;
    ScriptedUI ui;
};

// A record of a backup file that names a path the log does not record as
// overwritten, whatever it names.
struct HostileRecord {
    const char* what;
    std::string path;       // as the record spells it
    std::string linuxPath;  // where it would land
    bool logged;            // the log names it in a FILE OVER record too
};

TEST_F(RestoreTrust, ABackupRecordTheLogDoesNotVouchForWritesNothing) {
    ASSERT_EQ(CreateDirectories("C:\\Kavo\\Other\\", nullptr), 0);
    ASSERT_EQ(::chdir(work().c_str()), 0);
    const std::vector<HostileRecord> records = {
        {"outside the installation", "C:\\Kavo\\Other\\user.txt", onDriveC("C:\\Kavo\\Other\\user.txt"), false},
        {"outside the drives", work() + "/user/drive-less.txt", user("drive-less.txt"), false},
        {"relative", "user/relative.txt", user("relative.txt"), true},
        {"climbing", "C:\\Kavo\\App\\..\\Other\\up.txt", onDriveC("C:\\Kavo\\Other\\up.txt"), true},
        {"not in the log", "C:\\Kavo\\App\\unlogged.txt", onDriveC("C:\\Kavo\\App\\unlogged.txt"), false},
    };
    // Each hostile record's checksum matches the user's file at its place.
    std::vector<std::string> paths = {"C:\\Kavo\\App\\over.txt"};
    std::vector<std::string> log = {"FILE\tOVER\tC:\\Kavo\\App\\over.txt", "FILE\tCREATE\tC:\\Kavo\\App\\made.txt"};
    for (const HostileRecord& record : records) {
        writeFile(record.linuxPath, "mine");
        paths.push_back(record.path);
        if (record.logged) log.push_back("FILE\tOVER\t" + record.path);
    }
    writeFile(onDriveC("C:\\Kavo\\App\\over.txt"), "mine");
    writeFile(onDriveC("C:\\Kavo\\App\\made.txt"), "made");
    writeBackup(paths, "mine");

    EXPECT_EQ(uninstall(log), -1);
    EXPECT_EQ(readFile(onDriveC("C:\\Kavo\\App\\over.txt")), "saved");
    EXPECT_FALSE(fs::exists(onDriveC("C:\\Kavo\\App\\made.txt")));
    const std::string errors = ErrorsOf(wini);
    for (const HostileRecord& record : records) {
        SCOPED_TRACE(record.what);
        EXPECT_EQ(readFile(record.linuxPath), "mine");
        EXPECT_NE(errors.find("FAILED to restore " + record.path +
                              ": the action log records no overwritten file of that name\n"),
                  std::string::npos)
            << errors;
    }
    EXPECT_EQ(ui.callsTo("SetStatusText").back(), "SetStatusText \"There were errors during the uninstall.\"");
}

// Where a link is planted, and the errors that name what stayed.
struct PlantedLink {
    const char* where;
    std::function<void()> plant;
    std::vector<std::string> errors;
};

// What the uninstall undoes in C:\Kavo\App\sub: an overwritten file, a
// created one, the folder and, by the description's wildcard, the logs.
TEST_F(RestoreTrust, NoRestoreOrDeletionFollowsAPlantedLink) {
    const std::string sub = onDriveC("C:\\Kavo\\App\\sub");
    const std::vector<PlantedLink> cases = {
        {"at each file",
         [this] {
             for (const char* name : {"over.txt", "made.txt", "x.log"})
                 fs::create_symlink(user(std::string("sub/") + name),
                                    onDriveC(std::string("C:\\Kavo\\App\\sub\\") + name));
         },
         // The links are the user's: the one in the overwritten file's place
         // stays, and so does the folder.
         {"FAILED to remove C:\\Kavo\\App\\sub: it holds files the installation did not make\n"}},
        {"at a folder on the way",
         [this] {
             fs::remove(onDriveC("C:\\Kavo\\App\\sub"));
             fs::create_directory_symlink(user("sub"), onDriveC("C:\\Kavo\\App\\sub"));
         },
         {"FAILED to restore C:\\Kavo\\App\\sub\\over.txt: a folder on its way is a symbolic link\n",
          "FAILED to delete C:\\Kavo\\App\\sub\\made.txt: a folder on its way is a symbolic link\n"}},
        {"at the install folder",
         [this] {
             fs::remove_all(onDriveC("C:\\Kavo\\App"));
             fs::create_directory_symlink(user(""), onDriveC("C:\\Kavo\\App"));
         },
         {"FAILED to restore C:\\Kavo\\App\\sub\\over.txt: a folder on its way is a symbolic link\n",
          "FAILED to delete C:\\Kavo\\App\\sub\\made.txt: a folder on its way is a symbolic link\n"}},
    };
    for (const PlantedLink& entry : cases) {
        SCOPED_TRACE(entry.where);
        TestWini engine;
        ScriptedUI journal;
        ASSERT_EQ(engine.Load(kTrustedProduct), 0);
        fs::remove_all(onDriveC("C:\\Kavo\\App"));
        ASSERT_EQ(CreateDirectories("C:\\Kavo\\App\\sub\\", nullptr), 0);
        fs::remove_all(user(""));
        fs::create_directories(user("sub"));
        // The user's files hold what the installation left, so that only the
        // link stands between them and the uninstall.
        writeFile(user("sub/over.txt"), "installed");
        writeFile(user("sub/made.txt"), "made");
        writeFile(user("sub/x.log"), "log");
        writeBackup({"C:\\Kavo\\App\\sub\\over.txt"}, "installed");
        entry.plant();
        const auto before = EntriesBelow(user(""));

        writeFile(onDriveC("C:\\Kavo\\install.log"),
                  "C:\\Kavo\\App\\uninstall.xml\r\nC:\\Kavo\\install.bak\r\n"
                  "NUMVARS\t1\r\nVAR\tINSTALLDIR\tC:\\Kavo\\App\r\n"
                  "DIR\t1\tC:\\Kavo\\App\\\r\nDIR\t1\tC:\\Kavo\\App\\sub\\\r\n"
                  "FILE\tOVER\tC:\\Kavo\\App\\sub\\over.txt\r\nFILE\tCREATE\tC:\\Kavo\\App\\sub\\made.txt\r\n");
        ASSERT_EQ(engine.OpenPayload("C:\\Kavo\\install.log", 0, kRunUninstall), 0);
        EXPECT_EQ(engine.Uninstall(&journal, nullptr), -1);

        EXPECT_EQ(EntriesBelow(user("")), before);
        const std::string errors = ErrorsOf(engine);
        for (const std::string& error : entry.errors) EXPECT_NE(errors.find(error), std::string::npos) << errors;
        engine.Cleanup();
    }
}

// The revert of an earlier installation's removal, whose backup set lists
// the files that installation's log recorded.
class RevertingTrust : public TestWini {
public:
    void foundEarlierInstallation() { earlier_.previousFound = 1; }
};

TEST_F(RestoreTrust, ARevertWritesOnlyTheEarlierInstallationsFilesAndPassesNoLink) {
    ASSERT_EQ(CreateDirectories("C:\\Kavo\\Old\\", nullptr), 0);
    writeFile(onDriveC("C:\\Kavo\\Old\\data.txt"), "old data");
    writeFile(onDriveC("C:\\Kavo\\user.txt"), "old data");
    writeFile(onDriveC("C:\\Kavo\\Old\\linked.txt"), "old data");
    BackupFile backup;
    ASSERT_EQ(backup.openForWrite("C:\\Kavo\\old.files"), 0);
    for (const char* path : {"C:\\Kavo\\Old\\data.txt", "C:\\Kavo\\user.txt", "C:\\Kavo\\Old\\linked.txt"})
        ASSERT_FALSE(backup.addFile(path, 4096, 0, false).isSet()) << path;
    ASSERT_EQ(backup.close(), 0);
    fs::remove_all(onDriveC("C:\\Kavo\\Old"));
    // The backup also holds a file the earlier installation's log does not
    // name, gone now. A folder the dirs file lists is a link to the user's,
    // as is the place of a listed file, whose target holds the saved bytes.
    fs::remove(onDriveC("C:\\Kavo\\user.txt"));
    writeFile(user("linked.txt"), "old data");
    ASSERT_EQ(CreateDirectories("C:\\Kavo\\Old\\", nullptr), 0);
    fs::create_symlink(user("linked.txt"), onDriveC("C:\\Kavo\\Old\\linked.txt"));
    fs::create_directory_symlink(user("sub"), onDriveC("C:\\Kavo\\Linked"));
    writeFile(onDriveC("C:\\Kavo\\old.dirs"),
              "C:\\Kavo\\Old\\\r\nC:\\Kavo\\Linked\\deeper\\\r\nFILE\tC:\\Kavo\\Old\\data.txt\r\n"
              "FILE\tC:\\Kavo\\Old\\linked.txt\r\n");
    const auto before = EntriesBelow(user(""));

    RevertingTrust engine;
    ASSERT_EQ(engine.Load(kTrustedProduct), 0);
    engine.foundEarlierInstallation();
    engine.backupSets().append(
        PTriple<CharString, CharString, CharString>("Kavo Old", "C:\\Kavo\\old.files", "C:\\Kavo\\old.dirs"));
    EXPECT_EQ(engine.RevertUninstallation(&ui), 1);
    EXPECT_EQ(readFile(onDriveC("C:\\Kavo\\Old\\data.txt")), "old data");
    EXPECT_FALSE(fs::exists(onDriveC("C:\\Kavo\\user.txt")));
    EXPECT_TRUE(fs::is_symlink(onDriveC("C:\\Kavo\\Old\\linked.txt")));
    EXPECT_EQ(EntriesBelow(user("")), before);
    EXPECT_EQ(ErrorsOf(engine),
              "FAILED to restore the folder C:\\Kavo\\Linked\\deeper\\: a symbolic link or a file stands in place of "
              "a level\n"
              "FAILED to restore C:\\Kavo\\user.txt: the earlier installation's action log records no file of that "
              "name\n");
}

}  // namespace
}  // namespace restore_trust_test
