#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "operations/undo/backup_file.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/system_call.h"
#include "tests/support/log_capture.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"

namespace backup_file_test {
namespace {

// sizeof counts the closing zero byte as well: 38 characters and the zero make the 39 bytes that
// start a backup file.
const char kHeaderBytes[] = "Orvik Software installer backup file.\n";

// Turns pairs of hexadecimal digits into bytes. Blanks may stand between pairs: stepping back one
// and then on two by the loop moves past just the blank. A last digit without a partner is
// dropped.
std::string FromHex(const char* hex) {
    std::string bytes;
    for (const char* at = hex; at[0] && at[1]; at += 2) {
        if (*at == ' ') {
            --at;
            continue;
        }
        bytes += static_cast<char>(std::stoi(std::string(at, 2), nullptr, 16));
    }
    return bytes;
}

// The backup file that holds "C:\a.txt" with the contents "abc".
std::string BackupOfAbcFile() {
    // A record is a 2-byte name length, the name, an 8-byte size, a 4-byte checksum and the
    // contents, numbers with the low byte first. C:\a.txt has 8 characters and a zero byte, hence
    // 0900. The end record is a name of length 1, the zero byte alone.
    return FromHex(
        "4f7276696b20536f66747761726520696e7374616c6c6572206261636b75702066696c652e0a00"  // header
        "0900 433a5c612e74787400 0300000000000000 63000000 616263"                        // C:\a.txt, 3 bytes, 0x63
        "0100 00");                                                                       // end record
}

// One record as addFile writes it.
std::string RecordOf(const std::string& name, const std::string& contents, uint32_t checksum) {
    std::string bytes;
    // Writes the low byte first whatever the machine's own byte order: put(9, 2) gives 09 00.
    const auto put = [&](uint64_t value, int count) {
        for (int i = 0; i < count; ++i) bytes += static_cast<char>(value >> (8 * i));
    };
    put(name.size() + 1, 2);
    bytes += name + '\0';
    put(contents.size(), 8);
    put(checksum, 4);
    return bytes + contents;
}

using Marks = std::vector<std::pair<std::string, RestoreMark>>;

// The marks of the report by name in the drive's folder.
Marks MarksOf(const RestoreReport& report) {
    Marks marks;
    // Drops the three characters "C:\", so the marks compare with the plain names the tests use.
    for (const RestoreReport::Entry& entry : report.entries) marks.emplace_back(entry.path.substr(3), entry.mark);
    return marks;
}

// The path on drive C of a name in the drive's folder, which is the tests'
// current folder: the platform takes no relative path.
std::string OnDriveC(const std::string& name) { return "C:\\" + name; }

// Gives each test its own drive C as the current folder, a log and a scripted user interface. The
// fixture clears neither between restores, so in a test that loops they hold the text of earlier
// rounds too.
class Backup : public TempPlatformRoot {
protected:
    void SetUp() override {
        TempPlatformRoot::SetUp();
        std::filesystem::create_directories(onDriveC("C:\\"));
        std::filesystem::current_path(onDriveC("C:\\"));
    }

    // Restores the backup at path, writing only the restorable paths:
    // restore's result (-1 also when the file is refused for reading), with
    // the report filled.
    int Restore(const std::string& path, RestoreReport& report, const RestorablePaths& restorable) {
        // A new object for reading, as a later run would have. The open's result is dropped
        // because restore on a file that did not open returns -1 itself.
        BackupFile backup;
        (void)backup.openForRead(path.c_str());
        return backup.restore(restorable, &log, &ui, &report);
    }

    LogCapture log;
    ScriptedUI ui;
};

TEST_F(Backup, WrittenFilesRestoreByteIdentical) {
    // The i / 251 part shifts the pattern by one every 251 bytes, so it does not repeat every 256
    // bytes and a block restored in the wrong place would show.
    std::string large(70001, '\0');
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + i / 251);
    const std::vector<std::pair<std::string, std::string>> files = {
        {"abc.txt", "abc"}, {"empty.txt", ""}, {"large.bin", large}, {"sub dir/inner.txt", "inner blanks"}};
    std::filesystem::create_directory("sub dir");
    BackupFile backup;
    ASSERT_EQ(backup.openForWrite(OnDriveC("saved.bak").c_str()), 0);
    for (const auto& [name, contents] : files) {
        writeFile(name, contents);
        // With 0 and false the record gets the checksum of the file's own bytes, and with true the
        // one passed in, which stands for what the installation is about to write. An ErrorChain
        // that is not set means success.
        EXPECT_FALSE(backup.addFile(OnDriveC(name).c_str(), 1024, 0, false).isSet()) << name;
    }
    EXPECT_EQ(backup.close(), 0);
    RestorablePaths restorable;
    for (const auto& file : files) {
        // With nothing in place there is no file to compare, so each one has to be made anew from
        // its record.
        std::filesystem::remove(file.first);
        restorable.insert(OnDriveC(file.first));
    }

