#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/errors.h"
#include "operations/undo/backup_file.h"
#include "operations/payload/cabinet.h"
#include "operations/payload/cabinet_writer.h"
#include "operations/windows/uninstall_entry.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/firewall.h"
#include "platform/platform.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/shell_links.h"
#include "platform/utf16.h"
#include "platform/system_call.h"
#include "tests/support/passing_file.h"
#include "tests/support/passing_files.h"
#include "tests/support/passing_folder.h"
#include "tests/support/run_program.h"
#include "tests/support/running_program.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/spoiled_cabinet.h"
#include "tests/support/suite_labels.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"
#include "tests/support/test_wini.h"

namespace install_run_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRunFolder = "C:\\Kavo";

// A description installing the file sets into [INSTALLDIR] (C:\Kavo), with
// its action log and backup file there unless logFile says otherwise.
std::string describeInstallRun(const std::string& fileSets, const std::string& more = "",
                               const std::string& logFile = "[INSTALLDIR]\\install.log") {
    return "<?xml version='1.0'?><OrvikGroupInstallation>"
           "<ProductDesc><Fullname>Kavo Run</Fullname></ProductDesc>"
           "<Installation><Uninstall><InstallLogFile>" +
           logFile +
           "</InstallLogFile><InstallBackupFile>[INSTALLDIR]\\install.bak</InstallBackupFile>"
           "<UninstallXmlFile>[INSTALLDIR]\\uninstall.xml</UninstallXmlFile></Uninstall></Installation>"
           "<InstallerControlVariables><InstallError>INSTALL_ERROR</InstallError></InstallerControlVariables>"
           "<DefValues><Value Name='INSTALLDIR' DataType='value'>C:\\Kavo</Value>"
           "<Value Name='GREETING' DataType='value'>hello</Value>"
           "<Value Name='INSTALL_ERROR' DataType='value'>0</Value></DefValues>"
           "<Dialogs><Welcome/><Finish Special='Finish'/></Dialogs>" +
           fileSets + more + "</OrvikGroupInstallation>";
}

// One record of a backup file.
struct SavedFile {
    std::string path;
    uint32_t checksum = 0;
    std::string contents;
};

uint64_t littleEndian(const std::string& bytes, size_t at, int count) {
    uint64_t value = 0;
    for (int i = 0; i < count; ++i) value |= static_cast<uint64_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
    return value;
}

std::vector<SavedFile> savedFiles(const std::string& backupPath) {
    const std::string bytes = readFile(backupPath);
    std::vector<SavedFile> saved;
    size_t at = BackupFile::kHeaderSize;
    while (at + 2 <= bytes.size()) {
        const size_t nameLength = littleEndian(bytes, at, 2);
        at += 2;
        if (nameLength <= 1) break;
        SavedFile file;
        file.path = bytes.substr(at, nameLength - 1);
        at += nameLength;
        const size_t size = littleEndian(bytes, at, 8);
        file.checksum = static_cast<uint32_t>(littleEndian(bytes, at + 8, 4));
        file.contents = bytes.substr(at + 12, size);
        at += 12 + size;
        saved.push_back(file);
    }
    return saved;
}

// The records of an action log after its two head lines and its variables,
// with the time of each MTIME record given as "*".
std::vector<std::string> logRecords(const std::string& log) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < log.size();) {
        const size_t end = log.find("\r\n", at);
        lines.push_back(log.substr(at, end - at));
        if (lines.back().rfind("MTIME\t", 0) == 0)
            lines.back() = lines.back().substr(0, lines.back().rfind('\t') + 1) + "*";
        at = end == std::string::npos ? log.size() : end + 2;
    }
    size_t first = 2;
    if (lines.size() > first && lines[first].rfind("NUMVARS\t", 0) == 0)
        first += 1 + static_cast<size_t>(std::stoi(lines[first].substr(8)));
    return std::vector<std::string>(lines.begin() + static_cast<long>(std::min(first, lines.size())), lines.end());
}

class InstallRun : public TempPlatformRoot {
protected:
    void load(const std::string& fileSets, const std::string& more = "",
              const std::string& logFile = "[INSTALLDIR]\\install.log") {
        ASSERT_EQ(wini.Load(describeInstallRun(fileSets, more, logFile)), 0) << wini.engineLog.text();
    }

    std::string drive(const std::string& name) const { return root() + "/drives/c/" + name; }
    // The file a path on drive C names.
    std::string onDrive(std::string path) const {
        std::replace(path.begin(), path.end(), '\\', '/');
        return drive(path.substr(3));
    }
    std::string installed(const std::string& name) const { return drive("Kavo/" + name); }
    std::string installLog() const { return readFile(installed("install.log")); }
    std::vector<std::string> details() const { return ui.callsTo("AddDetailLine"); }
    std::vector<std::string> errors() const {
        std::vector<std::string> texts;
        for (int i = 0; i < wini.GetErrorList()->GetCount(); ++i) texts.push_back(wini.GetErrorList()->At(i));
        return texts;
    }
    std::vector<std::string> temporaryFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(drive("Temp")))
            if (entry.path().extension() == ".TMP") names.push_back(entry.path().filename().string());
        return names;
    }
    std::string variable(const char* name) {
        char value[1560] = {};
        wini.GetVariable(name, value, sizeof value);
        return value;
    }

    TestWini wini;
    ScriptedUI ui;
};
// Small files in folders the run makes go to writer threads.
KAVO_SUITE_LABEL(InstallRun, threads);

TEST_F(InstallRun, TheActionLogHoldsEveryRecordInOrderAndBothFilesArePutInPlace) {
    wini.payload.files = {{"a.txt", "alpha"}, {"b.txt", "beta"}, {"c.txt", "gamma"}};
    load(
        "<FileSet Name='One'><FN Dest='[INSTALLDIR]'>a.txt</FN><FN Dest='[INSTALLDIR]\\sub\\deep'>b.txt</FN></FileSet>"
        "<FileSet Name='Two' Condition='0'><FN Dest='[INSTALLDIR]'>c.txt</FN></FileSet>"
        "<FileSet Name='Three'><FN Dest='[INSTALLDIR]' Condition='0'>c.txt</FN><FN Dest=''>c.txt</FN></FileSet>"
        "<Environment><Replace VarName='KAVO_RUN'>[INSTALLDIR]</Replace></Environment>"
        "<AdditionalInstall><Registry><AddKey Place='HKEY_LOCAL_MACHINE' Path='SOFTWARE\\Kavo Run'/></Registry>"
        "</AdditionalInstall>");
    EXPECT_EQ(wini.Install(&ui), 0) << wini.engineLog.text();

    const std::string log = installLog();
    EXPECT_EQ(log.rfind("C:\\Kavo\\uninstall.xml\r\nC:\\Kavo\\install.bak\r\nNUMVARS\t", 0), 0u) << log;
    EXPECT_NE(log.find("\r\nVAR\tINSTALLDIR\tC:\\Kavo\r\n"), std::string::npos) << log;
    // Within a file set the entries come in reverse document order.
    EXPECT_EQ(logRecords(log),
              (std::vector<std::string>{"DIR\t3\tC:\\Kavo\\sub\\deep\\", "FILE\tCREATE\tC:\\Kavo\\sub\\deep\\b.txt",
                                        "FILE\tCREATE\tC:\\Kavo\\a.txt", "ENV\tCREATE\tKAVO_RUN",
                                        "REGKEY\t1\tHKEY_LOCAL_MACHINE\tSOFTWARE\\Kavo Run"}));
    EXPECT_EQ(readFile(installed("a.txt")), "alpha");
    EXPECT_EQ(readFile(installed("sub/deep/b.txt")), "beta");
    EXPECT_FALSE(fs::exists(installed("c.txt")));
    EXPECT_TRUE(savedFiles(installed("install.bak")).empty());
    EXPECT_EQ(readFile(installed("install.bak")).size(), BackupFile::kHeaderSize + 3u);
    EXPECT_TRUE(temporaryFiles().empty());
    EXPECT_TRUE(wini.KeptActionLog().empty());

    const std::vector<std::string> statuses = ui.callsTo("SetStatusText");
    EXPECT_EQ(statuses,
              (std::vector<std::string>{
                  "SetStatusText \"C:\\Kavo\\sub\\deep\\b.txt\"", "SetStatusText \"C:\\Kavo\\a.txt\"",
                  "SetStatusText \"Updating environment variables\"", "SetStatusText \"Updating .ini files\"",
                  "SetStatusText \"Modifying files\"", "SetStatusText \"Creating shortcuts\"",
                  "SetStatusText \"Updating Firewall\"", "SetStatusText \"Running additional installations\""}));
    // 5 entries: b.txt is the first (index 0), a.txt the second.
    EXPECT_EQ(ui.callsTo("SetProgress"),
              (std::vector<std::string>{"SetProgress 0", "SetProgress 20", "SetProgress 100"}));
    EXPECT_EQ(ui.callsTo("BeginProgressPhase").size(), 1u);
    EXPECT_EQ(ui.callsTo("EndProgressPhase").size(), 1u);
    EXPECT_EQ(details().front(), "AddDetailLine \"Create C:\\Kavo\\sub\\deep\\b.txt\" 1");
    EXPECT_EQ(details()[1], "AddDetailLine \"Create C:\\Kavo\\a.txt\" 0");
    EXPECT_EQ(variable("INSTALL_ERROR"), "0");
}

// Payload files inflated ahead from the description alone, before the run
// knows which entries its conditions leave out: each file gets its own bytes,
// and a left-out one none.
TEST_F(InstallRun, FilesInflatedBeforeTheRunReachTheirOwnPaths) {
    const struct {
        const char* label;
        const char* condition;  // of b.txt's entry
        bool bWritten;
    } cases[] = {
        {"every entry chosen", "1", true},
        {"an entry left out", "0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(drive("Kavo"));
        TestWini engine;
        engine.payload.files = {{"a.txt", "alpha"}, {"b.txt", "beta"}, {"c.txt", "gamma"}};
        ASSERT_EQ(engine.Load(describeInstallRun(std::string("<FileSet Name='One'><FN Dest='[INSTALLDIR]'>a.txt</FN>"
                                                             "<FN Dest='[INSTALLDIR]' Condition='") +
                                                 c.condition +
                                                 "'>b.txt</FN><FN Dest='[INSTALLDIR]\\sub'>c.txt</FN></FileSet>")),
                  0)
            << engine.engineLog.text();
        engine.StartReadAhead();
        EXPECT_EQ(engine.Install(&ui), 0) << engine.engineLog.text();
        EXPECT_EQ(readFile(installed("a.txt")), "alpha");
        EXPECT_EQ(fs::exists(installed("b.txt")), c.bWritten);
        if (c.bWritten) {
            EXPECT_EQ(readFile(installed("b.txt")), "beta");
        }
        EXPECT_EQ(readFile(installed("sub/c.txt")), "gamma");
    }
}

// One file entry installed over what a test puts at its path.
struct FileCase {
    const char* label;
    const char* attributes;                  // of the FN element
    std::string payload;                     // the payload's bytes; "-" for none
    std::optional<std::string> existing;     // the file there before the run
    int result;                              // of Install
    std::vector<std::string> records;        // after the variables
    std::vector<std::string> detailLines;    // texts of the entry's detail lines
    std::optional<std::string> installedAs;  // the file afterwards; none: missing
    bool backedUp;                           // the old bytes are in the backup file
};

TEST_F(InstallRun, EachFileEntryIsRecordedBackedUpAndWrittenAsItsCaseAsks) {
    const std::string path = "C:\\Kavo\\f.txt";
    const std::string small = "[GREETING] world";
    const std::string large(8192, 'x');
    // Under 8192 bytes before expansion, far more after it.
    const std::string growing = std::string(8000, 'y') + std::string(100, ' ').replace(0, 10, "[INSTALLDIR]");
    std::string grown = std::string(8000, 'y') + "C:\\Kavo" + std::string(90, ' ');
    const FileCase cases[] = {
        // With the MD5 of its bytes (md5sum's of "new").
        {"new file with BackupExisting (recorded CREATE)",
         "BackupExisting=''",
         "new",
         std::nullopt,
         0,
         {"MD5\t" + path + "\t22af645d1859cb5ca6da0c484f1f37ea", "FILE\tCREATE\t" + path},
         {"Create " + path},
         "new",
         false},
        {"differing file with BackupExisting",
         "BackupExisting=''",
         "new",
         "old",
         0,
         {"MTIME\t" + path + "\t*", "FILE\tOVER\t" + path},
         {"Back up " + path, "Overwrite " + path},
         "new",
         true},
        // Its bytes are kept for a revert, apart from the backup file.
        {"differing file without BackupExisting",
         "",
         "new",
         "old",
         0,
         {"MTIME\t" + path + "\t*", "FILE\tCREATE\t" + path},
         {"Overwrite " + path},
         "new",
         false},
        // Not written, and not taken over: its bytes are saved, so that the
        // uninstall leaves them, whatever the entry's flag.
        {"identical file with BackupExisting",
         "BackupExisting=''",
         "same",
         "same",
         0,
         {"MTIME\t" + path + "\t*", "FILE\tOVER\t" + path},
         {"Back up " + path, "Create " + path},
         "same",
         true},
        {"identical file without BackupExisting",
         "",
         "same",
         "same",
         0,
         {"MTIME\t" + path + "\t*", "FILE\tOVER\t" + path},
         {"Back up " + path, "Create " + path},
         "same",
         true},
        {"text expanded",
         "ExpandVarsInFile=''",
         small,
         std::nullopt,
         0,
         {"FILE\tCREATE\t" + path},
         {"Create " + path},
         "hello world",
         false},
        {"text of 8192 bytes written as it is",
         "ExpandVarsInFile=''",
         large + "[GREETING]",
         std::nullopt,
         0,
         {"FILE\tCREATE\t" + path},
         {"Create " + path},
         large + "[GREETING]",
         false},
        {"expansion longer than 8192 bytes kept whole",
         "ExpandVarsInFile=''",
         growing,
         std::nullopt,
         0,
         {"FILE\tCREATE\t" + path},
         {"Create " + path},
         grown,
         false},
        {"missing from the payload", "", "-", std::nullopt, -1, {}, {}, std::nullopt, false},
        {"missing from the payload, OkIfMissing", "OkIfMissing=''", "-", std::nullopt, 0, {}, {}, std::nullopt, false},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.label);
        TestWini engine;
        ScriptedUI journal;
        if (c.payload != "-") engine.payload.files["f.txt"] = c.payload;
        fs::remove_all(drive("Kavo"));
        fs::create_directories(drive("Kavo"));
        if (c.existing) writeFile(installed("f.txt"), *c.existing);
        ASSERT_EQ(engine.Load(describeInstallRun("<FileSet Name='S'><FN Dest='[INSTALLDIR]' " +
                                                 std::string(c.attributes) + ">f.txt</FN></FileSet>")),
                  0);
        EXPECT_EQ(engine.Install(&journal), c.result) << engine.engineLog.text();
        EXPECT_EQ(logRecords(installLog()), c.records);
        std::vector<std::string> lines;
        for (const std::string& line : journal.callsTo("AddDetailLine")) {
            const size_t open = line.find('"');
            if (open != std::string::npos && line.find("Encountered errors") == std::string::npos &&
                line.find(" not in payload") == std::string::npos)
                lines.push_back(line.substr(open + 1, line.rfind('"') - open - 1));
        }
        EXPECT_EQ(lines, c.detailLines);
        if (c.installedAs) {
            EXPECT_EQ(readFile(installed("f.txt")), *c.installedAs);
        } else {
            EXPECT_FALSE(fs::exists(installed("f.txt")));
        }
        const std::vector<SavedFile> saved = savedFiles(installed("install.bak"));
        ASSERT_EQ(saved.size(), c.backedUp ? 1u : 0u);
        if (c.backedUp) {
            EXPECT_EQ(saved[0].path, path);
            EXPECT_EQ(saved[0].contents, *c.existing);
            EXPECT_EQ(saved[0].checksum, FileChecksum(path.c_str()));
        }
        if (c.payload == "-" && c.result != 0) {
            const std::string failure = "FAILED to Create " + path + ": not in payload";
            EXPECT_TRUE(engine.engineLog.contains(failure));
            EXPECT_EQ(engine.GetErrorList()->At(0), failure);
            EXPECT_TRUE(engine.engineLog.contains("WARNING: An error ocurred during installation"));
        }
    }
}

TEST_F(InstallRun, TheBackupOfAnExpandedFileCarriesTheChecksumOfTheWrittenBytes) {
    fs::create_directories(drive("Kavo"));
    writeFile(installed("f.txt"), "old");
    wini.payload.files["f.txt"] = "[GREETING] [INSTALLDIR]";
    load("<FileSet Name='S'><FN Dest='[INSTALLDIR]' ExpandVarsInFile='' BackupExisting=''>f.txt</FN></FileSet>");
    EXPECT_EQ(wini.Install(&ui), 0);
    EXPECT_EQ(readFile(installed("f.txt")), "hello C:\\Kavo");
    const std::vector<SavedFile> saved = savedFiles(installed("install.bak"));
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].contents, "old");
    EXPECT_EQ(saved[0].checksum, FileChecksum("C:\\Kavo\\f.txt"));
}

TEST_F(InstallRun, AnIdenticalFileIsNotRewrittenAndAGiantOneCountsAsDifferent) {
    fs::create_directories(drive("Kavo"));
    writeFile(installed("same.txt"), "same");
    const auto old = fs::last_write_time(installed("same.txt")) - std::chrono::hours(24);
    fs::last_write_time(installed("same.txt"), old);
    { std::ofstream giant(installed("giant.bin"), std::ios::binary); }
    fs::resize_file(installed("giant.bin"), 1073741824);
    wini.payload.files = {{"same.txt", "same"}, {"giant.bin", "small now"}};
    load("<FileSet Name='S'><FN Dest='[INSTALLDIR]'>same.txt</FN><FN Dest='[INSTALLDIR]'>giant.bin</FN></FileSet>");
    EXPECT_EQ(wini.Install(&ui), 0);
    EXPECT_EQ(fs::last_write_time(installed("same.txt")), old);
    EXPECT_EQ(readFile(installed("giant.bin")), "small now");
    EXPECT_EQ(details()[0], "AddDetailLine \"Overwrite C:\\Kavo\\giant.bin\" 1");
    EXPECT_EQ(details()[1], "AddDetailLine \"Back up C:\\Kavo\\same.txt\" 0");
    EXPECT_EQ(details()[2], "AddDetailLine \"Create C:\\Kavo\\same.txt\" 0");
}

// Registers an earlier installation of the product whose action log lies at
// logPath.
void registerEarlierInstallation(const std::string& logPath) {
    plat::Registry& registry = plat::current().registry();
    plat::RegistryKey key;
    int disposition = 0;
    ASSERT_EQ(registry.createKey(plat::rootKey(plat::RegistryRoot::localMachine),
                                 "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kavo Run", plat::kKeyWrite,
                                 key, disposition),
              0);
    const std::string command = "\"C:\\Kavo\\installer.exe\" -uninstall=\"" + logPath + "\" -uninstallApp=\"Kavo Run\"";
    std::u16string wide;
    ASSERT_TRUE(plat::utf8ToUtf16(command, wide));
    ASSERT_EQ(registry.setValue(key, "UninstallString", plat::kRegSz, wide.c_str(),
                                static_cast<uint32_t>((wide.size() + 1) * sizeof(char16_t))),
              0);
}

// The earlier installation's records of what the run finds in place carry
// over, so that the uninstall still removes the product whole.
TEST_F(InstallRun, AnIdenticalFileIsTakenOverOnlyFromTheProductsEarlierInstallation) {
    const std::string created = "FILE\tCREATE\tC:\\Kavo\\f.txt";
    const std::string overwritten = "FILE\tOVER\tC:\\Kavo\\f.txt";
    const std::string savedTime = "MTIME\tC:\\Kavo\\f.txt\t*";
    const struct {
        const char* label;
        std::optional<std::string> earlierRecords;  // none: no earlier installation
        std::vector<std::string> records;
        bool backedUp;
    } cases[] = {
        {"no earlier installation", std::nullopt, {savedTime, overwritten}, true},
        {"created by the earlier installation with its folder",
         "DIR\t2\tC:\\Kavo\\\r\nFILE\tCREATE\tC:\\Kavo\\f.txt\r\nDIR\t1\tC:\\Other\\\r\n",
         {"DIR\t2\tC:\\Kavo\\", created},
         false},
        {"created by it under another spelling", "FILE\tCREATE\tc:/Kavo//f.txt\r\n", {created}, false},
        {"overwritten by the earlier installation", "FILE\tOVER\tC:\\Kavo\\f.txt\r\n", {savedTime, overwritten}, true},
        {"the earlier installation made another file",
         "FILE\tCREATE\tC:\\Kavo\\g.txt\r\n",
         {savedTime, overwritten},
         true},
        {"a record naming a path with \"..\"",
         "FILE\tCREATE\tC:\\Other\\..\\Kavo\\f.txt\r\n",
         {savedTime, overwritten},
         true},
    };
    fs::create_directories(drive("Other"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TestWini engine;
        fs::remove_all(drive("Kavo"));
        fs::create_directories(drive("Kavo"));
        if (c.earlierRecords) {
            registerEarlierInstallation("C:\\Kavo\\install.log");
            writeFile(installed("install.log"),
                      "C:\\Kavo\\uninstall.xml\r\nC:\\Kavo\\install.bak\r\n"
                      "NUMVARS\t1\r\nVAR\tINSTALLDIR\tC:\\Kavo\r\n" +
                          *c.earlierRecords);
        }
        writeFile(installed("f.txt"), "same");
        engine.payload.files["f.txt"] = "same";
        ASSERT_EQ(engine.Load(describeInstallRun("<FileSet Name='S'><FN Dest='[INSTALLDIR]'>f.txt</FN></FileSet>")), 0);
        EXPECT_EQ(engine.Install(nullptr), 0) << engine.engineLog.text();
        EXPECT_EQ(logRecords(installLog()), c.records);
        const std::vector<SavedFile> saved = savedFiles(installed("install.bak"));
        ASSERT_EQ(saved.size(), c.backedUp ? 1u : 0u);
        if (c.backedUp) {
            EXPECT_EQ(saved[0].contents, "same");
        }
        EXPECT_EQ(readFile(installed("f.txt")), "same");
        UnregisterApplication("Kavo Run");
    }
}

// Nothing could bring the file back, and nothing needs to: the uninstall
// leaves a file it has no record of.
TEST_F(InstallRun, WithoutABackupFileAnIdenticalFileGetsNoRecordAndTheRunSucceeds) {
    fs::create_directories(drive("Kavo"));
    writeFile(installed("f.txt"), "same");
    wini.payload.files["f.txt"] = "same";
    std::string description = describeInstallRun("<FileSet Name='S'><FN Dest='[INSTALLDIR]'>f.txt</FN></FileSet>");
    const std::string backupElement = "<InstallBackupFile>[INSTALLDIR]\\install.bak</InstallBackupFile>";
    description.erase(description.find(backupElement), backupElement.size());
    ASSERT_EQ(wini.Load(description), 0);
    EXPECT_EQ(wini.Install(&ui), 0) << wini.engineLog.text();
    EXPECT_EQ(logRecords(installLog()), std::vector<std::string>{});
    EXPECT_EQ(readFile(installed("f.txt")), "same");
    EXPECT_TRUE(wini.KeptBackupFile().empty());
    EXPECT_TRUE(temporaryFiles().empty());
}

// A registry value of the machine below HKEY_LOCAL_MACHINE.
struct MachineValue {
    uint32_t type = 0;
    std::string data;
    bool operator==(const MachineValue& other) const { return type == other.type && data == other.data; }
};

std::optional<MachineValue> machineValue(const char* keyPath, const char* name) {
    plat::Registry& registry = plat::current().registry();
    plat::RegistryKey key;
    if (registry.openKey(plat::rootKey(plat::RegistryRoot::localMachine), keyPath, plat::kKeyRead, key) != 0)
        return std::nullopt;
    MachineValue value;
    uint32_t size = 0;
    if (registry.queryValue(key, name, value.type, nullptr, size) != 0) return std::nullopt;
    value.data.resize(size);
    if (registry.queryValue(key, name, value.type, value.data.data(), size) != 0) return std::nullopt;
    return value;
}

void putMachineValue(const char* keyPath, const char* name, const MachineValue& value) {
    plat::Registry& registry = plat::current().registry();
    plat::RegistryKey key;
    int disposition = 0;
    ASSERT_EQ(
        registry.createKey(plat::rootKey(plat::RegistryRoot::localMachine), keyPath, plat::kKeyWrite, key, disposition),
        0);
    ASSERT_EQ(registry.setValue(key, name, value.type, value.data.data(), static_cast<uint32_t>(value.data.size())), 0);
}

// A text as REG_SZ holds it: UTF-16LE with its NUL.
std::string utf16ValueBytes(const std::string& text) {
    std::u16string wide;
    EXPECT_TRUE(plat::utf8ToUtf16(text, wide));
    wide.push_back(u'\0');
    return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(char16_t));
}

std::string machineFirewallRules() {
    std::string text;
    EXPECT_EQ(plat::readFirewallStore(text), 0);
    return text;
}

const char* const kChangesOverWhatStood =
    "<Shortcuts><Add Type='File' Dest='C:\\Desktop' Target='[INSTALLDIR]\\bin\\tool.exe'>Tool.lnk</Add></Shortcuts>"
    "<Firewall><Application Target='[INSTALLDIR]\\bin\\tool.exe'>Kavo tool</Application>"
    "<Port Port='4711' Protocol='TCP'>TCP 4711</Port><Port Port='4712' Protocol='TCP'>TCP 4712</Port></Firewall>"
    "<AdditionalInstall><Registry><AddKey Place='HKEY_LOCAL_MACHINE' Path='Software\\Kavo Run'/>"
    "<AddValue Place='HKEY_LOCAL_MACHINE' Path='Software\\Kavo Run' Value='Mode'>product-mode</AddValue>"
    "<AddValue Place='HKEY_LOCAL_MACHINE' Path='Software\\Kavo Run' Value='Blob' Type='REG_BINARY'>0102</AddValue>"
    "<AddValue Place='HKEY_LOCAL_MACHINE' Path='Software\\Kavo Run' Value='List'>single</AddValue>"
    "<AddValue Place='HKEY_LOCAL_MACHINE' Path='Software\\Kavo Run' Value='New'>1</AddValue>"
    "</Registry></AdditionalInstall>";

// The machine as its user had it: a file where the product's shortcut goes,
// a firewall exception switched off and one switched on, and values under
// the product's key, of types the product never writes among them. The
// uninstall gives each back as it was and takes what the run made.
TEST_F(InstallRun, TheUninstallGivesBackWhatStoodBeforeTheRunAndTakesWhatItMade) {
    const char* const key = "Software\\Kavo Run";
    fs::create_directories(drive("Desktop"));
    const std::string userFile = "the user's own\tfile\r\n";
    writeFile(drive("Desktop/Tool.lnk"), userFile);
    plat::Firewall& firewall = plat::current().firewall();
    ASSERT_EQ(firewall.addApplication({"C:\\Kavo\\bin\\tool.exe", "User's rule", false}), 0);
    plat::FirewallPort port;
    port.port = 4711;
    port.name = "User port";
    ASSERT_EQ(firewall.addPort(port), 0);
    const std::string rulesBefore = machineFirewallRules();
    const MachineValue mode{plat::kRegSz, utf16ValueBytes("user-mode")};
    const MachineValue blob{plat::kRegBinary, std::string("\t\n\r %\0\xff", 7)};
    const MachineValue list{plat::kRegMultiSz, utf16ValueBytes("a") + utf16ValueBytes("b") + std::string(2, '\0')};
    const MachineValue own{plat::kRegSz, utf16ValueBytes("mine")};
    putMachineValue(key, "Mode", mode);
    putMachineValue(key, "Blob", blob);
    putMachineValue(key, "List", list);
    putMachineValue(key, "Own", own);

    load("", kChangesOverWhatStood);
    ASSERT_EQ(wini.Install(&ui), 0) << wini.engineLog.text();
    const std::string prior = "REGPRIOR\tHKEY_LOCAL_MACHINE\tSoftware\\Kavo%20Run\t";
    const std::string made = "REGVAL\tHKEY_LOCAL_MACHINE\tSoftware\\Kavo Run\t";
    EXPECT_EQ(logRecords(installLog()),
              (std::vector<std::string>{
                  "FILE\tOVER\tC:\\Desktop\\Tool.lnk", "FWPRIOR\tAPP\tC:\\Kavo\\bin\\tool.exe\tUser's%20rule\t0",
                  "FIREWALL\tPORT\tTCP 4712", prior + "Mode\tu%00s%00e%00r%00-%00m%00o%00d%00e%00%00%00\t1",
                  made + "Mode", prior + "Blob\t%09%0A%0D%20%25%00%FF\t3", made + "Blob",
                  prior + "List\ta%00%00%00b%00%00%00%00%00\t7", made + "List", made + "New", "DIR\t1\tC:\\Kavo\\"}));
    plat::ShellLink link;
    ASSERT_EQ(plat::current().shellLinks().loadLink(drive("Desktop/Tool.lnk").c_str(), link), 0);
    EXPECT_EQ(link.target, "C:\\Kavo\\bin\\tool.exe");
    EXPECT_EQ(machineFirewallRules(),
              "service=running\nenabled=1\napp\t1\tC:\\Kavo\\bin\\tool.exe\tKavo tool\n"
              "port\t1\t4711\t6\tUser port\nport\t1\t4712\t6\tTCP 4712\n");
    EXPECT_EQ(machineValue(key, "Mode"), (MachineValue{plat::kRegSz, utf16ValueBytes("product-mode")}));
    const MachineValue later{plat::kRegSz, utf16ValueBytes("set after the installation")};
    putMachineValue(key, "Later", later);

    TestWini remover;
    ASSERT_EQ(remover.Load(describeInstallRun("")), 0);
    ASSERT_EQ(remover.OpenPayload("C:\\Kavo\\install.log", 0, kRunUninstall), 0);
    EXPECT_EQ(remover.Uninstall(nullptr, nullptr), 0) << remover.engineLog.text();
    EXPECT_EQ(readFile(drive("Desktop/Tool.lnk")), userFile);
    EXPECT_EQ(machineFirewallRules(), rulesBefore);
    EXPECT_EQ(machineValue(key, "Mode"), mode);
    EXPECT_EQ(machineValue(key, "Blob"), blob);
    EXPECT_EQ(machineValue(key, "List"), list);
    EXPECT_EQ(machineValue(key, "Own"), own);
    EXPECT_EQ(machineValue(key, "Later"), later);
    EXPECT_EQ(machineValue(key, "New"), std::nullopt);
}

// A copy, and a file an action creates, is a change of the run like a
// payload file: recorded before it is made, the file it replaces saved with
// its time, so that the uninstall and the revert give back what stood and
// take it away.
TEST_F(InstallRun, ACopyOfTheRunIsRecordedAndUndoneLikeAPayloadFile) {
    const std::string userBytes = "the user's own\r\nbytes";
    fs::create_directories(drive("Data"));
    const std::string copies =
        "<AdditionalInstall>"
        "<CopyFile Dest='C:\\Data\\user.txt'>[INSTALLDIR]\\a.txt</CopyFile>"
        "<CopyFile Dest='[INSTALLDIR]\\copy.txt'>[INSTALLDIR]\\a.txt</CopyFile>"
        "<CreateFile Dest='C:\\Data'>made.txt</CreateFile>"
        "<CreateFile Dest='C:\\Missing' Condition='[FAIL]'>a.txt</CreateFile>"
        "</AdditionalInstall>"
        "<UninstallWildcards><Files Dest='[INSTALLDIR]'>install.*</Files></UninstallWildcards>";
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "reverted" : "uninstalled");
        writeFile(drive("Data/user.txt"), userBytes);
        writeFile(drive("Data/made.txt"), userBytes);
        // A file of two names is written where it stands, so that both
        // have its new bytes; one of one name is replaced whole.
        fs::remove(drive("Data/made link.txt"));
        ASSERT_EQ(::link(drive("Data/made.txt").c_str(), drive("Data/made link.txt").c_str()), 0);
        struct stat before = {};
        ASSERT_EQ(::stat(drive("Data/user.txt").c_str(), &before), 0);
        const struct timespec seeded[2] = {{0, UTIME_OMIT}, {1500000000, 250}};
        ASSERT_EQ(::utimensat(AT_FDCWD, drive("Data/user.txt").c_str(), seeded, 0), 0);
        TestWini engine;
        engine.payload.files["a.txt"] = "product";
        engine.payload.files["made.txt"] = "made";
        const std::string fileSet = "<FileSet Name='S'><FN Dest='[INSTALLDIR]'>a.txt</FN></FileSet>";
        ASSERT_EQ(engine.Load(describeInstallRun(fileSet, copies)), 0);
        // Below a folder of its own, from which the wildcard may delete.
        engine.SetVariable("INSTALLDIR", "C:\\Kavo\\Run");
        engine.SetVariable("FAIL", fails ? "1" : "0");
        ASSERT_EQ(engine.Install(nullptr), fails ? -1 : 0) << engine.engineLog.text();
        EXPECT_EQ(readFile(drive("Data/user.txt")), "product");
        EXPECT_EQ(readFile(installed("Run/copy.txt")), "product");
        EXPECT_EQ(logRecords(readFile(installed("Run/install.log"))),
                  (std::vector<std::string>{"DIR\t2\tC:\\Kavo\\Run\\", "FILE\tCREATE\tC:\\Kavo\\Run\\a.txt",
                                            "MTIME\tC:\\Data\\user.txt\t*", "FILE\tOVER\tC:\\Data\\user.txt",
                                            "FILE\tCREATE\tC:\\Kavo\\Run\\copy.txt", "MTIME\tC:\\Data\\made.txt\t*",
                                            "FILE\tOVER\tC:\\Data\\made.txt"}));
        EXPECT_EQ(readFile(drive("Data/made.txt")), "made");
        EXPECT_TRUE(fs::equivalent(drive("Data/made.txt"), drive("Data/made link.txt")));
        struct stat copied = {};
        ASSERT_EQ(::stat(drive("Data/user.txt").c_str(), &copied), 0);
        EXPECT_NE(copied.st_ino, before.st_ino);
        const std::vector<SavedFile> saved = savedFiles(installed("Run/install.bak"));
        ASSERT_EQ(saved.size(), 2u);
        for (const SavedFile& file : saved) EXPECT_EQ(file.contents, userBytes) << file.path;
        if (fails) {
            EXPECT_EQ(engine.RevertInstallation(nullptr), 0) << engine.engineLog.text();
        } else {
            TestWini remover;
            ASSERT_EQ(remover.Load(describeInstallRun("", copies)), 0);
            remover.SetVariable("INSTALLDIR", "C:\\Kavo\\Run");
            ASSERT_EQ(remover.OpenPayload("C:\\Kavo\\Run\\install.log", 0, kRunUninstall), 0);
            EXPECT_EQ(remover.Uninstall(nullptr, nullptr), 0) << remover.engineLog.text();
        }
        EXPECT_EQ(readFile(drive("Data/user.txt")), userBytes);
        EXPECT_EQ(readFile(drive("Data/made.txt")), userBytes);
        EXPECT_EQ(readFile(drive("Data/made link.txt")), userBytes);
        struct stat restored = {};
        ASSERT_EQ(::stat(drive("Data/user.txt").c_str(), &restored), 0);
        EXPECT_EQ(restored.st_mtim.tv_sec, 1500000000);
        EXPECT_EQ(restored.st_mtim.tv_nsec, 250);
        EXPECT_FALSE(fs::exists(drive("Kavo")));
    }
}