    RestoreReport report;
    EXPECT_EQ(Restore(OnDriveC("saved.bak"), report, restorable), 0);
    // Set once the end record is met, so it tells a complete backup from a cut one.
    EXPECT_TRUE(report.reachedEnd);
    Marks expected;
    for (const auto& [name, contents] : files) {
        EXPECT_EQ(readFile(name), contents) << name;
        expected.emplace_back(name, RestoreMark::Restored);
    }
    EXPECT_EQ(MarksOf(report), expected);
}

// A file with one name comes back as a new file in its place; one with more
// names comes back where it stands, under each of them. Either gets the
// time the action log recorded of it.
TEST_F(Backup, ARestoredFileKeepsWhatItIsAndGetsItsTimeBack) {
    std::filesystem::create_directory("other");
    BackupFile backup;
    ASSERT_EQ(backup.openForWrite(OnDriveC("saved.bak").c_str()), 0);
    for (const char* name : {"single.txt", "linked.txt"}) {
        writeFile(name, "user's bytes");
        // The saved bytes are the user's, the checksum that of "product", which the next line puts
        // in place; restore writes over a file that matches it.
        EXPECT_FALSE(backup.addFile(OnDriveC(name).c_str(), 1024, ContentChecksum("product", 7), true).isSet());
        writeFile(name, "product");
    }
    EXPECT_EQ(backup.close(), 0);
    // Made after the save and named in no record, so only writing in place can change what this
    // name shows.
    ASSERT_EQ(::link("linked.txt", "other/second name.txt"), 0);
    struct stat before {};
    ASSERT_EQ(::stat("single.txt", &before), 0);
    // Seconds and nanoseconds by path, kept outside the backup file and handed to restore beside
    // it.
    const SavedFileTimes times = {{OnDriveC("single.txt"), {1000000000, 5}},
                                  {OnDriveC("linked.txt"), {1234567890, 987654321}}};

    BackupFile reading;
    ASSERT_EQ(reading.openForRead(OnDriveC("saved.bak").c_str()), 0);
    RestoreReport report;
    EXPECT_EQ(reading.restore({OnDriveC("single.txt"), OnDriveC("linked.txt")}, &log, &ui, &report, &times), 0);
    EXPECT_EQ(MarksOf(report), (Marks{{"single.txt", RestoreMark::Restored}, {"linked.txt", RestoreMark::Restored}}));
    EXPECT_EQ(readFile("single.txt"), "user's bytes");
    EXPECT_EQ(readFile("linked.txt"), "user's bytes");
    EXPECT_EQ(readFile("other/second name.txt"), "user's bytes");
    struct stat single {};
    struct stat linked {};
    struct stat second {};
    ASSERT_EQ(::stat("single.txt", &single), 0);
    ASSERT_EQ(::stat("linked.txt", &linked), 0);
    ASSERT_EQ(::stat("other/second name.txt", &second), 0);
    EXPECT_NE(single.st_ino, before.st_ino) << "written beside and renamed over";
    EXPECT_EQ(linked.st_ino, second.st_ino) << "still one file";
    // A rename over linked.txt would have cut it off from its second name and left each with a
    // count of 1.
    EXPECT_EQ(linked.st_nlink, 2u);
    EXPECT_EQ(single.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(single.st_mtim.tv_nsec, 5);
    EXPECT_EQ(linked.st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(linked.st_mtim.tv_nsec, 987654321);
}

// A file that holds its saved bytes already, as an undo ended between its
// bytes and its time leaves it, is restored and gets its time back. Over
// other bytes, as a run ended part way leaves them, only a file of more
// names is written, which that run changed where it stands and may have
// cut short; one of one name it replaced whole or not at all, so other
// bytes in it are the user's change since, which stays.
TEST_F(Backup, AFileHoldingItsSavedBytesGetsItsTimeBackAndOnlyAFileOfMoreNamesIsWrittenOverOtherBytes) {
    const std::vector<const char*> names = {"given-back.txt", "edited.txt", "cut.txt"};
    // The first round restores with the default rule, the second with writtenOverWhereCutShort;
    // both start from the same three files.
    for (const bool overOtherBytes : {false, true}) {
        SCOPED_TRACE(overOtherBytes);
        // The second name from the round before must go, because link fails when the new name
        // already exists.
        std::filesystem::remove_all("other");
        std::filesystem::create_directory("other");
        BackupFile backup;
        ASSERT_EQ(backup.openForWrite(OnDriveC("saved.bak").c_str()), 0);
        for (const char* name : names) {
            writeFile(name, "user's bytes");
            ASSERT_FALSE(backup.addFile(OnDriveC(name).c_str(), 1024, ContentChecksum("product", 7), true).isSet());
        }
        EXPECT_EQ(backup.close(), 0);
        // Now edited.txt and cut.txt hold neither the saved bytes nor "product"; what decides
        // between them is the second name that cut.txt gets. given-back.txt is left with its saved
        // bytes.
        writeFile("edited.txt", "product and the user's change");
        writeFile("cut.txt", "prod");
        ASSERT_EQ(::link("cut.txt", "other/second name.txt"), 0);
        SavedFileTimes times;
        RestorablePaths restorable;
        for (const char* name : names) {
            times[OnDriveC(name)] = {1000000000, 5};
            restorable.insert(OnDriveC(name));
        }

        BackupFile reading;
        ASSERT_EQ(reading.openForRead(OnDriveC("saved.bak").c_str()), 0);
        // Has to be chosen before restore, which applies it to the whole pass.
        if (overOtherBytes) reading.restoreOverOtherBytes(BackupFile::OtherBytes::writtenOverWhereCutShort);
        RestoreReport report;
        EXPECT_EQ(reading.restore(restorable, &log, &ui, &report, &times), 0);
        const RestoreMark cut = overOtherBytes ? RestoreMark::Restored : RestoreMark::Left;
        EXPECT_EQ(
            MarksOf(report),
            (Marks{{"given-back.txt", RestoreMark::Restored}, {"edited.txt", RestoreMark::Left}, {"cut.txt", cut}}));
        struct stat givenBack {};
        ASSERT_EQ(::stat("given-back.txt", &givenBack), 0);
        // The checksum in the record is that of "product", so this file counts as restored because
        // its bytes equal the saved ones, and its time is set all the same.
        EXPECT_EQ(givenBack.st_mtim.tv_sec, 1000000000);
        EXPECT_EQ(readFile("given-back.txt"), "user's bytes");
        EXPECT_EQ(readFile("edited.txt"), "product and the user's change");
        EXPECT_EQ(readFile("other/second name.txt"), overOtherBytes ? "user's bytes" : "prod");
    }
}

// Saving what is no plain file fails at once with the reason, and later
// adds stop as after any failed add.
TEST_F(Backup, AddingAPipeFailsAtOnce) {
    // Opening a pipe for reading normally waits for a writer, so a save that simply opened it
    // would hang the run.
    ASSERT_EQ(::mkfifo("pipe", 0600), 0);
    BackupFile backup;
    ASSERT_EQ(backup.openForWrite(OnDriveC("saved.bak").c_str()), 0);
    EXPECT_EQ(backup.addFile(OnDriveC("pipe").c_str(), 1024, 0, true).getText().c_str(),
              std::string("[BackupFile::addFile] Error opening file: Not a regular file"));
    EXPECT_EQ(backup.close(), 0);
    // close still writes the end record, so the failed add leaves a valid, empty backup.
    EXPECT_EQ(readFile("saved.bak"), std::string(kHeaderBytes, sizeof kHeaderBytes) + FromHex("0100 00"));
}

TEST_F(Backup, OneRecordHasTheFixedLayout) {
    writeFile("a.txt", "abc");
    BackupFile backup;
    ASSERT_EQ(backup.openForWrite(OnDriveC("one.bak").c_str()), 0);
    EXPECT_FALSE(backup.addFile(OnDriveC("a.txt").c_str(), 1024, 0, false).isSet());
    backup.close();
    // Compared with bytes spelled out by hand, since a change of layout that writer and reader
    // shared would pass the round trips but leave backup files already written unreadable.
    EXPECT_EQ(readFile("one.bak"), BackupOfAbcFile());
}

// The plain file at path, opened to read from its folder; null when it cannot be.
std::unique_ptr<plat::File> OpenToRead(const std::string& path) {
    // The platform opens a file by its name within an open folder, so the path is split first. The
    // folder object is destroyed on return, and the file outlives it.
    std::unique_ptr<plat::Folder> folder;
    std::string name;
    std::unique_ptr<plat::File> file;
    if (plat::current().files().openFolderOf(path.c_str(), folder, name) != 0 ||
        folder->openFile(name.c_str(), file) != 0)
        return nullptr;
    return file;
}

// A file saved from its open handle gets the record its path would: the
// checksum taken from the bytes copied, also past what one write holds.
TEST_F(Backup, AnOpenFileIsSavedAsItsPathWouldBe) {
    // 3 MiB and 5 more bytes, so the length is not a whole number of 4-byte words and the
    // checksum's treatment of the tail is used too.
    std::string large(3 * 1024 * 1024 + 5, '\0');
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + i / 4096);
    for (const std::string& contents : {std::string("abc"), std::string(), large}) {
        SCOPED_TRACE(contents.size());
        writeFile("a.txt", contents);
        BackupFile byPath;
        ASSERT_EQ(byPath.openForWrite(OnDriveC("by-path.bak").c_str()), 0);
        EXPECT_FALSE(byPath.addFile(OnDriveC("a.txt").c_str(), 1024, 0, false).isSet());
        byPath.close();

        const std::unique_ptr<plat::File> source = OpenToRead(OnDriveC("a.txt"));
        ASSERT_TRUE(source);
        BackupFile byHandle;
        // Starts as the opposite of what is expected, so the call has to set it.
        bool isBackupFile = true;
        ASSERT_EQ(byHandle.openForWrite(OnDriveC("by-handle.bak").c_str()), 0);
        EXPECT_FALSE(byHandle.addOpenFile(OnDriveC("a.txt").c_str(), 1024, *source, isBackupFile).isSet());
        byHandle.close();
        EXPECT_FALSE(isBackupFile);
        const std::string saved = readFile("by-handle.bak");
        // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes.
        EXPECT_TRUE(saved == readFile("by-path.bak"));
        // Found exactly at kHeaderSize, the record starts right behind the header, and its
        // checksum matches one computed from the contents.
        EXPECT_TRUE(saved.find(RecordOf(OnDriveC("a.txt"), contents,
                                        ContentChecksum(contents.data(), contents.size()))) == BackupFile::kHeaderSize);
    }
    // A backup file is set aside by its caller, not saved in another.
    const std::unique_ptr<plat::File> source = OpenToRead(OnDriveC("by-path.bak"));
    ASSERT_TRUE(source);
    BackupFile backup;
    bool isBackupFile = false;
    ASSERT_EQ(backup.openForWrite(OnDriveC("outer.bak").c_str()), 0);
    EXPECT_FALSE(backup.addOpenFile(OnDriveC("by-path.bak").c_str(), 1024, *source, isBackupFile).isSet());
    backup.close();
    EXPECT_TRUE(isBackupFile);
    // Header and end record only: the call reports what the file is through isBackupFile and
    // raises no error.
    EXPECT_EQ(readFile("outer.bak").size(), BackupFile::kHeaderSize + 3u);
}

TEST_F(Backup, AnEmptyBackupIsFortyTwoBytesAndRestoresNothing) {
    BackupFile backup;
    ASSERT_EQ(backup.openForWrite(OnDriveC("empty.bak").c_str()), 0);
    backup.close();
    // 39 bytes of header and 3 of end record.
    EXPECT_EQ(readFile("empty.bak").size(), 42u);
    RestoreReport report;
    EXPECT_EQ(Restore(OnDriveC("empty.bak"), report, {}), 0);
    EXPECT_TRUE(report.reachedEnd);
    EXPECT_TRUE(report.entries.empty());
    EXPECT_EQ(ui.journal, (std::vector<std::string>{"SetProgress 0", "AddDetailLine null 1"}));
}

TEST_F(Backup, ABackupFileIsNeverAddedToOne) {
    BackupFile first;
    ASSERT_EQ(first.openForWrite(OnDriveC("first.bak").c_str()), 0);
    first.close();
    // The header text without its line end and zero byte: a file that merely begins like a backup
    // is no backup.
    writeFile("plain.txt", std::string(kHeaderBytes, 37));
    EXPECT_TRUE(IsBackupFile(OnDriveC("first.bak").c_str()));
    EXPECT_FALSE(IsBackupFile(OnDriveC("plain.txt").c_str()));
    EXPECT_FALSE(IsBackupFile(OnDriveC("missing.txt").c_str()));

    BackupFile second;
    ASSERT_EQ(second.openForWrite(OnDriveC("second.bak").c_str()), 0);
    // Adding a backup file is skipped, not failed: the returned chain is unset and no record is
    // written.
    EXPECT_FALSE(second.addFile(OnDriveC("first.bak").c_str(), 1024, 0, false).isSet());
    second.close();
    EXPECT_EQ(readFile("second.bak").size(), 42u);

    // Not a backup file: refused for reading, and restore then refuses too.
    BackupFile reader;
    EXPECT_EQ(reader.openForRead(OnDriveC("plain.txt").c_str()), -1);
    EXPECT_EQ(reader.getMode(), BackupFile::kModeClosed);
    EXPECT_EQ(reader.restore({}, &log, &ui), -1);
}

// Cut between records, it tells a missing end record (1) from damage (-1).
TEST_F(Backup, ACutBackupRestoresItsCompleteRecordsAndReportsTheRest) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"one.txt", "first"}, {"two.txt", ""}, {"three.txt", "3"}};
    BackupFile backup;
    ASSERT_EQ(backup.openForWrite(OnDriveC("whole.bak").c_str()), 0);
    std::vector<int64_t> recordEnds;
    for (const auto& [name, contents] : files) {
        writeFile(name, contents);
        ASSERT_FALSE(backup.addFile(OnDriveC(name).c_str(), 1024, 0, false).isSet());
        recordEnds.push_back(backup.tell());
    }
    backup.close();
    const std::string whole = readFile("whole.bak");

    // Every length short of the whole is tried. The header ends at 39 and the records at 69, 94
    // and 122, of 125 bytes: cut at 69 gives 1 with one.txt restored, cut at 70 gives -1 with the
    // same file restored, and below 39 the file is refused.
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        // Removed in each round, since a file left by the round before would look restored.
        for (const auto& file : files) std::filesystem::remove(file.first);
        writeFile("cut.bak", whole.substr(0, cut));
        RestoreReport report;
        const bool betweenRecords = cut == static_cast<size_t>(BackupFile::kHeaderSize) ||
                                    std::count(recordEnds.begin(), recordEnds.end(), static_cast<int64_t>(cut)) != 0;
        EXPECT_EQ(Restore(OnDriveC("cut.bak"), report, {"C:\\one.txt", "C:\\two.txt", "C:\\three.txt"}),
                  cut < static_cast<size_t>(BackupFile::kHeaderSize) ? -1
                  : betweenRecords                                   ? 1
                                                                     : -1);
        EXPECT_FALSE(report.reachedEnd);
        Marks expected;
        for (size_t i = 0; i < files.size(); ++i) {
            // A record counts once its last byte is inside the cut; two.txt is empty, so its
            // record ends with the checksum.
            const bool complete = recordEnds[i] <= static_cast<int64_t>(cut);
            if (complete) expected.emplace_back(files[i].first, RestoreMark::Restored);
            EXPECT_EQ(std::filesystem::exists(files[i].first), complete) << files[i].first;
        }
        EXPECT_EQ(MarksOf(report), expected);
    }
}