// The saved copy of a file a CopyFile writes over is forced to the disk
// before the copy replaces it; when it cannot be, the run fails with the
// system's reason before the file is touched, and the revert leaves it.
TEST_F(InstallRun, ACopyWhoseSavedFileCannotBeForcedLeavesTheFileItWouldReplace) {
    fs::create_directories(drive("Data"));
    const std::string copies =
        "<AdditionalInstall><CopyFile Dest='C:\\Data\\user.txt'>[INSTALLDIR]\\a.txt</CopyFile></AdditionalInstall>";
    const std::string refused =
        "ERROR: Could not copy \"C:\\Kavo\\a.txt\" to \"C:\\Data\\user.txt\": the backup file "
        "could not be forced to the disk: Input/output error";
    bool met = false;
    // The force is found by failing each in turn, as the run's count of
    // them moves with what it writes before.
    for (int nth = 1; nth <= 40 && !met; ++nth) {
        writeFile(drive("Data/user.txt"), "the user's");
        fs::remove_all(drive("Kavo"));
        TestWini engine;
        engine.payload.files["a.txt"] = "product";
        ASSERT_EQ(
            engine.Load(describeInstallRun("<FileSet Name='S'><FN Dest='[INSTALLDIR]'>a.txt</FN></FileSet>", copies)),
            0);
        {
            const plat::ScopedFault fault(plat::Facility::files, nth, EIO, "fsync");
            if (engine.Install(nullptr) == 0 || !fault.fired()) continue;
        }
        met = engine.engineLog.contains(refused);
        if (!met) continue;
        EXPECT_EQ(readFile(drive("Data/user.txt")), "the user's");
        EXPECT_EQ(engine.RevertInstallation(nullptr), 0) << engine.engineLog.text();
        EXPECT_EQ(readFile(drive("Data/user.txt")), "the user's");
    }
    EXPECT_TRUE(met);
}

// What the product's earlier installation made is the product's own, which
// its uninstall removes; what that installation found stays what it found.
TEST_F(InstallRun, WhatTheEarlierInstallationMadeIsTakenOverAndWhatItFoundIsKept) {
    const char* const key = "Software\\Kavo Run";
    fs::create_directories(drive("Desktop"));
    writeFile(drive("Desktop/Tool.lnk"), "the earlier installation's shortcut");
    plat::Firewall& firewall = plat::current().firewall();
    ASSERT_EQ(firewall.addApplication({"C:\\Kavo\\bin\\tool.exe", "Kavo tool", true}), 0);
    plat::FirewallPort port;
    port.port = 4711;
    port.name = "TCP 4711";
    ASSERT_EQ(firewall.addPort(port), 0);
    port.port = 4712;
    port.name = "TCP 4712";
    ASSERT_EQ(firewall.addPort(port), 0);
    putMachineValue(key, "Mode", {plat::kRegSz, utf16ValueBytes("earlier product-mode")});
    putMachineValue(key, "Blob", {plat::kRegBinary, "earlier"});
    putMachineValue(key, "List", {plat::kRegSz, utf16ValueBytes("earlier")});
    registerEarlierInstallation("C:\\Kavo\\install.log");
    fs::create_directories(drive("Kavo"));
    writeFile(installed("install.log"),
              "C:\\Kavo\\uninstall.xml\r\nC:\\Kavo\\install.bak\r\nNUMVARS\t0\r\n"
              "SHORTCUT\tCREATE\tc:/Desktop//Tool.lnk\r\n"
              "FIREWALL\tAPP\tc:\\kavo\\BIN\\tool.exe\r\n"
              "FIREWALL\tPORT\ttcp 4711\r\n"
              "FWPRIOR\tPORT\t4712\t6\tTheirs\t0\r\n"
              "REGVAL\tHKEY_LOCAL_MACHINE\tsoftware/kavo run\tmode\r\n"
              "REGPRIOR\tHKEY_LOCAL_MACHINE\tSoftware\\Kavo%20Run\tBlob\tfound\t3\r\n"
              "REGVAL\tHKEY_LOCAL_MACHINE\tSoftware\\Kavo Run\tBlob\r\n");

    load("", kChangesOverWhatStood);
    ASSERT_EQ(wini.Install(&ui), 0) << wini.engineLog.text();
    const std::string made = "REGVAL\tHKEY_LOCAL_MACHINE\tSoftware\\Kavo Run\t";
    EXPECT_EQ(logRecords(installLog()),
              (std::vector<std::string>{
                  "SHORTCUT\tCREATE\tC:\\Desktop\\Tool.lnk", "FIREWALL\tAPP\tC:\\Kavo\\bin\\tool.exe",
                  "FIREWALL\tPORT\tTCP 4711", "FWPRIOR\tPORT\t4712\t6\tTheirs\t0", made + "Mode",
                  "REGPRIOR\tHKEY_LOCAL_MACHINE\tSoftware\\Kavo%20Run\tBlob\tfound\t3", made + "Blob",
                  "REGPRIOR\tHKEY_LOCAL_MACHINE\tSoftware\\Kavo%20Run\tList\te%00a%00r%00l%00i%00e%00r%00%00%00\t1",
                  made + "List", made + "New"}));
    EXPECT_TRUE(savedFiles(installed("install.bak")).empty());
    UnregisterApplication("Kavo Run");
}

// A cabinet of the named entries in order, per-file (0 stripes) or solid,
// with the digest of the entry named spoiled, if any, spoiled.
struct PackedCabinet {
    std::string bytes;
    Cabinet cabinet;
};

void packCabinet(PackedCabinet& packed, int stripes, const std::vector<std::pair<std::string, std::string>>& entries,
                 const std::string& spoiled) {
    CabinetWriter writer(6, stripes);
    for (const auto& [name, bytes] : entries) ASSERT_EQ(writer.Add(name.c_str(), name.c_str(), bytes), 0);
    std::vector<uint8_t> written;
    ASSERT_EQ(writer.Write(written), 0);
    packed.bytes.assign(written.begin(), written.end());
    if (!spoiled.empty()) {
        ASSERT_TRUE(spoilCabinetDigest(packed.bytes, spoiled));
    }
    ASSERT_EQ(packed.cabinet.OpenBytes(reinterpret_cast<const uint8_t*>(packed.bytes.data()),
                                       static_cast<int64_t>(packed.bytes.size()), nullptr),
              0);
}

// Bytes of a file large enough to be written in pieces, compressible as a
// program is.
std::string largeFileBytes() {
    std::string large(5 << 20, '\0');
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i % 7 == 0 ? (i * 131) % 251 : 'a' + i % 5);
    return large;
}

// The file entries f.txt, expanded, and g.txt from a cabinet, per-file
// (read ahead of the run) or solid, whose digest of f.txt, its second entry,
// is spoiled.
TEST_F(InstallRun, AnEntryWhoseBytesDoNotMatchTheirDigestIsNotPutInPlaceAndFailsTheRun) {
    for (const int stripes : {0, 4}) {
        SCOPED_TRACE(stripes ? "solid" : "per-file");
        PackedCabinet packed;
        packCabinet(packed, stripes, {{"g.txt", "sound"}, {"f.txt", "[GREETING] from the payload"}}, "f.txt");
        TestWini engine;
        ScriptedUI journal;
        fs::remove_all(drive("Kavo"));
        // Damaged is not missing: OkIfMissing does not let it pass.
        ASSERT_EQ(engine.Load(describeInstallRun("<FileSet Name='S'>"
                                                 "<FN Dest='[INSTALLDIR]' ExpandVarsInFile='' OkIfMissing=''>f.txt</FN>"
                                                 "<FN Dest='[INSTALLDIR]'>g.txt</FN></FileSet>")),
                  0);
        engine.SetPayloadSource(&packed.cabinet);
        EXPECT_EQ(engine.Install(&journal), -1);
        EXPECT_FALSE(fs::exists(installed("f.txt")));
        EXPECT_EQ(readFile(installed("g.txt")), "sound");
        EXPECT_EQ(logRecords(installLog()),
                  (std::vector<std::string>{"DIR\t1\tC:\\Kavo\\", "FILE\tCREATE\tC:\\Kavo\\g.txt"}));
        const std::string failure = "FAILED to Create C:\\Kavo\\f.txt: damaged payload: f.txt";
        EXPECT_EQ(engine.GetErrorList()->At(0), failure);
        EXPECT_TRUE(engine.engineLog.contains(failure)) << engine.engineLog.text();
    }
}

// A payload that can no longer vouch, once the files are written, for bytes
// it gave: the run fails, saying why.
TEST_F(InstallRun, APayloadThatCannotVouchForWhatItGaveFailsTheRun) {
    class ChangedPayload : public MemoryPayload {
    public:
        bool GivenBytesHold() override {
            ++asked;
            return false;
        }
        int asked = 0;
    };
    ChangedPayload payload;
    payload.files = {{"a.txt", "alpha"}};
    load("<FileSet Name='One'><FN Dest='[INSTALLDIR]'>a.txt</FN></FileSet>");
    wini.SetPayloadSource(&payload);
    EXPECT_EQ(wini.Install(&ui), -1);
    EXPECT_EQ(payload.asked, 1);
    const std::string failure = "ERROR: The payload changed while it was read";
    EXPECT_EQ(errors(), std::vector<std::string>{failure});
    EXPECT_TRUE(wini.engineLog.contains(failure)) << wini.engineLog.text();
}

// A solid setup whose checksum held, changed while the run reads it: a
// byte of the one file chosen, whose stripe goes on into a file the run does
// not install. The streams are stored, so that the changed byte inflates.
TEST_F(InstallRun, ASolidSetupChangedWhileTheRunReadsItFailsTheRun) {
    CabinetWriter writer(0, 1);
    ASSERT_EQ(writer.Add("a.txt", "a.txt", "first file"), 0);
    ASSERT_EQ(writer.Add("b.bin", "b.bin", largeFileBytes()), 0);
    std::vector<uint8_t> written;
    ASSERT_EQ(writer.Write(written), 0);
    std::string bytes(written.begin(), written.end());
    const std::string path = work() + "/setup";
    writeFile(path, bytes);
    Cabinet cabinet;
    ASSERT_EQ(cabinet.Open(path.c_str(), 0, nullptr, true), 0);
    bytes[bytes.find("first file")] ^= 0x20;
    writeFile(path, bytes);
    load("<FileSet Name='One'><FN Dest='[INSTALLDIR]'>a.txt</FN></FileSet>");
    wini.SetPayloadSource(&cabinet);
    EXPECT_EQ(wini.Install(&ui), -1);
    EXPECT_EQ(errors(), std::vector<std::string>{"ERROR: The payload changed while it was read"});
}

// A cabinet that counts the files it gives in pieces.
class PieceCountingPayload : public PayloadSource {
public:
    explicit PieceCountingPayload(Cabinet& cabinet) : cabinet_(cabinet) {}
    int Extract(const char* name, int* size, RefBuffer<>& bytes, uint8_t* digest) override {
        return cabinet_.Extract(name, size, bytes, digest);
    }
    int ExtractInPieces(const char* name, const PieceSink& sink) override {
        ++givenInPieces;
        return cabinet_.ExtractInPieces(name, sink);
    }
    int EntrySize(const char* name) override { return cabinet_.EntrySize(name); }
    int FindEntry(const char* name) const override { return cabinet_.FindEntry(name); }
    int InstalledName(const char* name, char* buffer, int size) override {
        return cabinet_.InstalledName(name, buffer, size);
    }

    int givenInPieces = 0;

private:
    Cabinet& cabinet_;
};

// A large file created where nothing was is written as the payload inflates
// it, its record first as for any file. Bytes that turn out not to match the
// digest fail the run and leave neither the file nor its record, as a
// damaged file held whole does.
TEST_F(InstallRun, ALargeFileIsWrittenAsItIsInflatedAndADamagedOneFailsTheRun) {
    const std::string large = largeFileBytes();
    for (const int stripes : {0, 4}) {
        for (const bool spoiled : {false, true}) {
            SCOPED_TRACE(std::string(stripes ? "solid" : "per-file") + (spoiled ? ", spoiled" : ""));
            // The description learns each file's size from the payload, which
            // holds the description too.
            const std::string description =
                describeInstallRun("<FileSet Name='S'><FN Dest='[INSTALLDIR]\\data'>large.bin</FN></FileSet>");
            PackedCabinet packed;
            packCabinet(packed, stripes, {{"install.xml", description}, {"large.bin", large}},
                        spoiled ? "large.bin" : "");
            TestWini engine;
            fs::remove_all(drive("Kavo"));
            PieceCountingPayload payload(packed.cabinet);
            engine.SetPayloadSource(&payload);
            ASSERT_EQ(engine.Load(description), 0);
            EXPECT_EQ(engine.Install(nullptr), spoiled ? -1 : 0);
            EXPECT_EQ(payload.givenInPieces, 1);
            std::vector<std::string> records = {"DIR\t2\tC:\\Kavo\\data\\"};
            if (spoiled) {
                EXPECT_EQ(engine.GetErrorList()->At(0),
                          std::string("FAILED to Create C:\\Kavo\\data\\large.bin: damaged payload: large.bin"));
                EXPECT_FALSE(fs::exists(installed("data/large.bin")));
            } else {
                records.push_back("FILE\tCREATE\tC:\\Kavo\\data\\large.bin");
                EXPECT_EQ(readFile(installed("data/large.bin")), large);
            }
            EXPECT_EQ(logRecords(installLog()), records);
        }
    }
    // A payload that holds its files whole gives one piece.
    TestWini engine;
    fs::remove_all(drive("Kavo"));
    engine.payload.files["large.bin"] = large;
    ASSERT_EQ(engine.Load(describeInstallRun("<FileSet Name='S'><FN Dest='[INSTALLDIR]'>large.bin</FN></FileSet>")), 0);
    EXPECT_EQ(engine.Install(nullptr), 0);
    EXPECT_EQ(readFile(installed("large.bin")), large);
}