TEST_F(Backup, DamagedFieldsStopTheRestore) {
    const std::string header(kHeaderBytes, sizeof kHeaderBytes);
    // A size of eight ff bytes is -1 when signed, and e803 is 1000 where only 3 bytes of contents
    // follow before the end record.
    const std::vector<std::pair<const char*, std::string>> table = {
        {"name length 0", FromHex("0000")},
        {"negative size", FromHex("0600 612e74787400 ffffffffffffffff 00000000 0100 00")},
        {"size beyond the file", FromHex("0600 612e74787400 e803000000000000 00000000 616263")},
    };
    for (const auto& [what, records] : table) {
        SCOPED_TRACE(what);
        // A proper end record follows the damage, so a reader that skipped over it could reach the
        // end and report success.
        writeFile("damaged.bak", header + records + FromHex("0100 00"));
        RestoreReport report;
        EXPECT_EQ(Restore(OnDriveC("damaged.bak"), report, {"C:\\a.txt"}), -1);
        EXPECT_TRUE(report.entries.empty());
        EXPECT_FALSE(std::filesystem::exists("a.txt"));
    }
}

TEST_F(Backup, AFailedAddStopsLaterAddsAndTheFileEndsAfterTheLastRecord) {
    writeFile("a.txt", "abc");
    writeFile("b.txt", "bcd");
    BackupFile unopened;
    EXPECT_EQ(unopened.addFile(OnDriveC("a.txt").c_str(), 1024, 0, false).getText().c_str(),
              std::string("[BackupFile::addFile] Not in write mode"));

    BackupFile reference;
    ASSERT_EQ(reference.openForWrite(OnDriveC("reference.bak").c_str()), 0);
    ASSERT_FALSE(reference.addFile(OnDriveC("a.txt").c_str(), 1024, 0, false).isSet());
    reference.close();

    BackupFile backup;
    ASSERT_EQ(backup.openForWrite(OnDriveC("failed.bak").c_str()), 0);
    ASSERT_FALSE(backup.addFile(OnDriveC("a.txt").c_str(), 1024, 0, false).isSet());
    // This error stays with the object, and the next add is refused although b.txt could be read.
    const KUtils::ErrorChain opening = backup.addFile(OnDriveC("missing.txt").c_str(), 1024, 0, false);
    EXPECT_EQ(opening.getText().c_str(),
              std::string("[BackupFile::addFile] Error opening file: No such file or directory"));
    EXPECT_EQ(opening.getCode(0), -1);
    EXPECT_EQ(backup.addFile(OnDriveC("b.txt").c_str(), 1024, 0, false).getText().c_str(),
              std::string("[BackupFile::addFile] There is a previous error"));
    backup.close();
    // Nothing of the failed add remains, and the end record follows a.txt's record.
    EXPECT_EQ(readFile("failed.bak"), readFile("reference.bak"));
}

// The file then ends after its last whole record, also past a failed add's
// torn record, and a restore gives back every saved file.
TEST_F(Backup, AnEndRecordThatCannotBeWrittenFailsTheCloseAndKeepsTheRecordsReadable) {
    for (const bool failedAdd : {false, true}) {
        SCOPED_TRACE(failedAdd ? "after a failed add" : "after the last add");
        writeFile("a.txt", "abc");
        BackupFile backup;
        ASSERT_EQ(backup.openForWrite(OnDriveC("cut.bak").c_str()), 0);
        ASSERT_FALSE(backup.addFile(OnDriveC("a.txt").c_str(), 1024, 0, false).isSet());
        if (failedAdd) {
            writeFile("large.txt", std::string(100000, 'x'));
            // Its record, written whole.
            plat::ScopedFault fault(plat::Facility::files, 1, ENOSPC, "write");
            // The fault ends with this block; close then meets one of its own, so the failed
            // record and the missing end record are two separate failures.
            EXPECT_TRUE(backup.addFile(OnDriveC("large.txt").c_str(), 1024, 0, false).isSet());
            EXPECT_TRUE(fault.fired());
        }
        {
            plat::ScopedFault fault(plat::Facility::files, 1, ENOSPC, "write");
            EXPECT_EQ(backup.close(), -1);
            EXPECT_TRUE(fault.fired());
        }
        const std::string whole = BackupOfAbcFile();
        // The whole file less the 3 bytes of the end record; a torn record of large.txt would make
        // it longer.
        EXPECT_EQ(readFile("cut.bak"), whole.substr(0, whole.size() - 3));

        std::filesystem::remove("a.txt");
        RestoreReport report;
        // 1, not -1: the records are whole and only the end is missing.
        EXPECT_EQ(Restore(OnDriveC("cut.bak"), report, {"C:\\a.txt"}), 1);
        EXPECT_FALSE(report.reachedEnd);
        EXPECT_EQ(MarksOf(report), Marks({{"a.txt", RestoreMark::Restored}}));
        EXPECT_EQ(readFile("a.txt"), "abc");
    }
}