TEST_F(InstallRun, DestinationsThatNameNoPlaceOfTheirOwnFailTheirEntry) {
    const struct {
        const char* label;
        const char* dest;
        const char* path;
        const char* error;
        const char* reason;
    } cases[] = {
        {"unresolved reference", "[NOWHERE]\\x", "[NOWHERE]\\x\\f.txt",
         "ERROR: The destination \"[NOWHERE]\\x\\\" of \"f.txt\" is not an absolute path",
         "its folder is not an absolute path"},
        {"relative", "relative\\dir", "relative\\dir\\f.txt",
         "ERROR: The destination \"relative\\dir\\\" of \"f.txt\" is not an absolute path",
         "its folder is not an absolute path"},
        {"tab in a value", "[INSTALLDIR]\\[TABBED]", "C:\\Kavo\\a\tb\\f.txt",
         "ERROR: The path \"C:\\Kavo\\a\tb\\f.txt\" holds a tab or a line break",
         "the path holds a tab or a line break"},
        // The uninstall acts on no recorded path that climbs a level.
        {"\"..\" in a value", "[INSTALLDIR]\\[UP]\\Windows", "C:\\Kavo\\..\\Windows\\f.txt",
         "ERROR: The destination \"C:\\Kavo\\..\\Windows\\\" of \"f.txt\" holds a \"..\" level",
         "its folder holds a \"..\" level"},
        // Nor is a "." counted as a level the install made.
        {"\".\" in a value", "[INSTALLDIR]\\[HERE]\\sub", "C:\\Kavo\\.\\sub\\f.txt",
         "ERROR: The destination \"C:\\Kavo\\.\\sub\\\" of \"f.txt\" holds a \".\" level",
         "its folder holds a \".\" level"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TestWini engine;
        ScriptedUI journal;
        engine.payload.files["f.txt"] = "bytes";
        fs::current_path(work());
        ASSERT_EQ(engine.Load(describeInstallRun("<FileSet Name='S'><FN Dest='" + std::string(c.dest) +
                                                 "'>f.txt</FN></FileSet>")),
                  0);
        engine.SetVariable("TABBED", "a\tb");
        engine.SetVariable("UP", "..");
        engine.SetVariable("HERE", ".");
        EXPECT_EQ(engine.Install(&journal), -1);
        // The folder made for the action log is its only change.
        EXPECT_EQ(logRecords(installLog()), std::vector<std::string>{"DIR\t1\tC:\\Kavo\\"});
        EXPECT_EQ(journal.callsTo("AddDetailLine")[0],
                  "AddDetailLine \"FAILED to Create " + std::string(c.path) + ": " + c.reason + "\" 1");
        EXPECT_TRUE(engine.engineLog.contains(c.error)) << engine.engineLog.text();
        EXPECT_EQ(engine.GetErrorList()->At(0), std::string(c.error));
        EXPECT_TRUE(fs::is_empty(work()));
        EXPECT_FALSE(fs::exists(drive("Kavo/a\tb")));
        EXPECT_FALSE(fs::exists(drive("Windows")));
        EXPECT_FALSE(fs::exists(drive("Kavo/sub")));
        fs::remove_all(drive("Kavo"));
    }
}

// A value in the middle of a destination that is a name no folder page would
// take, but a name all the same: what the install makes with it, its
// uninstall removes whole.
TEST_F(InstallRun, AnOddNameInTheMiddleOfADestinationIsInstalledAndRemovedWhole) {
    const std::string wildcards =
        "<UninstallWildcards><Files Dest='[INSTALLDIR]'>install.*</Files></UninstallWildcards>";
    for (const char* name : {"a*b", "x?y", "C:", "a]b", "ends.", "%41", " lead", "a;b"}) {
        SCOPED_TRACE(name);
        fs::remove_all(drive("Kavo"));
        TestWini engine;
        engine.payload.files["f.txt"] = "bytes";
        ASSERT_EQ(engine.Load(describeInstallRun(
                      "<FileSet Name='S'><FN Dest='[INSTALLDIR]\\[SUB]\\deeper'>f.txt</FN></FileSet>", wildcards)),
                  0);
        // Deep enough for the uninstall's wildcards.
        engine.SetVariable("INSTALLDIR", "C:\\Kavo\\Run");
        engine.SetVariable("SUB", name);
        ASSERT_EQ(engine.Install(nullptr), 0) << engine.engineLog.text();
        EXPECT_EQ(readFile(installed("Run/" + std::string(name) + "/deeper/f.txt")), "bytes");

        TestWini remover;
        ASSERT_EQ(remover.Load(describeInstallRun("", wildcards)), 0);
        ASSERT_EQ(remover.OpenPayload("C:\\Kavo\\Run\\install.log", 0, kRunUninstall), 0);
        remover.SetVariable("INSTALLDIR", "C:\\Kavo\\Run");
        EXPECT_EQ(remover.Uninstall(nullptr, nullptr), 0) << remover.engineLog.text();
        EXPECT_FALSE(fs::exists(drive("Kavo"))) << remover.engineLog.text();
    }
}

// A destination longer than a path may be fails its entry whole: cut to a
// path that fits, it would put the file into a folder no one named.
TEST_F(InstallRun, ADestinationLongerThanAPathIsRefusedNotCut) {
    // Written out, as one that a folder variable leads to is refused before
    // the run begins.
    std::string dest = "C:\\Kavo";
    while (dest.size() < 1800) dest += "\\folder";
    wini.payload.files["f.txt"] = "bytes";
    load("<FileSet Name='S'><FN Dest='" + dest + "'>f.txt</FN></FileSet>");
    EXPECT_EQ(wini.Install(&ui), -1);
    EXPECT_EQ(logRecords(installLog()), std::vector<std::string>{"DIR\t1\tC:\\Kavo\\"});
    EXPECT_FALSE(fs::exists(installed("folder")));
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0], "ERROR: The destination of \"f.txt\" is longer than 1559 characters");
}

// An overwritten file keeps what it is: with one name it is written beside
// and renamed over, keeping its mode; with more names it is written where it
// stands, so that every name takes the product's bytes and, after the
// uninstall, the user's bytes and time again. A pipe where a file goes fails
// its entry at once, with the reason, and is left.
TEST_F(InstallRun, AnOverwrittenFileKeepsItsNamesAndAPipeInItsPlaceFailsAtOnce) {
    fs::create_directories(drive("Kavo"));
    fs::create_directories(drive("Data"));
    writeFile(installed("single.txt"), "user's single");
    fs::permissions(installed("single.txt"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    writeFile(installed("linked.txt"), "user's linked");
    ASSERT_EQ(::link(installed("linked.txt").c_str(), drive("Data/other name.txt").c_str()), 0);
    const struct timespec seeded[2] = {{0, UTIME_OMIT}, {1500000000, 250}};
    ASSERT_EQ(::utimensat(AT_FDCWD, installed("linked.txt").c_str(), seeded, 0), 0);
    struct stat single {};
    ASSERT_EQ(::stat(installed("single.txt").c_str(), &single), 0);
    wini.payload.files = {{"single.txt", "product single"}, {"linked.txt", "product linked"}};
    load(
        "<FileSet Name='S'><FN Dest='[INSTALLDIR]' BackupExisting=''>single.txt</FN>"
        "<FN Dest='[INSTALLDIR]' BackupExisting=''>linked.txt</FN></FileSet>");
    ASSERT_EQ(wini.Install(&ui), 0) << wini.engineLog.text();

    struct stat written {};
    ASSERT_EQ(::stat(installed("single.txt").c_str(), &written), 0);
    EXPECT_NE(written.st_ino, single.st_ino);
    EXPECT_EQ(written.st_mode & 07777, 0640u);
    EXPECT_EQ(readFile(installed("single.txt")), "product single");
    EXPECT_EQ(readFile(drive("Data/other name.txt")), "product linked");
    EXPECT_TRUE(fs::equivalent(installed("linked.txt"), drive("Data/other name.txt")));
    EXPECT_NE(installLog().find("MTIME\tC:\\Kavo\\linked.txt\t1500000000.000000250\r\n"), std::string::npos);

    TestWini remover;
    ASSERT_EQ(remover.Load(describeInstallRun("")), 0);
    ASSERT_EQ(remover.OpenPayload("C:\\Kavo\\install.log", 0, kRunUninstall), 0);
    EXPECT_EQ(remover.Uninstall(nullptr, nullptr), 0) << remover.engineLog.text();
    EXPECT_EQ(readFile(installed("single.txt")), "user's single");
    EXPECT_EQ(readFile(drive("Data/other name.txt")), "user's linked");
    EXPECT_TRUE(fs::equivalent(installed("linked.txt"), drive("Data/other name.txt")));
    struct stat restored {};
    ASSERT_EQ(::stat(drive("Data/other name.txt").c_str(), &restored), 0);
    EXPECT_EQ(restored.st_mtim.tv_sec, 1500000000);
    EXPECT_EQ(restored.st_mtim.tv_nsec, 250);

    // The action log and backup file that the description leaves are no
    // files of the next run's.
    fs::remove(installed("install.log"));
    fs::remove(installed("install.bak"));
    TestWini piped;
    ScriptedUI journal;
    ASSERT_EQ(::mkfifo(installed("pipe.txt").c_str(), 0600), 0);
    piped.payload.files = {{"pipe.txt", "product"}};
    ASSERT_EQ(piped.Load(describeInstallRun("<FileSet Name='S'><FN Dest='[INSTALLDIR]' BackupExisting=''>pipe.txt"
                                            "</FN></FileSet>")),
              0);
    EXPECT_EQ(piped.Install(&journal), -1);
    EXPECT_TRUE(fs::is_fifo(installed("pipe.txt")));
    EXPECT_EQ(piped.GetErrorList()->At(0), std::string("FAILED to Overwrite C:\\Kavo\\pipe.txt: Not a regular file"));
    EXPECT_EQ(logRecords(installLog()), std::vector<std::string>{});
}

// A destination that two entries write, however they spell it, is saved
// twice, the second time with the run's own first bytes: the uninstall and
// the revert still give the user's file back, with its time. Two destinations that are names of one file would have the
// second write undo the first: the second is refused, the first written.
TEST_F(InstallRun, AFileWrittenTwiceComesBackAsTheUserHadItAndTwoNamesOfOneFileAreRefused) {
    fs::create_directories(drive("Kavo/a"));
    fs::create_directories(drive("Kavo/b"));
    writeFile(installed("same.txt"), "user's same");
    const struct timespec seeded[2] = {{0, UTIME_OMIT}, {1500000000, 250}};
    ASSERT_EQ(::utimensat(AT_FDCWD, installed("same.txt").c_str(), seeded, 0), 0);
    wini.payload.files = {{"a", "product a"}, {"b", "product b"}};
    load(
        "<FileSet Name='S'><FN Dest='c:/Kavo' BackupExisting='' Alias='a'>same.txt</FN>"
        "<FN Dest='[INSTALLDIR]' BackupExisting='' Alias='b'>same.txt</FN></FileSet>");
    ASSERT_EQ(wini.Install(&ui), 0) << wini.engineLog.text();
    EXPECT_EQ(readFile(installed("same.txt")), "product a");
    TestWini remover;
    ASSERT_EQ(remover.Load(describeInstallRun("")), 0);
    ASSERT_EQ(remover.OpenPayload("C:\\Kavo\\install.log", 0, kRunUninstall), 0);
    EXPECT_EQ(remover.Uninstall(nullptr, nullptr), 0) << remover.engineLog.text();
    EXPECT_EQ(readFile(installed("same.txt")), "user's same");
    struct stat restored {};
    ASSERT_EQ(::stat(installed("same.txt").c_str(), &restored), 0);
    EXPECT_EQ(restored.st_mtim.tv_sec, 1500000000);
    EXPECT_EQ(restored.st_mtim.tv_nsec, 250);
    fs::remove(installed("install.log"));
    fs::remove(installed("install.bak"));

    // Entries with and without BackupExisting save into two files; the
    // revert still gives the user's bytes back. Entries go in last first.
    for (const std::string backups : {"01", "10", "101", "0011", "000", "111"}) {
        SCOPED_TRACE(backups);
        TestWini reverted;
        std::string entries;
        for (size_t i = 0; i < backups.size(); ++i) {
            const std::string alias = "e" + std::to_string(i);
            reverted.payload.files[alias] = "product " + alias;
            entries += "<FN Dest='[INSTALLDIR]' Alias='" + alias + "'" +
                       (backups[i] == '1' ? " BackupExisting=''" : "") + ">same.txt</FN>";
        }
        ASSERT_EQ(reverted.Load(describeInstallRun("<FileSet Name='S'>" + entries + "</FileSet>")), 0);
        ASSERT_EQ(reverted.Install(&ui), 0) << reverted.engineLog.text();
        EXPECT_EQ(readFile(installed("same.txt")), "product e0");
        EXPECT_EQ(reverted.RevertInstallation(nullptr), 0) << reverted.engineLog.text();
        EXPECT_EQ(readFile(installed("same.txt")), "user's same");
    }

    writeFile(installed("a/one.txt"), "user's shared");
    ASSERT_EQ(::link(installed("a/one.txt").c_str(), installed("b/two.txt").c_str()), 0);
    TestWini linked;
    ScriptedUI journal;
    linked.payload.files = {{"one.txt", "product one"}, {"two.txt", "product two"}};
    ASSERT_EQ(linked.Load(describeInstallRun("<FileSet Name='S'><FN Dest='[INSTALLDIR]\\a' BackupExisting=''>"
                                             "one.txt</FN><FN Dest='[INSTALLDIR]\\b' BackupExisting=''>two.txt</FN>"
                                             "</FileSet>")),
              0);
    EXPECT_EQ(linked.Install(&journal), -1);
    EXPECT_EQ(readFile(installed("b/two.txt")), "product two");
    EXPECT_TRUE(fs::equivalent(installed("a/one.txt"), installed("b/two.txt")));
    EXPECT_EQ(linked.GetErrorList()->At(0), std::string("ERROR: \"C:\\Kavo\\a\\one.txt\" is another name of "
                                                        "\"C:\\Kavo\\b\\two.txt\", which the installation writes too"));
}

// A time before 1970 has no place in an MTIME record: the file gets none,
// and its uninstall restores its bytes without failing on a record it
// cannot read.
TEST_F(InstallRun, AFileDatedBefore1970IsRestoredWithoutARecordOfItsTime) {
    fs::create_directories(drive("Kavo"));
    writeFile(installed("old.txt"), "user's old");
    const struct timespec seeded[2] = {{0, UTIME_OMIT}, {-86400, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, installed("old.txt").c_str(), seeded, 0), 0);
    wini.payload.files = {{"old.txt", "product"}};
    load("<FileSet Name='S'><FN Dest='[INSTALLDIR]' BackupExisting=''>old.txt</FN></FileSet>");
    ASSERT_EQ(wini.Install(&ui), 0) << wini.engineLog.text();
    EXPECT_EQ(logRecords(installLog()), std::vector<std::string>{"FILE\tOVER\tC:\\Kavo\\old.txt"});

    TestWini remover;
    ASSERT_EQ(remover.Load(describeInstallRun("")), 0);
    ASSERT_EQ(remover.OpenPayload("C:\\Kavo\\install.log", 0, kRunUninstall), 0);
    EXPECT_EQ(remover.Uninstall(nullptr, nullptr), 0) << remover.engineLog.text();
    EXPECT_EQ(readFile(installed("old.txt")), "user's old");
}

// The Linux files, except that kept.txt is read once only: the run compares
// its bytes, but cannot read them into the backup file.
class RefusingBackupFiles : public PassingFiles {
public:
    int openFolderOf(const char* path, std::unique_ptr<plat::Folder>& folder, std::string& name) override {
        std::unique_ptr<plat::Folder> opened;
        if (const int error = real().openFolderOf(path, opened, name)) return error;
        folder = std::make_unique<RefusingFolder>(std::move(opened), *this);
        return 0;
    }

    int reads = 0;
    int refused = 0;

private:
    class RefusingFolder : public PassingFolder {
    public:
        RefusingFolder(std::unique_ptr<plat::Folder> folder, RefusingBackupFiles& files)
            : PassingFolder(std::move(folder)), files_(files) {}
        int openFile(const char* name, std::unique_ptr<plat::File>& file) override {
            if (std::string(name) == "kept.txt" && ++files_.reads > 1) {
                ++files_.refused;
                return 5;
            }
            return inner().openFile(name, file);
        }

    private:
        RefusingBackupFiles& files_;
    };
};

class RefusingBackupPlatform : public plat::Platform {
public:
    plat::Files& files() override { return refusing; }
    RefusingBackupFiles refusing;
};

TEST_F(InstallRun, AFileWhoseBackupFailedKeepsItsBytesAndGetsNoRecord) {
    fs::create_directories(drive("Kavo"));
    writeFile(installed("kept.txt"), "precious");
    wini.payload.files = {{"kept.txt", "replacement"}, {"new.txt", "fresh"}};
    load(
        "<FileSet Name='S'><FN Dest='[INSTALLDIR]' BackupExisting=''>new.txt</FN>"
        "<FN Dest='[INSTALLDIR]' BackupExisting=''>kept.txt</FN></FileSet>");
    RefusingBackupPlatform platform;
    {
        plat::ScopedPlatform scope(platform);
        EXPECT_EQ(wini.Install(&ui), -1);
    }
    ASSERT_GT(platform.refusing.refused, 0);
    EXPECT_EQ(readFile(installed("kept.txt")), "precious");
    EXPECT_EQ(readFile(installed("new.txt")), "fresh");
    EXPECT_EQ(logRecords(installLog()),
              (std::vector<std::string>{"MD5\tC:\\Kavo\\new.txt\t76010858c8362d7302ef5f9436aa6639",
                                        "FILE\tCREATE\tC:\\Kavo\\new.txt"}));
    ASSERT_GE(details().size(), 2u);
    EXPECT_EQ(details()[0].rfind("AddDetailLine \"FAILED to back up C:\\Kavo\\kept.txt: ", 0), 0u) << details()[0];
    EXPECT_EQ(details()[1], "AddDetailLine \"FAILED to Overwrite C:\\Kavo\\kept.txt\" 1");
    const std::vector<std::string> listed = errors();
    EXPECT_NE(std::find(listed.begin(), listed.end(), "FAILED to Overwrite C:\\Kavo\\kept.txt"), listed.end());
    EXPECT_EQ(variable("INSTALL_ERROR"), "1");
}

// An open file that writes half of what it is given the first time and
// then reports the disk full.
class CutShortFile : public PassingFile {
public:
    using PassingFile::PassingFile;
    int write(const void* buffer, uint32_t count, uint32_t& done) override {
        inner().write(buffer, count / 2, done);
        return 112;
    }
};

// The Linux files, except that the first time a file named name is opened
// to be written as disposition says (createAlways: to be written over, as
// the file beside it that takes its place), the opening is refused or the
// file it gives is cut short.
class UnwritableFileFiles : public PassingFiles {
public:
    UnwritableFileFiles(bool opens, std::string name, plat::Disposition disposition)
        : opens_(opens), name_(std::move(name)), disposition_(disposition) {}

    int open(const char* path, unsigned access, plat::Disposition disposition,
             std::unique_ptr<plat::File>& file) override {
        const std::string opened = path;
        const bool target = opened.size() >= name_.size() &&
                            opened.compare(opened.size() - name_.size(), name_.size(), name_) == 0 &&
                            (access & plat::kAccessWrite) != 0 && disposition == disposition_;
        if (!target || failed.exchange(true)) return real().open(path, access, disposition, file);
        return fail(
            [&](std::unique_ptr<plat::File>& writable) { return real().open(path, access, disposition, writable); },
            file);
    }

    int openFolderOf(const char* path, std::unique_ptr<plat::Folder>& folder, std::string& name) override {
        std::unique_ptr<plat::Folder> opened;
        if (const int error = real().openFolderOf(path, opened, name)) return error;
        folder = std::make_unique<UnwritableFolder>(std::move(opened), *this);
        return 0;
    }

    // Set by the first opening of the file, on whichever thread made it.
    std::atomic<bool> failed{false};

private:
    class UnwritableFolder : public PassingFolder {
    public:
        UnwritableFolder(std::unique_ptr<plat::Folder> folder, UnwritableFileFiles& files)
            : PassingFolder(std::move(folder)), files_(files) {}
        int createBeside(const char* name, std::unique_ptr<plat::File>& file, std::string& newName) override {
            if (name != files_.name_ || files_.disposition_ != plat::Disposition::createAlways ||
                files_.failed.exchange(true))
                return inner().createBeside(name, file, newName);
            return files_.fail(
                [&](std::unique_ptr<plat::File>& writable) { return inner().createBeside(name, writable, newName); },
                file);
        }

    private:
        UnwritableFileFiles& files_;
    };

    template <typename Open>
    int fail(const Open& open, std::unique_ptr<plat::File>& file) {
        if (!opens_) return 5;
        std::unique_ptr<plat::File> writable;
        if (const int error = open(writable)) return error;
        file = std::make_unique<CutShortFile>(std::move(writable));
        return 0;
    }

    bool opens_;
    std::string name_;
    plat::Disposition disposition_;
};

class UnwritableFilePlatform : public plat::Platform {
public:
    explicit UnwritableFilePlatform(bool opens, std::string name = "f.txt",
                                    plat::Disposition disposition = plat::Disposition::createAlways)
        : unwritable(opens, std::move(name), disposition) {}
    plat::Files& files() override { return unwritable; }
    UnwritableFileFiles unwritable;
};

// A file that the run could not write holds its earlier bytes, put back
// where the write began; with no record of it, the revert leaves it to its
// owner, also when the entry would not have saved it.
TEST_F(InstallRun, AFileThatCouldNotBeWrittenKeepsItsBytesAndGetsNoRecord) {
    for (const bool opens : {false, true}) {
        for (const char* attributes : {"", "BackupExisting=''"}) {
            SCOPED_TRACE(std::string(opens ? "cut short" : "refused") + " " + attributes);
            TestWini engine;
            fs::remove_all(drive("Kavo"));
            fs::create_directories(drive("Kavo"));
            writeFile(installed("f.txt"), "earlier bytes");
            engine.payload.files = {{"f.txt", "the product's bytes"}, {"g.txt", "fresh"}};
            ASSERT_EQ(engine.Load(describeInstallRun("<FileSet Name='S'><FN Dest='[INSTALLDIR]'>g.txt</FN>"
                                                     "<FN Dest='[INSTALLDIR]' " +
                                                     std::string(attributes) + ">f.txt</FN></FileSet>")),
                      0);
            UnwritableFilePlatform platform(opens);
            {
                plat::ScopedPlatform scope(platform);
                EXPECT_EQ(engine.Install(nullptr), -1);
            }
            EXPECT_TRUE(platform.unwritable.failed);
            EXPECT_EQ(readFile(installed("f.txt")), "earlier bytes");
            EXPECT_EQ(logRecords(installLog()), std::vector<std::string>{"FILE\tCREATE\tC:\\Kavo\\g.txt"});
            // The system's reason: the open refused, or the disk full.
            EXPECT_EQ(engine.GetErrorList()->At(engine.GetErrorList()->GetCount() - 1),
                      std::string("FAILED to Overwrite C:\\Kavo\\f.txt: ") +
                          (opens ? "No space left on device" : "Permission denied"));
        }
    }
}

// The Linux files, noting in order each force of a run's temporary file to
// the disk, by the order they were first opened to be written ("tmp1" the
// action log, "tmp2" the backup file, "tmp3" the saved files), and each
// change of f.txt: "create", "replace" (renamed over) or "change" (written
// where it stands).
class ForceOrderFiles : public PassingFiles {
public:
    int open(const char* path, unsigned access, plat::Disposition disposition,
             std::unique_ptr<plat::File>& file) override {
        const std::string name = baseName(path);
        if (name == "f.txt" && disposition == plat::Disposition::createNew) note("create");
        std::unique_ptr<plat::File> opened;
        if (const int error = real().open(path, access, disposition, opened)) return error;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".TMP") == 0 && (access & plat::kAccessWrite) != 0) {
            const auto known = temporary_.try_emplace(name, "tmp" + std::to_string(temporary_.size() + 1)).first;
            file = std::make_unique<NotedFile>(std::move(opened), *this, known->second);
        } else {
            file = std::move(opened);
        }
        return 0;
    }

    int openFolderOf(const char* path, std::unique_ptr<plat::Folder>& folder, std::string& name) override {
        std::unique_ptr<plat::Folder> opened;
        if (const int error = real().openFolderOf(path, opened, name)) return error;
        folder = std::make_unique<NotedFolder>(std::move(opened), *this);
        return 0;
    }

    std::vector<std::string> events;

private:
    static std::string baseName(const std::string& path) { return path.substr(path.find_last_of("\\/") + 1); }
    void note(const std::string& event) {
        const std::lock_guard<std::mutex> lock(mutex_);
        events.push_back(event);
    }

    class NotedFile : public PassingFile {
    public:
        NotedFile(std::unique_ptr<plat::File> file, ForceOrderFiles& files, std::string label)
            : PassingFile(std::move(file)), files_(files), label_(std::move(label)) {}
        int flush() override {
            files_.note("force " + label_);
            return inner().flush();
        }

    private:
        ForceOrderFiles& files_;
        const std::string label_;
    };

    class NotedFolder : public PassingFolder {
    public:
        NotedFolder(std::unique_ptr<plat::Folder> folder, ForceOrderFiles& files)
            : PassingFolder(std::move(folder)), files_(files) {}
        int renameOver(const char* from, const char* to) override {
            if (std::string(to) == "f.txt") files_.note("replace");
            return inner().renameOver(from, to);
        }
        int openFileToChange(const char* name, std::unique_ptr<plat::File>& file) override {
            if (std::string(name) == "f.txt") files_.note("change");
            return inner().openFileToChange(name, file);
        }

    private:
        ForceOrderFiles& files_;
    };

    std::mutex mutex_;
    std::map<std::string, std::string> temporary_;
};