// A file without its head reads as no backup file at all, so the files it
// saved could never come back.
TEST_F(Backup, AHeadThatCannotBeWrittenFailsTheOpenAndEveryAdd) {
    writeFile("a.txt", "abc");
    BackupFile backup;
    {
        plat::ScopedFault fault(plat::Facility::files, 1, ENOSPC, "write");
        EXPECT_EQ(backup.openForWrite(OnDriveC("headless.bak").c_str()), -1);
        EXPECT_TRUE(fault.fired());
    }
    // The failed open leaves the error set, so the answer is the previous error and not the "Not
    // in write mode" of an object that was never opened.
    EXPECT_EQ(backup.addFile(OnDriveC("a.txt").c_str(), 1024, 0, false).getText().c_str(),
              std::string("[BackupFile::addFile] There is a previous error"));
    backup.close();
    EXPECT_FALSE(IsBackupFile(OnDriveC("headless.bak").c_str()));
}

TEST_F(Backup, ANameTheReaderWouldMisreadIsNotWrittenAndLaterFilesStillAre) {
    writeFile("a.txt", "abc");
    // 1559 bytes exceed what the reader accepts; an empty name reads as the end record.
    for (const std::string& name : {std::string(1559, 'n'), std::string()}) {
        SCOPED_TRACE(name.size());
        BackupFile backup;
        ASSERT_EQ(backup.openForWrite(OnDriveC("refused.bak").c_str()), 0);
        // This refusal leaves nothing in the file and does not stay with the object, unlike a file
        // that cannot be opened, so the add below succeeds.
        EXPECT_EQ(backup.addFile(name.c_str(), 4096, 0, true).getText().c_str(),
                  std::string("[BackupFile::addFile] Error writing file name"));
        EXPECT_FALSE(backup.addFile(OnDriveC("a.txt").c_str(), 1024, 0, false).isSet());
        backup.close();
        EXPECT_EQ(readFile("refused.bak"), BackupOfAbcFile());
    }
}

// A change that was not made after all takes its saved copy back out.
TEST_F(Backup, WithdrawnRecordsAreNotInTheClosedFile) {
    writeFile("a.txt", "abc");
    writeFile("b.txt", "bcd");
    BackupFile backup;
    EXPECT_TRUE(backup.withdrawRecords(backup.markRecords())) << "nothing to take back";
    ASSERT_EQ(backup.openForWrite(OnDriveC("withdrawn.bak").c_str()), 0);
    ASSERT_FALSE(backup.addFile(OnDriveC("a.txt").c_str(), 1024, 0, false).isSet());
    // The mark is the place behind a.txt's record. The first withdrawal finds nothing after it and
    // still succeeds; the second takes out b.txt's record and the second one of a.txt together.
    const int64_t mark = backup.markRecords();
    EXPECT_TRUE(backup.withdrawRecords(mark));
    ASSERT_FALSE(backup.addFile(OnDriveC("b.txt").c_str(), 1024, 0, false).isSet());
    ASSERT_FALSE(backup.addFile(OnDriveC("a.txt").c_str(), 1024, 0, false).isSet());
    EXPECT_TRUE(backup.withdrawRecords(mark));
    EXPECT_EQ(backup.close(), 0);
    EXPECT_EQ(readFile("withdrawn.bak"), BackupOfAbcFile());
}

TEST_F(Backup, ContentChecksumMatchesTheFileChecksum) {
    // The sum starts from the length, takes whole 4-byte words low byte first by XOR, then the
    // last one to three bytes singly. "abcd" gives 4 ^ 0x64636261 = 0x64636265; "abcde" gives 5 ^
    // 0x64636261 = 0x64636264, and then ^ 0x65 = 0x64636201.
    const std::vector<std::pair<std::string, uint32_t>> table = {
        {"", 0}, {"abc", 0x63}, {"abcd", 0x64636265}, {"abcde", 0x64636201}};
    for (const auto& [contents, checksum] : table) {
        SCOPED_TRACE(contents);
        EXPECT_EQ(ContentChecksum(contents.data(), contents.size()), checksum);
        writeFile("sum.txt", contents);
        EXPECT_EQ(FileChecksum(OnDriveC("sum.txt").c_str()), checksum);
    }
    // Pieces of whole words fold as one block does.
    const std::string text = "abcdefghij";
    // The caller puts in the whole length first. Only the last piece may end inside a word: here 4
    // bytes, then 6, which are one word and two single bytes.
    uint32_t pieces = static_cast<uint32_t>(text.size());
    XorChecksum(pieces, text.data(), 4);
    XorChecksum(pieces, text.data() + 4, 6);
    EXPECT_EQ(pieces, ContentChecksum(text.data(), text.size()));
    // A missing file gives the same 0 as an empty one, so the checksum alone cannot tell them
    // apart.
    EXPECT_EQ(FileChecksum(OnDriveC("missing.txt").c_str()), 0u);
}