class ForceOrderPlatform : public plat::Platform {
public:
    plat::Files& files() override { return noted; }
    ForceOrderFiles noted;
};

// The action log, and the backup file or the saved files that keep the
// earlier bytes, reach the disk before a file that stands there is written
// over, once each as they grew; a file created where none was, or the run's
// own written again, costs no force before the run's end.
TEST_F(InstallRun, TheRecordsAndSavedBytesAreForcedBeforeAFileIsWrittenOver) {
    const struct {
        const char* name;
        bool there;
        bool secondName;
        const char* attributes;
        // The events up to the last change of f.txt, for two entries that
        // write it, the second with other bytes.
        std::vector<std::string> events;
        // The run's fsync calls that are the forces before the first change
        // (the kept name's folder is forced before them).
        std::vector<int> forceCalls;
    } cases[] = {
        {"nothing there", false, false, "", {"create", "replace"}, {}},
        {"saved to the backup file",
         true,
         false,
         "BackupExisting=''",
         {"force tmp1", "force tmp2", "replace", "force tmp1", "force tmp2", "replace"},
         {1, 2}},
        {"saved for the revert",
         true,
         false,
         "",
         {"force tmp1", "force tmp3", "replace", "force tmp1", "force tmp3", "replace"},
         {1, 2}},
        {"kept by a second name", true, true, "", {"force tmp1", "replace", "replace"}, {2}},
        {"saved and written where it stands",
         true,
         true,
         "BackupExisting=''",
         {"force tmp1", "force tmp2", "change", "force tmp1", "force tmp2", "change"},
         {1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto load = [&](TestWini& engine) {
            fs::remove_all(drive("Kavo"));
            fs::remove_all(drive("Data"));
            fs::create_directories(drive("Kavo"));
            fs::create_directories(drive("Data"));
            if (c.there) writeFile(installed("f.txt"), "user's bytes");
            if (c.secondName) fs::create_hard_link(installed("f.txt"), drive("Data/link.txt"));
            engine.payload.files = {{"one", "first"}, {"two", "second"}};
            const std::string attributes = c.attributes;
            return engine.Load(describeInstallRun("<FileSet Name='S'><FN Dest='[INSTALLDIR]' Alias='two' " +
                                                  attributes + ">f.txt</FN><FN Dest='[INSTALLDIR]' Alias='one' " +
                                                  attributes + ">f.txt</FN></FileSet>"));
        };
        TestWini engine;
        ASSERT_EQ(load(engine), 0);
        ForceOrderPlatform platform;
        {
            plat::ScopedPlatform scope(platform);
            ASSERT_EQ(engine.Install(nullptr), 0) << engine.engineLog.text();
        }
        std::vector<std::string> events = platform.noted.events;
        const auto last = std::find_if(events.rbegin(), events.rend(),
                                       [](const std::string& event) { return event.rfind("force", 0) != 0; });
        events.erase(last.base(), events.end());
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(readFile(installed("f.txt")), "second");
        ASSERT_EQ(engine.RevertInstallation(nullptr), 0) << engine.engineLog.text();
        if (c.there) {
            EXPECT_EQ(readFile(installed("f.txt")), "user's bytes");
        }

        // Each force before the first change failing fails its entry with the
        // system's reason before the file is written over, and the run, whose
        // revert leaves the machine as it was.
        for (const int nth : c.forceCalls) {
            SCOPED_TRACE("force " + std::to_string(nth) + " failing");
            TestWini failing;
            ASSERT_EQ(load(failing), 0);
            {
                const plat::ScopedFault fault(plat::Facility::files, nth, EIO, "fsync");
                EXPECT_EQ(failing.Install(nullptr), -1);
                EXPECT_TRUE(fault.fired());
            }
            const std::string error = failing.GetErrorList()->At(0);
            EXPECT_EQ(error.rfind("FAILED to Overwrite C:\\Kavo\\f.txt: the ", 0), 0u) << error;
            EXPECT_NE(error.find(" could not be forced to the disk: Input/output error"), std::string::npos) << error;
            EXPECT_EQ(failing.RevertInstallation(nullptr), 0) << failing.engineLog.text();
            EXPECT_EQ(readFile(installed("f.txt")), "user's bytes");
            if (c.secondName) {
                EXPECT_EQ(readFile(drive("Data/link.txt")), "user's bytes");
            }
            for (const auto& entry : fs::directory_iterator(drive("Kavo")))
                EXPECT_EQ(entry.path().filename().string().find("-kept"), std::string::npos) << entry.path();
        }
    }
}

// A file with a second name whose rewrite in place the disk cuts short gets
// its earlier bytes and its time back at once, under both names.
TEST_F(InstallRun, ARewriteInPlaceCutShortGivesBackTheFilesTime) {
    bool cut = false;
    for (int nth = 1; nth <= 40 && !cut; ++nth) {
        TestWini engine;
        fs::remove_all(drive("Kavo"));
        fs::remove_all(drive("Data"));
        fs::create_directories(drive("Kavo"));
        fs::create_directories(drive("Data"));
        writeFile(installed("linked.txt"), "user's linked");
        ASSERT_EQ(::link(installed("linked.txt").c_str(), drive("Data/other name.txt").c_str()), 0);
        const struct timespec seeded[2] = {{0, UTIME_OMIT}, {1500000000, 250}};
        ASSERT_EQ(::utimensat(AT_FDCWD, installed("linked.txt").c_str(), seeded, 0), 0);
        engine.payload.files = {{"linked.txt", "the product's bytes"}};
        ASSERT_EQ(engine.Load(describeInstallRun("<FileSet Name='S'><FN Dest='[INSTALLDIR]'>linked.txt</FN>"
                                                 "</FileSet>")),
                  0);
        {
            plat::ScopedFault fault(plat::Facility::files, nth, ENOSPC, "write");
            if (engine.Install(nullptr) == 0) continue;
        }
        const ErrorList& errors = *engine.GetErrorList();
        cut = errors.GetCount() > 0 &&
              errors.At(errors.GetCount() - 1) ==
                  std::string("FAILED to Overwrite C:\\Kavo\\linked.txt: No space left on device");
        if (!cut) continue;
        SCOPED_TRACE(nth);
        EXPECT_EQ(readFile(drive("Data/other name.txt")), "user's linked");
        EXPECT_TRUE(fs::equivalent(installed("linked.txt"), drive("Data/other name.txt")));
        struct stat kept {};
        ASSERT_EQ(::stat(installed("linked.txt").c_str(), &kept), 0);
        EXPECT_EQ(kept.st_mtim.tv_sec, 1500000000);
        EXPECT_EQ(kept.st_mtim.tv_nsec, 250);
    }
    EXPECT_TRUE(cut) << "no write of the file was cut short";
}

// Large files are filled beside the run, which goes on with the entries after
// them. A damaged one still leaves neither its file nor its record, and the
// records of the files after it stay, in their order; one cut short by a
// full disk keeps its record, for the revert. A file set's entries are
// installed last first.
class InstallRunBeside : public InstallRun {};
KAVO_SUITE_LABEL(InstallRunBeside, threads);

TEST_F(InstallRunBeside, ADamagedLargeFileFilledBesideTheRunTakesOnlyItsOwnRecordBack) {
    const std::string large = largeFileBytes();
    for (const int stripes : {0, 4}) {
        for (const bool soundCut : {false, true}) {
            SCOPED_TRACE(std::string(stripes ? "solid" : "per-file") + (soundCut ? ", sound.bin cut" : ""));
            const std::string description = describeInstallRun(
                "<FileSet Name='S'><FN Dest='[INSTALLDIR]'>second.txt</FN><FN Dest='[INSTALLDIR]'>sound.bin</FN>"
                "<FN Dest='[INSTALLDIR]'>first.txt</FN><FN Dest='[INSTALLDIR]'>damaged.bin</FN></FileSet>");
            PackedCabinet packed;
            packCabinet(packed, stripes,
                        {{"install.xml", description},
                         {"damaged.bin", large},
                         {"first.txt", "first"},
                         {"sound.bin", large},
                         {"second.txt", "second"}},
                        "damaged.bin");
            TestWini engine;
            fs::remove_all(drive("Kavo"));
            engine.SetPayloadSource(&packed.cabinet);
            ASSERT_EQ(engine.Load(description), 0);
            UnwritableFilePlatform platform(true, "sound.bin", plat::Disposition::createNew);
            {
                std::optional<plat::ScopedPlatform> scope;
                if (soundCut) scope.emplace(platform);
                EXPECT_EQ(engine.Install(nullptr), -1);
            }
            EXPECT_EQ(platform.unwritable.failed.load(), soundCut);
            EXPECT_FALSE(fs::exists(installed("damaged.bin")));
            EXPECT_EQ(readFile(installed("sound.bin")).size() < large.size(), soundCut);
            EXPECT_EQ(readFile(installed("first.txt")), "first");
            EXPECT_EQ(readFile(installed("second.txt")), "second");
            EXPECT_EQ(
                logRecords(installLog()),
                (std::vector<std::string>{"DIR\t1\tC:\\Kavo\\", "FILE\tCREATE\tC:\\Kavo\\first.txt",
                                          "FILE\tCREATE\tC:\\Kavo\\sound.bin", "FILE\tCREATE\tC:\\Kavo\\second.txt"}));
            const ErrorList& errors = *engine.GetErrorList();
            ASSERT_EQ(errors.GetCount(), soundCut ? 2 : 1);
            EXPECT_EQ(errors.At(0),
                      std::string("FAILED to Create C:\\Kavo\\damaged.bin: damaged payload: damaged.bin"));
            if (soundCut) {
                EXPECT_EQ(errors.At(1), std::string("FAILED to Create C:\\Kavo\\sound.bin: No space left on device"));
            }
        }
    }
}

// The progress of the current file follows the bytes of every file large
// enough to take a visible time, filled beside the run or written whole over
// an earlier one, and is told on the run's thread alone.
TEST_F(InstallRunBeside, TheCurrentFilesProgressFollowsItsBytes) {
    const std::string large = largeFileBytes();
    for (const bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "over an earlier file" : "in a folder of the run");
        TestWini engine;
        // The window's current-file bar.
        ScriptedUI journal;
        journal.graphical = 1;
        fs::remove_all(drive("Kavo"));
        if (existed) {
            fs::create_directories(drive("Kavo"));
            writeFile(installed("big.bin"), "earlier bytes");
        }
        engine.payload.files = {{"big.bin", large}, {"small.txt", "small"}};
        ASSERT_EQ(engine.Load(describeInstallRun("<FileSet Name='S'><FN Dest='[INSTALLDIR]'>small.txt</FN>"
                                                 "<FN Dest='[INSTALLDIR]'>big.bin</FN></FileSet>")),
                  0);
        EXPECT_EQ(engine.Install(&journal), 0) << engine.engineLog.text();
        EXPECT_EQ(readFile(installed("big.bin")), large);
        std::vector<int> shown;
        for (const std::string& call : journal.callsTo("SetSecondProgress"))
            shown.push_back(std::stoi(call.substr(std::strlen("SetSecondProgress "))));
        ASSERT_FALSE(shown.empty());
        EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << ::testing::PrintToString(shown);
        EXPECT_EQ(shown.back(), 100);
        // Written whole, it goes a mebibyte at a time.
        if (existed) {
            EXPECT_EQ(shown, (std::vector<int>{20, 40, 60, 80, 100}));
        }
    }
}

// While the run waits for a large file filled beside it, the bar shows that
// file's bytes: the window's status line names it meanwhile, and the run's
// current file once it is settled. The console's lines name each file once.
TEST_F(InstallRunBeside, TheStatusNamesTheFileWhoseBytesTheCurrentFileBarShows) {
    const std::string large = largeFileBytes();
    const std::string big = "SetStatusText \"C:\\Kavo\\big.bin\"";
    const std::string alpha = "SetStatusText \"C:\\Kavo\\a.txt\"";
    const std::string beta = "SetStatusText \"C:\\Kavo\\b.txt\"";
    for (const int graphical : {1, 0}) {
        SCOPED_TRACE(graphical ? "window" : "console");
        TestWini engine;
        ScriptedUI journal;
        journal.graphical = graphical;
        fs::remove_all(drive("Kavo"));
        engine.payload.files = {{"big.bin", large}, {"a.txt", "alpha"}, {"b.txt", "beta"}};
        // Installed in reverse: big.bin first, b.txt last.
        ASSERT_EQ(engine.Load(describeInstallRun("<FileSet Name='S'><FN Dest='[INSTALLDIR]'>b.txt</FN>"
                                                 "<FN Dest='[INSTALLDIR]'>a.txt</FN>"
                                                 "<FN Dest='[INSTALLDIR]'>big.bin</FN></FileSet>")),
                  0);
        EXPECT_EQ(engine.Install(&journal), 0) << engine.engineLog.text();
        EXPECT_EQ(readFile(installed("big.bin")), large);
        // Only big.bin is large enough for the bar.
        std::string status;
        int shown = 0;
        for (const std::string& call : journal.journal) {
            if (call.rfind("SetStatusText ", 0) == 0) status = call;
            if (call.rfind("SetSecondProgress ", 0) != 0) continue;
            ++shown;
            if (graphical) {
                EXPECT_EQ(status, big) << call;
            }
        }
        EXPECT_GT(shown, 0);
        const std::vector<std::string> statuses = journal.callsTo("SetStatusText");
        const auto phases =
            std::find(statuses.begin(), statuses.end(), "SetStatusText \"Updating environment variables\"");
        ASSERT_NE(phases, statuses.begin());
        ASSERT_NE(phases, statuses.end());
        EXPECT_EQ(*std::prev(phases), beta);
        if (!graphical) {
            EXPECT_EQ(std::vector<std::string>(statuses.begin(), phases), (std::vector<std::string>{big, alpha, beta}));
        }
    }
}

// The Linux files, except that a file named name appears, someone else's,
// right before the run creates it.
class AppearingFileFiles : public PassingFiles {
public:
    explicit AppearingFileFiles(std::string name) : name_(std::move(name)) {}

    int open(const char* path, unsigned access, plat::Disposition disposition,
             std::unique_ptr<plat::File>& file) override {
        const std::string opened = path;
        const bool target = opened.size() >= name_.size() &&
                            opened.compare(opened.size() - name_.size(), name_.size(), name_) == 0 &&
                            disposition == plat::Disposition::createNew;
        if (target && !appeared.exchange(true)) {
            std::unique_ptr<plat::File> foreign;
            uint32_t written = 0;
            EXPECT_EQ(real().open(path, plat::kAccessWrite, plat::Disposition::createNew, foreign), 0);
            if (foreign) {
                EXPECT_EQ(foreign->write(kForeignBytes, static_cast<uint32_t>(std::strlen(kForeignBytes)), written), 0);
                EXPECT_EQ(foreign->close(), 0);
            }
        }
        return real().open(path, access, disposition, file);
    }

    static constexpr const char* kForeignBytes = "someone else's";
    std::atomic<bool> appeared{false};

private:
    std::string name_;
};

class AppearingFilePlatform : public plat::Platform {
public:
    explicit AppearingFilePlatform(std::string name) : appearing(std::move(name)) {}
    plat::Files& files() override { return appearing; }
    AppearingFileFiles appearing;
};

// Small files in a folder the run made are recorded, created and filled on
// writer threads beside the run. A failure there fails the run, which the
// revert takes back whole; a file found there after all is met as any file
// there, and the record taken out again is exactly its own.
class InstallRunWriters : public InstallRun {
protected:
    static constexpr int kFiles = 40;

    static std::string name(int i) { return "n" + std::to_string(i) + ".txt"; }
    static std::string path(int i) { return "C:\\Kavo\\new\\" + name(i); }

    // The files n0.txt to n39.txt, in C:\Kavo\new.
    void loadFiles(TestWini& engine) {
        fs::remove_all(drive("Kavo"));
        std::string entries;
        for (int i = 0; i < kFiles; ++i) {
            engine.payload.files[name(i)] = "bytes of " + name(i);
            entries += "<FN Dest='[INSTALLDIR]\\new'>" + name(i) + "</FN>";
        }
        ASSERT_EQ(engine.Load(describeInstallRun("<FileSet Name='S'>" + entries + "</FileSet>")), 0);
    }

    // The run's records, whose order the writers decide, sorted.
    std::vector<std::string> sortedRecords() const {
        std::vector<std::string> records = logRecords(installLog());
        std::sort(records.begin(), records.end());
        return records;
    }

    // The records of the folder and of every file but skipped, sorted.
    static std::vector<std::string> createRecords(int skipped = -1) {
        std::vector<std::string> records{"DIR\t2\tC:\\Kavo\\new\\"};
        for (int i = 0; i < kFiles; ++i)
            if (i != skipped) records.push_back("FILE\tCREATE\t" + path(i));
        std::sort(records.begin(), records.end());
        return records;
    }

    bool listed(const TestWini& engine, const std::string& error) const {
        const ErrorList& errors = *engine.GetErrorList();
        for (int i = 0; i < errors.GetCount(); ++i)
            if (errors.At(i) == error) return true;
        return false;
    }

    void expectRevertedWhole(TestWini& engine) {
        EXPECT_EQ(engine.RevertInstallation(nullptr), 0) << engine.engineLog.text();
        EXPECT_FALSE(fs::exists(drive("Kavo")));
        EXPECT_TRUE(temporaryFiles().empty());
    }
};
KAVO_SUITE_LABEL(InstallRunWriters, threads);

TEST_F(InstallRunWriters, AFileThatFailsOnAWriterFailsTheRunAndTheRevertTakesItAllBack) {
    for (const bool opens : {false, true}) {
        SCOPED_TRACE(opens ? "cut short" : "refused");
        TestWini engine;
        loadFiles(engine);
        UnwritableFilePlatform platform(opens, name(17), plat::Disposition::createNew);
        {
            plat::ScopedPlatform scope(platform);
            EXPECT_EQ(engine.Install(nullptr), -1);
        }
        EXPECT_TRUE(platform.unwritable.failed);
        EXPECT_TRUE(listed(
            engine, "FAILED to Create " + path(17) + ": " + (opens ? "No space left on device" : "Permission denied")))
            << engine.engineLog.text();
        // A file refused was never made: its record went again, and only its.
        EXPECT_EQ(sortedRecords(), createRecords(opens ? -1 : 17));
        for (int i = 0; i < kFiles; ++i) {
            if (i == 17) continue;
            EXPECT_EQ(readFile(installed("new/" + name(i))), "bytes of " + name(i));
        }
        expectRevertedWhole(engine);
    }
}

TEST_F(InstallRunWriters, AFileFoundThereAfterAllIsMetAsAnyFileThereAndGivenBack) {
    TestWini engine;
    loadFiles(engine);
    AppearingFilePlatform platform(name(17));
    {
        plat::ScopedPlatform scope(platform);
        EXPECT_EQ(engine.Install(nullptr), 0) << engine.engineLog.text();
    }
    ASSERT_TRUE(platform.appearing.appeared);
    for (int i = 0; i < kFiles; ++i) EXPECT_EQ(readFile(installed("new/" + name(i))), "bytes of " + name(i));
    // Its old bytes are saved for the revert, with their time.
    std::vector<std::string> records = createRecords();
    records.push_back("MTIME\t" + path(17) + "\t*");
    std::sort(records.begin(), records.end());
    EXPECT_EQ(sortedRecords(), records);
    // The folder the run made keeps someone else's file, so it stays, and
    // the revert says so.
    EXPECT_EQ(engine.RevertInstallation(nullptr), 1);
    EXPECT_EQ(readFile(installed("new/" + name(17))), AppearingFileFiles::kForeignBytes);
    for (int i = 0; i < kFiles; ++i) {
        if (i == 17) continue;
        EXPECT_FALSE(fs::exists(installed("new/" + name(i)))) << name(i);
    }
}

// A thread the system refuses, whichever it is, only leaves more to the
// threads there are: the run's thread writes the files when no writer
// starts.
TEST_F(InstallRunWriters, AWriterThatCannotStartLeavesItsFilesToTheOthers) {
    int fired = 0;
    for (int nth = 1; nth <= 8; ++nth) {
        SCOPED_TRACE(nth);
        TestWini engine;
        loadFiles(engine);
        {
            const plat::ScopedFault refused(plat::Facility::threads, nth, EAGAIN, "pthread_create");
            EXPECT_EQ(engine.Install(nullptr), 0) << engine.engineLog.text();
            fired += refused.fired() ? 1 : 0;
        }
        EXPECT_EQ(sortedRecords(), createRecords());
        for (int i = 0; i < kFiles; ++i) EXPECT_EQ(readFile(installed("new/" + name(i))), "bytes of " + name(i));
    }
    EXPECT_GT(fired, 1);
}

// The Linux files, except that the write to the run's action log (the first
// temporary file created anew) that holds the record of failingPath fails
// with a full disk, writing nothing.
class FailingLogFiles : public PassingFiles {
public:
    explicit FailingLogFiles(std::string failingPath) : failingRecord_("\t" + failingPath + "\r\n") {}

    int open(const char* path, unsigned access, plat::Disposition disposition,
             std::unique_ptr<plat::File>& file) override {
        const std::string opened = path;
        const bool log = disposition == plat::Disposition::createAlways && opened.size() > 4 &&
                         opened.compare(opened.size() - 4, 4, ".TMP") == 0;
        if (!log || logOpened_.exchange(true)) return real().open(path, access, disposition, file);
        std::unique_ptr<plat::File> real;
        if (const int error = this->real().open(path, access, disposition, real)) return error;
        file = std::make_unique<LogFile>(std::move(real), *this);
        return 0;
    }

    std::atomic<int> failed{0};

private:
    class LogFile : public PassingFile {
    public:
        LogFile(std::unique_ptr<plat::File> file, FailingLogFiles& files)
            : PassingFile(std::move(file)), files_(files) {}
        int write(const void* buffer, uint32_t count, uint32_t& done) override {
            const std::string_view written(static_cast<const char*>(buffer), count);
            if (written.find(files_.failingRecord_) == std::string_view::npos)
                return inner().write(buffer, count, done);
            ++files_.failed;
            done = 0;
            return 112;
        }

    private:
        FailingLogFiles& files_;
    };

    const std::string failingRecord_;
    std::atomic<bool> logOpened_{false};
};

class FailingLogPlatform : public plat::Platform {
public:
    explicit FailingLogPlatform(std::string failingPath) : failing(std::move(failingPath)) {}
    plat::Files& files() override { return failing; }
    FailingLogFiles failing;
};

// Each file's record in turn cannot be written, with the others that went
// in the same write: the writer makes none of their files, the run fails,
// and the revert takes it all back.
TEST_F(InstallRunWriters, ARecordThatCannotBeWrittenFailsTheRunAndTheRevertTakesItAllBack) {
    size_t mostInOneWrite = 0;
    for (int failing = 0; failing < kFiles; ++failing) {
        SCOPED_TRACE(failing);
        TestWini engine;
        loadFiles(engine);
        FailingLogPlatform platform(path(failing));
        {
            plat::ScopedPlatform scope(platform);
            EXPECT_EQ(engine.Install(nullptr), -1);
        }
        EXPECT_EQ(platform.failing.failed, 1);
        std::vector<std::string> unrecorded;
        const ErrorList& errors = *engine.GetErrorList();
        for (int i = 0; i < errors.GetCount(); ++i) {
            const std::string error = errors.At(i);
            const std::string suffix = ": the action log could not record it";
            if (error.rfind("FAILED to Create C:\\Kavo\\new\\n", 0) == 0 && error.size() > suffix.size() &&
                error.compare(error.size() - suffix.size(), suffix.size(), suffix) == 0)
                unrecorded.push_back(error.substr(std::strlen("FAILED to Create "),
                                                  error.size() - suffix.size() - std::strlen("FAILED to Create ")));
        }
        EXPECT_NE(std::find(unrecorded.begin(), unrecorded.end(), path(failing)), unrecorded.end())
            << engine.engineLog.text();
        // Only the files of that write are unrecorded; the rest have records.
        EXPECT_EQ(sortedRecords().size(), createRecords().size() - unrecorded.size());
        const std::vector<std::string> records = sortedRecords();
        for (const std::string& file : unrecorded)
            EXPECT_EQ(std::count(records.begin(), records.end(), "FILE\tCREATE\t" + file), 0) << file;
        expectRevertedWhole(engine);
        mostInOneWrite = std::max(mostInOneWrite, unrecorded.size());
    }
    // The writers write several records at once.
    EXPECT_GT(mostInOneWrite, 1u);
}

// A symbolic link, to a file or to nothing, at a destination or where the
// backup file goes is someone else's: the run writes nothing through it,
// the link stays, and the run fails and names it.
TEST_F(InstallRun, NothingIsWrittenThroughASymbolicLinkAtAPathItWrites) {
    const std::string victim = root() + "/victim.txt";
    const struct {
        const char* linked;
        // Whether the run fails before its action log is put in place.
        bool failsBeforeTheLog;
        // Whether the errors name the link as they should.
        bool (*named)(const ErrorList& errors);
    } cases[] = {
        {"f.txt", true,
         [](const ErrorList& errors) {
             return errors.GetCount() > 0 && std::string(errors.At(0)) ==
                                                 "ERROR: \"C:\\Kavo\\f.txt\" is a symbolic link; no file is written "
                                                 "through it";
         }},
        // Refused before any change, or, for a link the first look passes,
        // when the backup is put in place.
        {"install.bak", false,
         [](const ErrorList& errors) {
             for (int i = 0; i < errors.GetCount(); ++i) {
                 const std::string error = errors.At(i);
                 if (error.find("\"C:\\Kavo\\install.bak\", where its backup file goes, holds what is not the "
                                "installation's") != std::string::npos ||
                     (error.rfind("ERROR: The backup file could not be put at \"C:\\Kavo\\install.bak\"", 0) == 0 &&
                      error.find("(it is a symbolic link)") != std::string::npos))
                     return true;
             }
             return false;
         }},
    };
    for (const auto& row : cases) {
        for (const bool dangling : {false, true}) {
            SCOPED_TRACE(std::string(row.linked) + (dangling ? ", a link to nothing" : ", a link to a file"));
            TestWini engine;
            fs::remove_all(drive("Kavo"));
            fs::remove(victim);
            fs::create_directories(drive("Kavo"));
            if (!dangling) writeFile(victim, "not the product's");
            fs::create_symlink(victim, installed(row.linked));
            engine.payload.files = {{"f.txt", "the product's bytes"}};
            ASSERT_EQ(engine.Load(describeInstallRun("<FileSet Name='S'><FN Dest='[INSTALLDIR]'>f.txt</FN></FileSet>")),
                      0);
            EXPECT_EQ(engine.Install(nullptr), -1);
            EXPECT_TRUE(fs::is_symlink(installed(row.linked)));
            EXPECT_EQ(fs::exists(victim), !dangling);
            if (!dangling) {
                EXPECT_EQ(readFile(victim), "not the product's");
            }
            if (row.failsBeforeTheLog) {
                EXPECT_TRUE(logRecords(installLog()).empty());
            }
            EXPECT_TRUE(row.named(*engine.GetErrorList())) << engine.engineLog.text();
        }
    }
}

// The Linux files, except that right before the run makes the entry whose
// path ends in trigger (a file or a folder), the folder swapped is moved
// aside and a symbolic link to the folder outside put in its place.
class LinkSwappingFiles : public PassingFiles {
public:
    LinkSwappingFiles(std::string trigger, std::string swapped, std::string outside)
        : trigger_(std::move(trigger)), swapped_(std::move(swapped)), outside_(std::move(outside)) {}

    int open(const char* path, unsigned access, plat::Disposition disposition,
             std::unique_ptr<plat::File>& file) override {
        if (disposition != plat::Disposition::openExisting) swapAt(path);
        return real().open(path, access, disposition, file);
    }
    int createDirectory(const char* path) override {
        swapAt(path);
        return real().createDirectory(path);
    }

    std::atomic<bool> swapped{false};

private:
    void swapAt(const std::string& path) {
        if (path.size() < trigger_.size() ||
            path.compare(path.size() - trigger_.size(), trigger_.size(), trigger_) != 0 || swapped.exchange(true))
            return;
        fs::rename(swapped_, swapped_ + ".moved");
        fs::create_directory_symlink(outside_, swapped_);
    }

    std::string trigger_;
    std::string swapped_;
    std::string outside_;
};

class LinkSwappingPlatform : public plat::Platform {
public:
    LinkSwappingPlatform(std::string trigger, std::string swapped, std::string outside)
        : swapping(std::move(trigger), std::move(swapped), std::move(outside)) {}
    plat::Files& files() override { return swapping; }
    LinkSwappingFiles swapping;
};

// A destination folder swapped for a link while the run makes what goes
// into it: nothing is made through the link, on whichever thread the file
// is written, and the run fails.
TEST_F(InstallRun, NothingIsMadeThroughALinkSwappedInForADestinationFolder) {
    const std::string large = largeFileBytes();
    const struct {
        const char* what;
        const char* folder;
        bool existing;
        std::vector<std::string> files;
        const char* trigger;
        const char* swapped;
    } cases[] = {
        {"a small file on a writer", "new", false, {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}, "\\c.txt", "new"},
        {"a large file on the run's thread", "new", false, {"large.bin"}, "\\large.bin", "new"},
        {"a file in a folder that was there", "old", true, {"a.txt"}, "\\a.txt", "old"},
        {"a folder below the swapped one", "new\\deep", false, {"a.txt"}, "\\new\\deep", "new"},
    };
    const std::string outside = root() + "/outside";
    for (const auto& swap : cases) {
        SCOPED_TRACE(swap.what);
        fs::remove_all(drive("Kavo"));
        fs::remove_all(outside);
        fs::create_directories(outside);
        writeFile(outside + "/mine.txt", "mine");
        if (swap.existing) fs::create_directories(drive("Kavo/") + swap.folder);
        TestWini engine;
        std::string entries;
        for (const std::string& name : swap.files) {
            engine.payload.files[name] = name == "large.bin" ? large : "bytes of " + name;
            entries += "<FN Dest='[INSTALLDIR]\\" + std::string(swap.folder) + "'>" + name + "</FN>";
        }
        ASSERT_EQ(engine.Load(describeInstallRun("<FileSet Name='S'>" + entries + "</FileSet>")), 0);
        LinkSwappingPlatform platform(swap.trigger, drive("Kavo/") + swap.swapped, outside);
        {
            plat::ScopedPlatform scope(platform);
            EXPECT_EQ(engine.Install(nullptr), -1);
            EXPECT_TRUE(platform.swapping.swapped);
            (void)engine.RevertInstallation(nullptr);
        }
        EXPECT_EQ(fs::symlink_status(drive("Kavo/") + swap.swapped).type(), fs::file_type::symlink);
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(outside)) left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"mine.txt"});
        EXPECT_EQ(readFile(outside + "/mine.txt"), "mine");
        bool named = false;
        for (int i = 0; i < engine.GetErrorList()->GetCount(); ++i)
            named = named || std::string(engine.GetErrorList()->At(i)).find("A symbolic link is in the way") !=
                                 std::string::npos;
        EXPECT_TRUE(named) << engine.engineLog.text();
    }
}