TEST_F(Backup, RestoreLeavesChangedFilesAndGoesOnPastFailures) {
    for (const char* name : {"changed.txt", "blocked.txt", "after.txt", "kept-empty.txt", "gone-empty.txt"})
        writeFile(name, std::string("saved ") + name);
    writeFile("kept-empty.txt", "");
    writeFile("gone-empty.txt", "");
    BackupFile backup;
    ASSERT_EQ(backup.openForWrite(OnDriveC("choices.bak").c_str()), 0);
    for (const char* name : {"changed.txt", "blocked.txt", "after.txt", "kept-empty.txt", "gone-empty.txt"})
        ASSERT_FALSE(backup.addFile(OnDriveC(name).c_str(), 1024, 0, false).isSet()) << name;
    backup.close();

    // Five different states: changed contents, a folder in the file's place, a missing file, an
    // empty file that has grown, and a missing empty file.
    writeFile("changed.txt", "changed by the user");
    std::filesystem::remove("blocked.txt");
    std::filesystem::create_directory("blocked.txt");
    std::filesystem::remove("after.txt");
    writeFile("kept-empty.txt", "now with contents");
    std::filesystem::remove("gone-empty.txt");

    RestoreReport report;
    RestorablePaths restorable;
    for (const char* name : {"changed.txt", "blocked.txt", "after.txt", "kept-empty.txt", "gone-empty.txt"})
        restorable.insert(OnDriveC(name));
    // 0 although blocked.txt failed: the result is about the backup file being read to its end,
    // and single failures show in the marks.
    EXPECT_EQ(Restore(OnDriveC("choices.bak"), report, restorable), 0);
    EXPECT_EQ(MarksOf(report), (Marks{{"changed.txt", RestoreMark::Left},
                                      {"blocked.txt", RestoreMark::Failed},
                                      {"after.txt", RestoreMark::Restored},
                                      {"kept-empty.txt", RestoreMark::Left},
                                      {"gone-empty.txt", RestoreMark::Restored}}));
    EXPECT_EQ(readFile("changed.txt"), "changed by the user");
    EXPECT_EQ(readFile("after.txt"), "saved after.txt");
    EXPECT_EQ(readFile("kept-empty.txt"), "now with contents");
    EXPECT_TRUE(std::filesystem::exists("gone-empty.txt"));
    EXPECT_EQ(readFile("gone-empty.txt"), "");
    EXPECT_EQ(ui.callsTo("AddDetailLine"),
              (std::vector<std::string>{
                  "AddDetailLine \"Left C:\\changed.txt\" 1", "AddDetailLine \"FAILED to restore C:\\blocked.txt\" 0",
                  "AddDetailLine \"Restore C:\\after.txt\" 0", "AddDetailLine \"Left C:\\kept-empty.txt\" 0",
                  "AddDetailLine \"Restore C:\\gone-empty.txt\" 0", "AddDetailLine null 1"}));
    EXPECT_TRUE(log.contains("Saved check sum different than existing one for C:\\changed.txt; skipping\r\n"));
    EXPECT_TRUE(log.contains("Zero saved size for C:\\gone-empty.txt; creating blank file\r\n"));
}

// A run that writes a file twice saves it twice, the second time its own
// first bytes. What the file held before the run comes back over whatever
// of the run's writes stands there, however far it got, and only once.
TEST_F(Backup, AFileSavedTwiceGetsItsFirstBytesBack) {
    const std::string user = "the user's bytes";
    const std::string first = "written first";
    const std::string second = "written second";
    BackupFile backup;
    ASSERT_EQ(backup.openForWrite(OnDriveC("twice.bak").c_str()), 0);
    writeFile("x.txt", user);
    ASSERT_FALSE(backup.addFile("C:\\x.txt", 1024, ContentChecksum(first.data(), first.size()), true).isSet());
    writeFile("x.txt", first);
    // This record saves the run's own first text, and a restore that took it alone would bring
    // back "written first".
    ASSERT_FALSE(backup.addFile("C:\\x.txt", 1024, ContentChecksum(second.data(), second.size()), true).isSet());
    ASSERT_EQ(backup.close(), 0);

    // The file is found as the run's second text, its first text, the user's own bytes, missing,
    // and changed to something neither record knows; only that last one stays.
    const struct {
        const char* standing;  // null: missing
        RestoreMark mark;
        const char* after;
    } table[] = {
        {"written second", RestoreMark::Restored, "the user's bytes"},
        {"written first", RestoreMark::Restored, "the user's bytes"},
        {"the user's bytes", RestoreMark::Restored, "the user's bytes"},
        {nullptr, RestoreMark::Restored, "the user's bytes"},
        {"changed since", RestoreMark::Left, "changed since"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.standing ? row.standing : "missing");
        std::filesystem::remove("x.txt");
        if (row.standing) writeFile("x.txt", row.standing);
        RestoreReport report;
        EXPECT_EQ(Restore(OnDriveC("twice.bak"), report, {"C:\\x.txt"}), 0);
        // One mark for the path, although the backup holds two records of it.
        EXPECT_EQ(MarksOf(report), (Marks{{"x.txt", row.mark}}));
        EXPECT_EQ(readFile("x.txt"), row.after);
    }
}

// An empty saved file comes back by the checksum rule: the file the
// installation wrote over it is emptied again, one changed since stays.
TEST_F(Backup, AnEmptySavedFileEmptiesWhatTheInstallationWrote) {
    const std::string written = "the installation's bytes";
    for (const char* name : {"emptied.txt", "changed-since.txt"}) writeFile(name, "");
    BackupFile backup;
    ASSERT_EQ(backup.openForWrite(OnDriveC("empty.bak").c_str()), 0);
    for (const char* name : {"emptied.txt", "changed-since.txt"})
        ASSERT_FALSE(backup.addFile(OnDriveC(name).c_str(), 1024, ContentChecksum(written.data(), written.size()), true)
                         .isSet());
    ASSERT_EQ(backup.close(), 0);
    // emptied.txt holds just what the recorded checksum was taken from; the other file has more
    // behind it, so its checksum differs and it stays.
    writeFile("emptied.txt", written);
    writeFile("changed-since.txt", written + " and the user's");

    RestoreReport report;
    EXPECT_EQ(Restore(OnDriveC("empty.bak"), report, {OnDriveC("emptied.txt"), OnDriveC("changed-since.txt")}), 0);
    EXPECT_EQ(MarksOf(report),
              (Marks{{"emptied.txt", RestoreMark::Restored}, {"changed-since.txt", RestoreMark::Left}}));
    EXPECT_EQ(readFile("emptied.txt"), "");
    EXPECT_EQ(readFile("changed-since.txt"), written + " and the user's");
}

// A record names the path it writes: only the paths the restore was given
// are written, whatever the record's checksum says of the file there.
TEST_F(Backup, ARecordOfAPathNotGivenIsRefused) {
    namespace fs = std::filesystem;
    fs::create_directories("app");
    fs::create_directories("outside");
    writeFile("app/logged.txt", "saved");
    writeFile("app/user.txt", "planted");
    writeFile("outside/new.txt", "planted");
    BackupFile backup;
    ASSERT_EQ(backup.openForWrite(OnDriveC("hostile.bak").c_str()), 0);
    for (const char* name : {"app/logged.txt", "app/user.txt", "outside/new.txt"})
        ASSERT_FALSE(backup.addFile(OnDriveC(name).c_str(), 1024, ContentChecksum("installed", 9), true).isSet())
            << name;
    backup.close();
    writeFile("app/logged.txt", "installed");
    // The mode is set to 0640 so the check below can show that a file replaced from the backup
    // keeps the rights of the one it replaces.
    fs::permissions("app/logged.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The user's file holds what the record says the installation left.
    writeFile("app/user.txt", "installed");
    fs::remove("outside/new.txt");

    RestoreReport report;
    EXPECT_EQ(Restore(OnDriveC("hostile.bak"), report, {"C:\\app/logged.txt"}), 0);
    EXPECT_EQ(MarksOf(report), (Marks{{"app/logged.txt", RestoreMark::Restored},
                                      {"app/user.txt", RestoreMark::Refused},
                                      {"outside/new.txt", RestoreMark::Refused}}));
    EXPECT_EQ(readFile("app/logged.txt"), "saved");
    EXPECT_EQ(fs::status("app/logged.txt").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(readFile("app/user.txt"), "installed");
    // Nothing stood in its place either: a missing file is made only for a path on the list.
    EXPECT_FALSE(fs::exists("outside/new.txt"));
    EXPECT_EQ(
        ui.callsTo("AddDetailLine"),
        (std::vector<std::string>{
            "AddDetailLine \"Restore C:\\app/logged.txt\" 1", "AddDetailLine \"FAILED to restore C:\\app/user.txt\" 0",
            "AddDetailLine \"FAILED to restore C:\\outside/new.txt\" 0", "AddDetailLine null 1"}));
    EXPECT_TRUE(log.contains("The action log does not record C:\\app/user.txt; it is not restored\r\n"));
}

// What a user may have put where a saved file belongs: the restore neither
// writes through a link nor makes a folder where one leads or a file stands,
// and goes on with the next record.
struct PlantedCase {
    // path is relative to drive C's folder; plant, which may be null, sets up what stands there;
    // mark and reason are what the report must show.
    const char* path;
    std::function<void()> plant;
    RestoreMark mark;
    const char* reason;
};

TEST_F(Backup, LinksOnTheWayOrInTheFilesPlaceAreNeverWrittenThrough) {
    namespace fs = std::filesystem;
    fs::create_directories("app/folder");
    fs::create_directories("outside");
    // All plants run before the restore, so the third case stands behind the folder link that the
    // second one makes, and app/folder was made above. A link as the last part of the path leaves
    // the file as it is; a link among its folders fails the record.
    const PlantedCase cases[] = {
        {"app/file-link.txt", [] { fs::create_symlink("../outside/target.txt", "app/file-link.txt"); },
         RestoreMark::Left, ""},
        {"app/folder-link/target.txt", [] { fs::create_directory_symlink("../outside", "app/folder-link"); },
         RestoreMark::Failed, "a folder on its way is a symbolic link"},
        {"app/folder-link/missing/new.txt", nullptr, RestoreMark::Failed, "a folder on its way is a symbolic link"},
        {"app/plain.txt/new.txt", [] { writeFile("app/plain.txt", "plain"); }, RestoreMark::Failed,
         "its folder cannot be opened: Not a directory"},
        {"app/pipe", [] { ASSERT_EQ(::mkfifo("app/pipe", 0600), 0); }, RestoreMark::Failed,
         "the file in its place cannot be opened: Not a regular file"},
        {"app/folder", nullptr, RestoreMark::Failed, "a folder stands in its place"},
        {"app/after.txt", nullptr, RestoreMark::Restored, ""},
    };
    // Each record expects what the user's file outside holds.
    std::string bytes(kHeaderBytes, sizeof kHeaderBytes);
    RestorablePaths restorable;
    for (const PlantedCase& entry : cases) {
        // RecordOf builds the record without a file to save. The checksum is that of the text in
        // outside/target.txt, so a restore that followed a link would find a match and write over
        // it.
        bytes += RecordOf(OnDriveC(entry.path), "saved", ContentChecksum("user's", 6));
        restorable.insert(OnDriveC(entry.path));
    }
    writeFile("planted.bak", bytes + FromHex("0100 00"));
    writeFile("outside/target.txt", "user's");
    for (const PlantedCase& entry : cases)
        if (entry.plant) entry.plant();

    RestoreReport report;
    EXPECT_EQ(Restore(OnDriveC("planted.bak"), report, restorable), 0);
    ASSERT_EQ(report.entries.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].path);
        EXPECT_EQ(report.entries[i].path, OnDriveC(cases[i].path));
        EXPECT_EQ(report.entries[i].mark, cases[i].mark);
        EXPECT_EQ(report.entries[i].reason, cases[i].reason);
    }
    EXPECT_EQ(readFile("outside/target.txt"), "user's");
    // target.txt is the only entry, so app/folder-link/missing was not made through the link.
    EXPECT_EQ(std::distance(fs::directory_iterator("outside"), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::is_symlink("app/file-link.txt"));
    EXPECT_EQ(readFile("app/after.txt"), "saved");
}

// A saved file whose folder is gone is written into the folder made again,
// level by level; the levels made stay, named before the file.
TEST_F(Backup, AFileWhoseFolderIsGoneComesBackIntoItMadeAgain) {
    namespace fs = std::filesystem;
    fs::create_directories("app/gone/deeper");
    fs::create_directories("app/kept");
    for (const char* name : {"app/gone/deeper/new.txt", "app/kept/old.txt"}) writeFile(name, "saved");
    BackupFile backup;
    ASSERT_EQ(backup.openForWrite(OnDriveC("gone.bak").c_str()), 0);
    for (const char* name : {"app/gone/deeper/new.txt", "app/kept/old.txt"})
        ASSERT_FALSE(backup.addFile(OnDriveC(name).c_str(), 1024, ContentChecksum("installed", 9), true).isSet());
    ASSERT_EQ(backup.close(), 0);
    // Both folders go with the files in them, so a restore must make two levels for the first path
    // and one for the second.
    fs::remove_all("app/gone");
    fs::remove_all("app/kept");

    RestoreReport report;
    EXPECT_EQ(Restore(OnDriveC("gone.bak"), report, {"C:\\app/gone/deeper/new.txt", "C:\\app/kept/old.txt"}), 0);
    ASSERT_EQ(MarksOf(report),
              (Marks{{"app/gone/deeper/new.txt", RestoreMark::Restored}, {"app/kept/old.txt", RestoreMark::Restored}}));
    // Outer folder first, in the order in which they can be made.
    EXPECT_EQ(report.entries[0].madeFolders, (std::vector<std::string>{"C:\\app/gone", "C:\\app/gone/deeper"}));
    EXPECT_EQ(report.entries[1].madeFolders, std::vector<std::string>{"C:\\app/kept"});
    EXPECT_EQ(readFile("app/gone/deeper/new.txt"), "saved");
    EXPECT_EQ(readFile("app/kept/old.txt"), "saved");
    // The text follows the count: two folders "they stay", one "it stays". Each such line comes
    // before the "Restore" line of its file.
    EXPECT_EQ(ui.callsTo("AddDetailLine"),
              (std::vector<std::string>{"AddDetailLine \"Create C:\\app/gone, C:\\app/gone/deeper for "
                                        "C:\\app/gone/deeper/new.txt, whose folder was missing; they stay\" 1",
                                        "AddDetailLine \"Restore C:\\app/gone/deeper/new.txt\" 1",
                                        "AddDetailLine \"Create C:\\app/kept for C:\\app/kept/old.txt, whose folder "
                                        "was missing; it stays\" 0",
                                        "AddDetailLine \"Restore C:\\app/kept/old.txt\" 0", "AddDetailLine null 1"}));
    EXPECT_TRUE(log.contains("Made the missing folder C:\\app/gone/deeper\r\n")) << log.text();
}

// A write back that fails on the way leaves the file it was to replace, and
// nothing beside it.
TEST_F(Backup, AFailedWriteBackLeavesTheFileAsItWas) {
    namespace fs = std::filesystem;
    fs::create_directories("app");
    writeFile("app/one.txt", "saved");
    BackupFile backup;
    ASSERT_EQ(backup.openForWrite(OnDriveC("one.bak").c_str()), 0);
    ASSERT_FALSE(backup.addFile(OnDriveC("app/one.txt").c_str(), 1024, ContentChecksum("installed", 9), true).isSet());
    backup.close();
    // The new contents are written beside the file, flushed, and renamed over it; each of these
    // three steps is made to fail once. Renaming comes last, so until it succeeds the old file is
    // untouched.
    for (const char* call : {"write", "fsync", "renameat"}) {
        SCOPED_TRACE(call);
        writeFile("app/one.txt", "installed");
        RestoreReport report;
        {
            plat::ScopedFault fault(plat::Facility::files, 1, EIO, call);
            EXPECT_EQ(Restore(OnDriveC("one.bak"), report, {"C:\\app/one.txt"}), 0);
            EXPECT_TRUE(fault.fired());
        }
        ASSERT_EQ(MarksOf(report), (Marks{{"app/one.txt", RestoreMark::Failed}}));
        EXPECT_EQ(report.entries[0].reason, "Input/output error");
        EXPECT_TRUE(log.contains("FAILED to restore C:\\app/one.txt: Input/output error\r\n")) << log.text();
        EXPECT_EQ(readFile("app/one.txt"), "installed");
        // one.txt is alone in the folder: the file written beside it is gone after the failure.
        EXPECT_EQ(std::distance(fs::directory_iterator("app"), fs::directory_iterator()), 1);
    }
}

// A folder or a place that cannot be looked at is named with the system's
// reason, and the file stays as it was.
TEST_F(Backup, APlaceThatCannotBeLookedAtIsNamedWithTheSystemsReason) {
    namespace fs = std::filesystem;
    fs::create_directories("app");
    writeFile("app/one.txt", "saved");
    BackupFile backup;
    ASSERT_EQ(backup.openForWrite(OnDriveC("one.bak").c_str()), 0);
    ASSERT_FALSE(backup.addFile(OnDriveC("app/one.txt").c_str(), 1024, ContentChecksum("installed", 9), true).isSet());
    backup.close();
    writeFile("app/one.txt", "installed");
    // call is the system call that is made to fail with error. openat stops the restore on the way
    // to the folder, fstatat when it looks at the file's place, and the reason names the step
    // before the system's text.
    const struct {
        const char* call;
        int error;
        const char* reason;
    } cases[] = {
        {"openat", EIO, "its folder cannot be opened: Input/output error"},
        {"fstatat", EACCES, "its place cannot be looked at: Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        RestoreReport report;
        {
            plat::ScopedFault fault(plat::Facility::files, 1, c.error, c.call);
            EXPECT_EQ(Restore(OnDriveC("one.bak"), report, {"C:\\app/one.txt"}), 0);
            EXPECT_TRUE(fault.fired());
        }
        ASSERT_EQ(report.entries.size(), 1u);
        EXPECT_EQ(report.entries[0].mark, RestoreMark::Failed);
        EXPECT_EQ(report.entries[0].reason, c.reason);
        EXPECT_EQ(readFile("app/one.txt"), "installed");
    }
}

}  // namespace
}  // namespace backup_file_test