TEST_F(InstallRun, AFolderMadePartWayIsRecordedDownToItsDeepestLevelAndItsFileIsNotWritten) {
    wini.payload.files = {{"a.txt", "alpha"}, {"b.txt", "beta"}};
    load(
        "<FileSet Name='One'><FN Dest='[INSTALLDIR]'>a.txt</FN><FN Dest='[INSTALLDIR]\\sub\\deep'>b.txt</FN>"
        "</FileSet>");
    {
        // C:\Kavo and sub are made, deep is not.
        plat::ScopedFault fault(plat::Facility::files, 3, EIO, "mkdir");
        EXPECT_EQ(wini.Install(&ui), -1);
        EXPECT_TRUE(fault.fired());
    }
    EXPECT_EQ(logRecords(installLog()),
              (std::vector<std::string>{"DIR\t2\tC:\\Kavo\\sub\\", "FILE\tCREATE\tC:\\Kavo\\a.txt"}));
    EXPECT_FALSE(fs::exists(installed("sub/deep")));
    EXPECT_EQ(errors(),
              std::vector<std::string>{
                  "FAILED to Create C:\\Kavo\\sub\\deep\\b.txt: its folder could not be created: Input/output error"});
}

// A folder on a drive the machine lacks cannot be made, and the line says
// why as the system does.
TEST_F(InstallRun, AFolderOnAMissingDriveNamesTheSystemsReason) {
    wini.payload.files = {{"a.txt", "alpha"}};
    load("<FileSet Name='One'><FN Dest='Q:\\Kavo'>a.txt</FN></FileSet>");
    EXPECT_EQ(wini.Install(&ui), -1);
    EXPECT_EQ(errors(), std::vector<std::string>{"FAILED to Create Q:\\Kavo\\a.txt: its folder could not be created: "
                                                 "No such file or directory"});
}

// In a folder the run made a file is created without a look first, so that
// each file costs its own open, write and close, and every four files one
// write of their records; a file that is there after all, as an earlier
// entry of the run put it, is met as any file that is there.
TEST_F(InstallRun, FilesInAFolderTheRunMadeAreCreatedWithoutALook) {
    const auto callsFor = [this](const char* call, int files) {
        TestWini engine;
        fs::remove_all(drive("Kavo"));
        std::string entries;
        for (int i = 0; i < files; ++i) {
            const std::string name = "f" + std::to_string(i) + ".txt";
            engine.payload.files[name] = "bytes of " + name;
            entries += "<FN Dest='[INSTALLDIR]\\new'>" + name + "</FN>";
        }
        EXPECT_EQ(engine.Load(describeInstallRun("<FileSet Name='S'>" + entries + "</FileSet>")), 0);
        plat::ScopedFault counter(plat::Facility::files, 1000000, EIO, call);
        EXPECT_EQ(engine.Install(nullptr), 0) << engine.engineLog.text();
        return counter.calls();
    };
    const struct {
        const char* call;
        int perFile;
        int perFourFiles;
    } costs[] = {{"open", 1, 0}, {"write", 1, 1}, {"close", 1, 0}, {"lseek", 0, 0}, {"stat", 0, 0}, {"fstat", 0, 0}};
    for (const auto& cost : costs) {
        SCOPED_TRACE(cost.call);
        EXPECT_EQ(callsFor(cost.call, 9) - callsFor(cost.call, 1), 8 * cost.perFile + 2 * cost.perFourFiles);
    }

    for (const bool same : {false, true}) {
        SCOPED_TRACE(same ? "the same bytes twice" : "other bytes over the first");
        TestWini engine;
        fs::remove_all(drive("Kavo"));
        engine.payload.files = {{"one", "first"}, {"two", same ? "first" : "second"}};
        // Entries of a set come in reverse order: "two" is written first.
        ASSERT_EQ(engine.Load(describeInstallRun("<FileSet Name='S'><FN Dest='[INSTALLDIR]\\new' Alias='one'>f.txt</FN>"
                                                 "<FN Dest='[INSTALLDIR]\\new' Alias='two'>f.txt</FN></FileSet>")),
                  0);
        EXPECT_EQ(engine.Install(nullptr), 0) << engine.engineLog.text();
        const std::string path = "C:\\Kavo\\new\\f.txt";
        // The run's own bytes are no one else's: nothing of them is saved,
        // and bytes left as they are need no record.
        std::vector<std::string> records{"DIR\t2\tC:\\Kavo\\new\\", "FILE\tCREATE\t" + path};
        if (!same) records.push_back("FILE\tCREATE\t" + path);
        EXPECT_EQ(logRecords(installLog()), records);
        EXPECT_EQ(readFile(installed("new/f.txt")), "first");
        EXPECT_EQ(savedFiles(installed("install.bak")).size(), 0u);
        EXPECT_EQ(engine.RevertInstallation(nullptr), 0);
        EXPECT_FALSE(fs::exists(drive("Kavo")));
    }
}

// A BackupExisting entry's file that was not there gets the MD5 of its
// bytes recorded (md5sum's), in a folder the run made too, and again when the
// run writes other bytes over it, whatever the later entry's flag: its
// uninstall finds the bytes the run left and deletes the file.
TEST_F(InstallRun, TheBytesOfABackupExistingFileThatWasNotThereAreRecorded) {
    const std::string path = "C:\\Kavo\\new\\f.txt";
    const std::string first = "MD5\t" + path + "\t8b04d5e3775d298e78455efc5ca404d5";
    const std::string second = "MD5\t" + path + "\ta9f0e61a137d86aa9db53465e0801612";
    const std::string created = "FILE\tCREATE\t" + path;
    const struct {
        const char* name;
        // Written in this order (the set's entries go in last first).
        std::vector<std::pair<std::string, const char*>> writes;
        std::vector<std::string> records;
    } cases[] = {
        {"once", {{"first", " BackupExisting=''"}}, {first, created}},
        {"the same bytes twice", {{"first", " BackupExisting=''"}, {"first", ""}}, {first, created}},
        {"other bytes without BackupExisting",
         {{"first", " BackupExisting=''"}, {"second", ""}},
         {first, created, second, created}},
        {"other bytes with BackupExisting",
         {{"first", ""}, {"second", " BackupExisting=''"}},
         {created, second, created}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestWini engine;
        fs::remove_all(drive("Kavo"));
        std::string entries;
        for (size_t i = 0; i < c.writes.size(); ++i) {
            const std::string alias = "e" + std::to_string(i);
            engine.payload.files[alias] = c.writes[i].first;
            entries =
                "<FN Dest='[INSTALLDIR]\\new' Alias='" + alias + "'" + c.writes[i].second + ">f.txt</FN>" + entries;
        }
        ASSERT_EQ(engine.Load(describeInstallRun("<FileSet Name='S'>" + entries + "</FileSet>")), 0);
        ASSERT_EQ(engine.Install(nullptr), 0) << engine.engineLog.text();
        std::vector<std::string> records{"DIR\t2\tC:\\Kavo\\new\\"};
        records.insert(records.end(), c.records.begin(), c.records.end());
        EXPECT_EQ(logRecords(installLog()), records);
        EXPECT_EQ(readFile(installed("new/f.txt")), c.writes.back().first);
        TestWini remover;
        ASSERT_EQ(remover.Load(describeInstallRun("")), 0);
        ASSERT_EQ(remover.OpenPayload("C:\\Kavo\\install.log", 0, kRunUninstall), 0);
        EXPECT_EQ(remover.Uninstall(nullptr, nullptr), 0) << remover.engineLog.text();
        EXPECT_FALSE(fs::exists(installed("new")));
    }
}

TEST_F(InstallRun, AnActionLogThatCannotBePutInPlaceIsKeptAndNamed) {
    fs::create_directories(drive("Kavo"));
    // A file stands where the log's folder belongs.
    writeFile(installed("logs"), "in the way");
    wini.payload.files["a.txt"] = "alpha";
    load("<FileSet Name='S'><FN Dest='[INSTALLDIR]'>a.txt</FN></FileSet>", "", "[INSTALLDIR]\\logs\\install.log");
    EXPECT_EQ(wini.Install(&ui), -1);
    const std::string kept = wini.KeptActionLog();
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(logRecords(readFile(onDrive(kept))), std::vector<std::string>{"FILE\tCREATE\tC:\\Kavo\\a.txt"});
    EXPECT_TRUE(
        wini.engineLog.contains("ERROR: The action log could not be put at \"C:\\Kavo\\logs\\install.log\"; "
                                "it is kept at \"" +
                                kept + "\" (Not a directory)"))
        << wini.engineLog.text();
    EXPECT_EQ(wini.KeptBackupFile().empty(), false);
    EXPECT_TRUE(fs::exists(onDrive(wini.KeptBackupFile())));
    EXPECT_EQ(temporaryFiles().size(), 2u);
    EXPECT_EQ(readFile(installed("logs")), "in the way");
    EXPECT_EQ(ui.callsTo("SetStatusText").back(), "SetStatusText \"There were errors during the installation.\"");
    EXPECT_EQ(variable("INSTALL_ERROR"), "1");
}

// The closing flush, or one begun while the files were written: a file
// system tells of a write-back error once, so the first to hear of it
// fails the run.
TEST_F(InstallRun, ARunWhoseFilesCannotBeForcedToTheDiskFails) {
    for (const plat::Facility facility : {plat::Facility::files, plat::Facility::writeback}) {
        SCOPED_TRACE(facility == plat::Facility::files ? "the closing flush" : "an early flush");
        TestWini engine;
        ScriptedUI journal;
        fs::remove_all(drive("Kavo"));
        fs::create_directories(drive("Kavo"));
        engine.payload.files["a.txt"] = "alpha";
        ASSERT_EQ(engine.Load(describeInstallRun("<FileSet Name='S'><FN Dest='[INSTALLDIR]'>a.txt</FN></FileSet>")), 0);
        plat::ScopedFault fault(facility, 1, EIO, "syncfs");
        EXPECT_EQ(engine.Install(&journal), -1);
        EXPECT_TRUE(fault.fired());
        EXPECT_EQ(fault.calls(), 1) << "one flush for the one file system";
        std::vector<std::string> errors;
        for (int i = 0; i < engine.GetErrorList()->GetCount(); ++i) errors.emplace_back(engine.GetErrorList()->At(i));
        EXPECT_EQ(errors, std::vector<std::string>{"ERROR: What was written to \"C:\\Kavo\\\" could not be forced to "
                                                   "the disk: Input/output error"});
        EXPECT_EQ(readFile(installed("a.txt")), "alpha");
        EXPECT_EQ(journal.callsTo("SetStatusText").back(),
                  "SetStatusText \"There were errors during the installation.\"");
        char failed[8] = {};
        engine.GetVariable("INSTALL_ERROR", failed, sizeof failed);
        EXPECT_STREQ(failed, "1");
    }
}

TEST_F(InstallRun, WithoutABackupPathOnlyARunThatSavedNoFileSucceeds) {
    for (const bool overwrites : {false, true}) {
        SCOPED_TRACE(overwrites ? "a file saved" : "no file saved");
        TestWini engine;
        ScriptedUI journal;
        fs::remove_all(drive("Kavo"));
        fs::remove_all(drive("Temp"));
        fs::create_directories(drive("Kavo"));
        fs::create_directories(drive("Temp"));
        if (overwrites) writeFile(installed("f.txt"), "old");
        engine.payload.files["f.txt"] = "new";
        std::string description =
            describeInstallRun("<FileSet Name='S'><FN Dest='[INSTALLDIR]' BackupExisting=''>f.txt</FN></FileSet>");
        const std::string backupElement = "<InstallBackupFile>[INSTALLDIR]\\install.bak</InstallBackupFile>";
        description.erase(description.find(backupElement), backupElement.size());
        ASSERT_EQ(engine.Load(description), 0);
        EXPECT_EQ(engine.Install(&journal), overwrites ? -1 : 0) << engine.engineLog.text();
        EXPECT_EQ(readFile(installed("f.txt")), "new");
        EXPECT_EQ(engine.KeptBackupFile().empty(), !overwrites);
        EXPECT_EQ(temporaryFiles().size(), overwrites ? 1u : 0u);
    }
}

TEST_F(InstallRun, AFrontEndThatIgnoresErrorsGetsNoSummaryAndLeavesInstallErrorAlone) {
    wini.payload.files.clear();
    load("<FileSet Name='S'><FN Dest='[INSTALLDIR]'>gone.txt</FN></FileSet>");
    ScriptedUI ignoring(0, 1);
    EXPECT_EQ(wini.Install(&ignoring), -1);
    EXPECT_EQ(variable("INSTALL_ERROR"), "0");
    for (const std::string& line : ignoring.callsTo("AddDetailLine"))
        EXPECT_EQ(line.find("Encountered errors during installation:"), std::string::npos);
    EXPECT_FALSE(wini.engineLog.contains("WARNING: An error ocurred during installation"));
}

TEST_F(InstallRun, AProgramRunningFromTheFileIsStoppedAndItsFileRewritten) {
    const std::string program = "C:\\Kavo\\busy.exe";
    fs::create_directories(drive("Kavo"));
    const std::unique_ptr<plat::Process> running = startProgramAt(SERVICE_HELPER_PATH, program);
    ASSERT_NE(running, nullptr);
    wini.payload.files["busy.exe"] = "#!/bin/sh\necho new\n";
    load("<FileSet Name='S'><FN Dest='[INSTALLDIR]'>busy.exe</FN></FileSet>");
    EXPECT_EQ(wini.Install(&ui), 0) << wini.engineLog.text();
    EXPECT_EQ(running->wait(plat::kInfinite), plat::kWaitObject0);
    EXPECT_EQ(readFile(installed("busy.exe")), "#!/bin/sh\necho new\n");
    // Whatever the program held unsaved is lost: the user is told.
    EXPECT_EQ(details()[0], "AddDetailLine \"Stopped C:\\Kavo\\busy.exe, which was running.\" 1");
    EXPECT_EQ(details()[1], "AddDetailLine \"Overwrite C:\\Kavo\\busy.exe\" 1");
    EXPECT_TRUE(wini.engineLog.contains("Stopped C:\\Kavo\\busy.exe, which was running."));
}

// Records the saves and uninstalls of earlier installations instead of
// making them.
class RecordingUninstallsWini : public TestWini {
public:
    int IsApplicationInstalled(const char* name) override { return installedApplications.count(name) ? 1 : 0; }
    int FindApplication(const char* name, std::string& reason) override {
        if (unknownApplications.count(name) == 0) return IsApplicationInstalled(name);
        reason = "Input/output error";
        return -1;
    }
    void SaveEarlierInstallation(InstallerUI*, const char* name) override {
        uninstallCalls.push_back("save " + std::string(name));
    }
    int UninstallApplication(InstallerUI*, const char* name, int isThisProduct) override {
        uninstallCalls.push_back("uninstall " + std::string(name) + " " + std::to_string(isThisProduct));
        const auto failure = failingApplications.find(name);
        return failure == failingApplications.end() ? 0 : -1;
    }
    int UnregisterApplication(const char* name) override {
        uninstallCalls.push_back("unregister " + std::string(name));
        return 1;
    }

    std::set<std::string> installedApplications;
    std::set<std::string> unknownApplications;
    std::set<std::string> failingApplications;
    std::vector<std::string> uninstallCalls;
};

// An engine whose earlier installation cannot be saved.
class RefusingSaveWini : public RecordingUninstallsWini {
public:
    void SaveEarlierInstallation(InstallerUI* ui, const char* name) override {
        RecordingUninstallsWini::SaveEarlierInstallation(ui, name);
        throw InstallerError("ERROR: Failed to create uninstall backup of files of \"%s\"; it was not uninstalled",
                             name);
    }
};

std::string describeEarlierInstallations(const char* shouldUninstall) {
    return std::string(
               "<?xml version='1.0'?><OrvikGroupInstallation><ProductDesc><Fullname>Kavo Run</Fullname>"
               "<LegacyApplication>Old One</LegacyApplication><LegacyApplication/>"
               "<LegacyApplication>Old Two</LegacyApplication></ProductDesc>"
               "<InstallerControlVariables><ShouldUninstall>SHOULD</ShouldUninstall>"
               "<UninstallError>UNINSTALL_ERROR</UninstallError></InstallerControlVariables>"
               "<DefValues><Value Name='SHOULD' DataType='value'>") +
           shouldUninstall +
           "</Value><Value Name='UNINSTALL_ERROR' DataType='value'>0</Value></DefValues>"
           "<Dialogs><Welcome/></Dialogs></OrvikGroupInstallation>";
}

// The product's earlier installation is saved before anything is
// uninstalled, so that a save that fails leaves every one as it was.
TEST_F(InstallRun, EarlierInstallationsAreUninstalledLegacyFirstAndTheProductLast) {
    const struct {
        const char* label;
        const char* shouldUninstall;
        std::set<std::string> installed;
        std::set<std::string> failing;
        int result;
        std::vector<std::string> calls;
    } cases[] = {
        {"not asked", "0", {"Old One", "Kavo Run"}, {}, 0, {}},
        {"not asked (empty)", "", {"Old One", "Kavo Run"}, {}, 0, {}},
        {"every one installed",
         "1",
         {"Old One", "Old Two", "Kavo Run"},
         {},
         0,
         {"save Kavo Run", "uninstall Old One 0", "unregister Old One", "uninstall Old Two 0", "unregister Old Two",
          "uninstall Kavo Run 1"}},
        {"only the product, failing", "1", {"Kavo Run"}, {"Kavo Run"}, 1, {"save Kavo Run", "uninstall Kavo Run 1"}},
        // One that failed is still installed, and the run installs nothing:
        // its entry stays, and nothing more is uninstalled.
        {"a legacy one failing", "1", {"Old Two"}, {"Old Two"}, 1, {"uninstall Old Two 0"}},
        {"a legacy one failing before the product",
         "1",
         {"Old One", "Kavo Run"},
         {"Old One"},
         1,
         {"save Kavo Run", "uninstall Old One 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        RecordingUninstallsWini engine;
        ASSERT_EQ(engine.Load(describeEarlierInstallations(c.shouldUninstall)), 0);
        engine.installedApplications = c.installed;
        engine.failingApplications = c.failing;
        EXPECT_EQ(engine.UninstallPreviousInstallations(&ui), c.result);
        EXPECT_EQ(engine.uninstallCalls, c.calls);
        char error[8] = {};
        engine.GetVariable("UNINSTALL_ERROR", error, sizeof error);
        EXPECT_STREQ(error, c.result ? "1" : "0");
    }
}

// An installation whose entry cannot be looked at is never taken for absent:
// nothing is saved or uninstalled, and the install run changes nothing.
TEST_F(InstallRun, AnEarlierInstallationThatCannotBeLookedForChangesNothing) {
    for (const char* unknown : {"Kavo Run", "Old Two"}) {
        SCOPED_TRACE(unknown);
        RecordingUninstallsWini engine;
        ASSERT_EQ(engine.Load(describeEarlierInstallations("1")), 0);
        engine.installedApplications = {"Kavo Run", "Old One"};
        engine.unknownApplications = {unknown};
        try {
            engine.UninstallPreviousInstallations(&ui);
            ADD_FAILURE() << "taken for absent";
        } catch (const InstallerError& error) {
            EXPECT_EQ(std::string(error.GetText()), "ERROR: Whether \"" + std::string(unknown) +
                                                        "\" is installed cannot be told: Input/output error");
        }
        EXPECT_TRUE(engine.uninstallCalls.empty());
        EXPECT_EQ(engine.Install(nullptr), -1);
        EXPECT_TRUE(engine.uninstallCalls.empty());
        std::vector<std::string> listed;
        for (int i = 0; i < engine.GetErrorList()->GetCount(); ++i) listed.push_back(engine.GetErrorList()->At(i));
        EXPECT_NE(std::find(listed.begin(), listed.end(),
                            "ERROR: Nothing was installed, as whether an earlier installation is there cannot be told"),
                  listed.end());
    }
}

TEST_F(InstallRun, TheInstallRunHandlesEarlierInstallationsOnce) {
    RecordingUninstallsWini engine;
    ASSERT_EQ(engine.Load(describeEarlierInstallations("1")), 0);
    engine.installedApplications = {"Kavo Run"};
    // Without an action log path the run fails, after the uninstall.
    EXPECT_EQ(engine.Install(nullptr), -1);
    EXPECT_EQ(engine.Install(nullptr), -1);
    EXPECT_EQ(engine.uninstallCalls, (std::vector<std::string>{"save Kavo Run", "uninstall Kavo Run 1"}));
}

// An installation of one file that asks to uninstall the product's
// earlier installation first.
std::string describeUpgradeRun() {
    std::string description = describeInstallRun("<FileSet Name='Main'><FN Dest='[INSTALLDIR]'>a.txt</FN></FileSet>");
    const std::string controls = "<InstallError>INSTALL_ERROR</InstallError>";
    description.replace(description.find(controls), controls.size(),
                        controls + "<ShouldUninstall>SHOULD</ShouldUninstall>");
    const std::string values = "<DefValues>";
    description.replace(description.find(values), values.size(),
                        values + "<Value Name='SHOULD' DataType='value'>1</Value>");
    return description;
}

// An earlier installation that could not be saved, or whose uninstall
// failed, stands as it was installed: the run makes no change over it, and
// its refusal names the cause.
TEST_F(InstallRun, AnEarlierInstallationThatCannotBeUninstalledFailsTheRunBeforeItsFirstChange) {
    const std::string earlierFailed = "ERROR: The earlier installation \"Kavo Run\" could not be uninstalled";
    const std::string notSaved =
        "ERROR: Failed to create uninstall backup of files of \"Kavo Run\"; it was not uninstalled";
    const std::string nothingInstalled =
        "ERROR: Nothing was installed, as an earlier installation could not be uninstalled";
    const std::string description = describeUpgradeRun();
    const struct {
        const char* label;
        std::unique_ptr<RecordingUninstallsWini> engine;
        std::vector<std::string> errors;
        std::vector<std::string> calls;
    } cases[] = {
        {"its uninstall failed",
         std::make_unique<RecordingUninstallsWini>(),
         {earlierFailed, nothingInstalled},
         {"save Kavo Run", "uninstall Kavo Run 1"}},
        {"it could not be saved",
         std::make_unique<RefusingSaveWini>(),
         {notSaved, nothingInstalled},
         {"save Kavo Run"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        RecordingUninstallsWini& engine = *c.engine;
        engine.payload.files["a.txt"] = "new";
        ASSERT_EQ(engine.Load(description), 0) << engine.engineLog.text();
        engine.installedApplications = {"Kavo Run"};
        engine.failingApplications = {"Kavo Run"};
        EXPECT_EQ(engine.Install(nullptr), -1);
        EXPECT_EQ(engine.uninstallCalls, c.calls);
        EXPECT_FALSE(fs::exists(drive("Kavo")));
        EXPECT_FALSE(fs::exists(drive("Temp")) && !temporaryFiles().empty());
        std::vector<std::string> texts;
        for (int i = 0; i < engine.GetErrorList()->GetCount(); ++i) texts.push_back(engine.GetErrorList()->At(i));
        EXPECT_EQ(texts, c.errors);
        char error[8] = {};
        engine.GetVariable("INSTALL_ERROR", error, sizeof error);
        EXPECT_STREQ(error, "1");
    }
}

// The page that uninstalls them before the run fails the same way.
TEST_F(InstallRun, AnEarlierInstallationThatThePageCouldNotUninstallFailsTheRunBeforeItsFirstChange) {
    RecordingUninstallsWini engine;
    engine.payload.files["a.txt"] = "new";
    ASSERT_EQ(engine.Load(describeUpgradeRun()), 0) << engine.engineLog.text();
    engine.installedApplications = {"Kavo Run"};
    engine.failingApplications = {"Kavo Run"};
    EXPECT_EQ(engine.UninstallPreviousInstallations(nullptr), 1);
    EXPECT_EQ(engine.Install(nullptr), -1);
    EXPECT_EQ(engine.uninstallCalls, (std::vector<std::string>{"save Kavo Run", "uninstall Kavo Run 1"}));
    EXPECT_FALSE(fs::exists(drive("Kavo")));
}

// A folder that no page asked for is judged as a page would judge it,
// before the earlier installation is touched, whether the run or the page
// that uninstalls it comes first.
TEST_F(InstallRun, ARefusedFolderVariableFailsTheRunBeforeItsFirstChange) {
    const std::string wildcards =
        "<UninstallWildcards><Files Dest='[INSTALLDIR]'>install.*</Files></UninstallWildcards>";
    std::string description = describeUpgradeRun();
    description.insert(description.find("</OrvikGroupInstallation>"), wildcards);
    const struct {
        const char* folder;
        std::string reason;
    } cases[] = {
        {"C:\\", "The uninstall could not delete \"install.*\" in \"C:\\\": the folder is a root."},
        // A drive alone is judged as its root, where its places lie.
        {"C:", "The uninstall could not delete \"install.*\" in \"C:\\\": the folder is a root."},
    };
    for (const auto& c : cases) {
        for (const bool pageFirst : {false, true}) {
            SCOPED_TRACE(std::string(c.folder) + (pageFirst ? ", the page first" : ""));
            RecordingUninstallsWini engine;
            engine.payload.files["a.txt"] = "new";
            ASSERT_EQ(engine.Load(description), 0) << engine.engineLog.text();
            engine.SetVariable("INSTALLDIR", c.folder);
            engine.installedApplications = {"Kavo Run"};
            if (pageFirst) {
                EXPECT_EQ(engine.UninstallPreviousInstallations(nullptr), 0);
            }
            EXPECT_EQ(engine.Install(nullptr), -1);
            EXPECT_EQ(engine.uninstallCalls, std::vector<std::string>{});
            std::vector<std::string> texts;
            for (int i = 0; i < engine.GetErrorList()->GetCount(); ++i) texts.push_back(engine.GetErrorList()->At(i));
            EXPECT_EQ(texts,
                      std::vector<std::string>{"ERROR: Nothing was installed, as the folder INSTALLDIR names, \"" +
                                               std::string(c.folder) + "\", was refused: " + c.reason});
            EXPECT_FALSE(fs::exists(drive("a.txt")));
            EXPECT_FALSE(fs::exists(drive("install.log")));
            EXPECT_TRUE(!fs::exists(drive("Temp")) || temporaryFiles().empty());
        }
    }
}

// A write before the run's first change that fails: the call of the files
// facility and the error the run names.
struct FailedHeadWrite {
    const char* what;
    const char* call;
    int nth;
    const char* error;
};

// Without its head a backup file reads as none, and its saved files could
// never come back; without the log's head its records would be misread.
TEST_F(InstallRun, AHeadThatCannotBeWrittenFailsTheRunBeforeItsFirstChange) {
    const FailedHeadWrite cases[] = {
        {"the backup file's head", "write", 1, "ERROR: Writing the backup file failed: No space left on device"},
        {"the log's first line", "write", 2, "ERROR: Writing the action log failed: No space left on device"},
        {"a variable's line", "write", 5, "ERROR: Writing the action log failed: No space left on device"},
    };
    for (const FailedHeadWrite& c : cases) {
        SCOPED_TRACE(c.what);
        TestWini engine;
        ScriptedUI journal;
        engine.payload.files["a.txt"] = "alpha";
        ASSERT_EQ(engine.Load(describeInstallRun("<FileSet Name='S'><FN Dest='[INSTALLDIR]'>a.txt</FN></FileSet>")), 0);
        {
            plat::ScopedFault fault(plat::Facility::files, c.nth, ENOSPC, c.call);
            EXPECT_EQ(engine.Install(&journal), -1);
            EXPECT_TRUE(fault.fired());
        }
        EXPECT_FALSE(fs::exists(drive("Kavo")));
        EXPECT_TRUE(temporaryFiles().empty());
        ASSERT_EQ(engine.GetErrorList()->GetCount(), 1);
        EXPECT_EQ(engine.GetErrorList()->At(0), std::string(c.error));
        char error[8] = {};
        engine.GetVariable("INSTALL_ERROR", error, sizeof error);
        EXPECT_STREQ(error, "1");
        // Nothing of the run is there to undo.
        EXPECT_EQ(engine.RevertInstallation(&journal), 0);
    }
}

// A change recorded after the log is in place, as a page's trigger makes
// it, whose record or whose change fails.
// Installs a.txt with engine, whose description holds more besides.
void installOneFile(TestWini& engine, const std::string& more) {
    engine.payload.files["a.txt"] = "alpha";
    ASSERT_EQ(engine.Load(describeInstallRun("<FileSet Name='S'><FN Dest='[INSTALLDIR]'>a.txt</FN></FileSet>", more)),
              0);
    ASSERT_EQ(engine.Install(nullptr), 0) << engine.engineLog.text();
}

struct FailedLaterChange {
    const char* what;
    plat::Facility facility;
    const char* call;
    int nth;
    const char* error;
};

TEST_F(InstallRun, AChangeThatFailsAfterTheLogIsInPlaceFailsAndRevertsTheRun) {
    const FailedLaterChange cases[] = {
        {"the key's record", plat::Facility::files, "write", 1,
         "ERROR: The change of \"HKEY_LOCAL_MACHINE\\Software\\Kavo Run\" could not be recorded in the action log; it "
         "was not made: Input/output error"},
        {"the value's record", plat::Facility::files, "write", 2,
         "ERROR: The change of \"HKEY_LOCAL_MACHINE\\Software\\Kavo Run\" could not be recorded in the action log; it "
         "was not made: Input/output error"},
        {"the value", plat::Facility::registry, "rename", 2,
         "ERROR: Could not write registry value \"Dir\" of \"HKEY_LOCAL_MACHINE\\Software\\Kavo Run\": "
         "Input/output error"},
    };
    for (const FailedLaterChange& c : cases) {
        SCOPED_TRACE(c.what);
        TestWini engine;
        installOneFile(engine,
                       "<Later><Registry><AddValue Place='HKEY_LOCAL_MACHINE' Path='Software\\Kavo Run' Value='Dir' "
                       "Expand='1'>[INSTALLDIR]</AddValue></Registry></Later>");
        const std::string placed = installLog();
        {
            plat::ScopedFault fault(c.facility, c.nth, EIO, c.call);
            EXPECT_EQ(engine.RunActions(nullptr, "Later"), 1);
            EXPECT_TRUE(fault.fired());
        }
        EXPECT_EQ(engine.InstallRunFailed(), 1);
        EXPECT_TRUE(engine.GetErrorList()->GetCount() > 0 && engine.GetErrorList()->At(0) == std::string(c.error))
            << engine.engineLog.text();
        EXPECT_TRUE(engine.engineLog.contains("Uninstalling current installation (Revert)"));
        // The run's folder goes with its log, which held no part of a record.
        EXPECT_FALSE(fs::exists(drive("Kavo"))) << placed;
        EXPECT_TRUE(temporaryFiles().empty());
        plat::RegistryKey key;
        EXPECT_EQ(plat::current().registry().openKey(plat::rootKey(plat::RegistryRoot::localMachine),
                                                     "Software\\Kavo Run", plat::kKeyRead, key),
                  plat::kErrorFileNotFound);
    }
}

// A copy made after the log is in place, as a page's trigger makes it, is
// recorded there; one that cannot be made, over a file that no backup file
// can save any more, fails and reverts the run.
TEST_F(InstallRun, ACopyAfterTheLogIsInPlaceIsRecordedThereOrFailsAndRevertsTheRun) {
    fs::create_directories(drive("Data"));
    writeFile(drive("Data/user.txt"), "the user's");
    TestWini engine;
    installOneFile(engine,
                   "<Later><CopyFile Dest='[INSTALLDIR]\\later.txt'>[INSTALLDIR]\\a.txt</CopyFile></Later>"
                   "<Over><CopyFile Dest='C:\\Data\\user.txt'>[INSTALLDIR]\\a.txt</CopyFile></Over>");
    EXPECT_EQ(engine.RunActions(nullptr, "Later"), 0) << engine.engineLog.text();
    EXPECT_EQ(logRecords(installLog()).back(), "FILE\tCREATE\tC:\\Kavo\\later.txt");
    EXPECT_EQ(engine.InstallRunFailed(), 0);

    EXPECT_EQ(engine.RunActions(nullptr, "Over"), 1);
    EXPECT_EQ(engine.InstallRunFailed(), 1);
    EXPECT_EQ(readFile(drive("Data/user.txt")), "the user's");
    EXPECT_FALSE(fs::exists(drive("Kavo"))) << engine.engineLog.text();
}

}  // namespace
}  // namespace install_run_test
