/*
 * Covers the KUtils file functions: existence, folders, copying, text streams, file times, the
 * working folder, temporary names and well-known folders. Tests work either with Linux paths in a
 * temporary folder or with drive paths, whose results they look up under the emulated root. Most
 * of these functions answer 1 for success and 0 for failure, so each test pairs the answer with a
 * look at the disk. Some tests change the process's current folder, and the steps after such a
 * change depend on it.
 */
#include "utility/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/system_call.h"
#include "tests/support/temp_platform_root.h"
#include "utility/text.h"

namespace files_test {
namespace {

namespace fs = std::filesystem;

// Keeps a null name apart from an empty one, so a failed comparison shows which of the two came
// back.
std::string shownName(const CharString& name) { return name.isNull() ? "(null)" : name.c_str(); }

class FileFunctions : public TempPlatformRoot {
protected:
    std::string at(const std::string& name) const { return work() + "/" + name; }

    // The Linux path of drive C's folder; the root exists afterwards.
    std::string driveC() const {
        EXPECT_EQ(KUtils::fileExists("C:\\"), 1);
        return root() + "/drives/c";
    }
};

TEST_F(FileFunctions, ExistenceAndFolders) {
    writeFile(at("file"), "x");
    EXPECT_EQ(KUtils::fileExists(at("file").c_str()), 1);
    EXPECT_EQ(KUtils::fileExists(work().c_str()), 1);
    EXPECT_EQ(KUtils::fileExists(at("missing").c_str()), 0);
    EXPECT_EQ(KUtils::fileExists(nullptr), 0);
    EXPECT_EQ(KUtils::isDirectory(work().c_str()), 1);
    EXPECT_EQ(KUtils::isDirectory(at("file").c_str()), 0);
    EXPECT_EQ(KUtils::isDirectory(nullptr), 0);

    // The result says whether the folder exists afterwards, so creating it twice succeeds both
    // times. A missing parent, a file of the same name and a network path give 0.
    const struct {
        std::string path;
        int result;
    } rows[] = {
        {at("new"), 1},           {at("new"), 1},  // an existing folder
        {at("file"), 0},                           // a file of that name is no folder
        {at("no/new"), 0},        {"C:\\Program Files\\App", 1},
        {"\\\\server\\share", 0},
    };
    for (const auto& row : rows) EXPECT_EQ(KUtils::createDirectory(row.path.c_str()), row.result) << row.path;
    EXPECT_TRUE(fs::is_directory(driveC() + "/Program Files/App"));
}

TEST_F(FileFunctions, CreateDirectoryTreeStopsAtTheLastSeparator) {
    struct Row {
        std::string path;
        int result;
        std::vector<std::string> folders;  // under drive C that must exist afterwards
    };
    const Row rows[] = {
        {"C:\\a\\b", 1, {"a"}},
        {"C:\\p\\q\\", 1, {"p", "p/q"}},
        {"C:/m/n/o/file.txt", 1, {"m", "m/n", "m/n/o"}},
        {"C:\\\\x\\\\y\\", 1, {"x", "x/y"}},
        {"C:\\" + std::string(300, 'l') + "\\", 0, {}},
        {"", 0, {}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(KUtils::createDirectoryTree(row.path.c_str()), row.result) << row.path;
        for (const std::string& folder : row.folders) EXPECT_TRUE(fs::is_directory(driveC() + "/" + folder)) << folder;
    }
    EXPECT_FALSE(fs::exists(driveC() + "/a/b"));
    EXPECT_FALSE(fs::exists(driveC() + "/m/n/o/file.txt"));
    EXPECT_EQ(KUtils::createDirectoryTree(nullptr), 0);

    const std::string linuxTree = work() + "/t/u/";
    EXPECT_EQ(KUtils::createDirectoryTree(linuxTree.c_str()), 1);
    EXPECT_TRUE(fs::is_directory(work() + "/t/u"));
    // A regular file in the middle of the path cannot hold a folder, so the whole call fails.
    writeFile(at("blocker"), "x");
    EXPECT_EQ(KUtils::createDirectoryTree((work() + "/blocker/sub/").c_str()), 0);
}

// Copying replaces an existing target, but moving refuses one. The refused move leaves its source
// in place, which the following move to a free name relies on.
TEST_F(FileFunctions, CopyMoveAndDelete) {
    writeFile(at("a"), "alpha");
    writeFile(at("b"), "beta");
    EXPECT_EQ(KUtils::copyFile(at("a").c_str(), at("b").c_str()), 1);
    EXPECT_EQ(readFile(at("b")), "alpha");
    EXPECT_EQ(KUtils::copyFile(at("missing").c_str(), at("c").c_str()), 0);
    EXPECT_EQ(KUtils::moveFile(at("a").c_str(), at("b").c_str()), 0);
    EXPECT_EQ(KUtils::moveFile(at("a").c_str(), at("c").c_str()), 1);
    EXPECT_EQ(readFile(at("c")), "alpha");
    EXPECT_EQ(KUtils::deleteFile(at("c").c_str()), 1);
    EXPECT_EQ(KUtils::deleteFile(at("c").c_str()), 0);
    EXPECT_EQ(KUtils::deleteFile(work().c_str()), 0);
}

TEST_F(FileFunctions, CopyFileStreamsChecksEveryStep) {
    std::string content;
    // Since 7 and 256 share no factor, the bytes run through all 256 values, zeros and line ends
    // among them. A copy that treated its data as text would not match.
    for (int i = 0; i < 5000; ++i) content += static_cast<char>(i * 7);
    writeFile(at("source"), content);
    ASSERT_EQ(KUtils::copyFileStreams(at("source").c_str(), at("copy").c_str()), 1);
    EXPECT_TRUE(readFile(at("copy")) == content);

    writeFile(at("keep"), "keep");
    // The target keeps its content when the source cannot be opened, so the source has to be
    // opened before the target is emptied.
    EXPECT_EQ(KUtils::copyFileStreams(at("missing").c_str(), at("keep").c_str()), 0);
    EXPECT_EQ(readFile(at("keep")), "keep");
    EXPECT_EQ(KUtils::copyFileStreams(at("source").c_str(), at("no/target").c_str()), 0);

    // The source is closed first, so the second close is the target's.
    const struct {
        const char* call;
        int nth;
        int error;
    } faults[] = {{"write", 1, ENOSPC}, {"close", 2, EIO}, {"read", 1, EIO}};
    // Each pass arms one fault, and the fired check shows that the copy reached the call. A
    // failure at any of these steps, even at the target's close, must turn the result into 0.
    for (const auto& row : faults) {
        plat::ScopedFault fault(plat::Facility::files, row.nth, row.error, row.call);
        EXPECT_EQ(KUtils::copyFileStreams(at("source").c_str(), at("faulty").c_str()), 0) << row.call;
        EXPECT_TRUE(fault.fired()) << row.call;
    }
}

// With "t" in the mode each \n is stored as \r\n and turned back when read, so callers see plain
// \n in both directions.
TEST_F(FileFunctions, TextModeStreamsWriteCrLf) {
    FILE* stream = KUtils::fopenUtf8("C:\\notes.txt", "wt");
    ASSERT_NE(stream, nullptr);
    std::fputs("line 1\nline 2\n", stream);
    // Works on the open stream, so it has to come before fclose.
    ASSERT_EQ(KUtils::commitFile(stream), 0);
    ASSERT_EQ(std::fclose(stream), 0);
    EXPECT_EQ(readFile(driveC() + "/notes.txt"), "line 1\r\nline 2\r\n");
    stream = KUtils::fopenUtf8("C:/notes.txt", "rt");
    ASSERT_NE(stream, nullptr);
    char line[32];
    ASSERT_NE(std::fgets(line, sizeof line, stream), nullptr);
    EXPECT_STREQ(line, "line 1\n");
    std::fclose(stream);
    EXPECT_EQ(KUtils::fopenUtf8(nullptr, "r"), nullptr);
    EXPECT_EQ(KUtils::fopenUtf8("\\\\server\\share\\x", "r"), nullptr);
}

TEST_F(FileFunctions, FileTimes) {
    writeFile(at("f"), "x");
    const struct {
        int64_t seconds;
        int result;
    } rows[] = {{0, 1}, {1700000000, 1}, {-86400, 1}, {-20000000000LL, 0}, {INT64_MAX / 2, 0}};
    // Times before 1970 are valid, such as -86400 for one day earlier, but values far outside the
    // supported range are refused. The time is read back only after a successful set.
    for (const auto& row : rows) {
        ASSERT_EQ(KUtils::setFileModificationTime(at("f").c_str(), row.seconds), row.result) << row.seconds;
        if (row.result == 1) {
            EXPECT_EQ(KUtils::getFileModificationTime(at("f").c_str()), row.seconds);
        }
    }
    EXPECT_EQ(KUtils::setFileModificationTime(work().c_str(), 86400), 1);
    EXPECT_EQ(KUtils::getFileModificationTime(work().c_str()), 86400);
    EXPECT_EQ(KUtils::setFileModificationTime(at("missing").c_str(), 0), 0);
    // A missing file gives 0, the same value as a file dated to the start of 1970, so 0 alone does
    // not prove an error.
    EXPECT_EQ(KUtils::getFileModificationTime(at("missing").c_str()), 0);
    struct stat st {};
    ASSERT_EQ(::stat(at("f").c_str(), &st), 0);
    EXPECT_EQ(KUtils::getFileAccessTime(at("f").c_str()), st.st_atim.tv_sec);
}

TEST_F(FileFunctions, CurrentFolderAndWorkingFolderOfAFile) {
    ASSERT_EQ(KUtils::createDirectoryTree("C:\\app\\bin\\"), 1);
    char output[64];
    // Drops the file name, resolves the ".." and makes the remaining folder current. The file
    // tool.exe was never created, so only its folder has to exist. The output ends in a separator,
    // whereas getCurrentDirectory returns none.
    EXPECT_EQ(KUtils::setWorkingDirectoryToFile("C:\\app\\bin\\..\\bin\\tool.exe", output, sizeof output), 1);
    EXPECT_STREQ(output, "C:\\app\\bin\\");
    EXPECT_STREQ(KUtils::getCurrentDirectory().c_str(), "C:\\app\\bin");
    EXPECT_EQ(fs::current_path(), driveC() + "/app/bin");

    // A relative path starts from the folder the previous call made current: from C:\app\bin,
    // ..\other.txt leads to C:\app\.
    EXPECT_EQ(KUtils::setWorkingDirectoryToFile("..\\other.txt", output, sizeof output), 1);
    EXPECT_STREQ(output, "C:\\app\\");
    // Eight bytes hold seven characters and the zero. The text is cut, yet the call succeeds and
    // the folder change still happens.
    EXPECT_EQ(KUtils::setWorkingDirectoryToFile((work() + "/f.txt").c_str(), output, 8), 1);
    EXPECT_STREQ(output, (work() + "/").substr(0, 7).c_str());
    EXPECT_EQ(fs::current_path(), work());

    const struct { const char* path; } failing[] = {{""}, {nullptr}, {"C:\\missing\\x.txt"}};
    for (const auto& row : failing) {
        // Old text in the buffer shows that a failing call empties it and does not merely leave it
        // alone.
        std::strcpy(output, "stale");
        EXPECT_EQ(KUtils::setWorkingDirectoryToFile(row.path, output, sizeof output), 0)
            << (row.path ? row.path : "(null)");
        EXPECT_STREQ(output, "");
    }
    const std::string deep = "C:\\" + std::string(270, 'd') + "\\x";
    EXPECT_EQ(KUtils::setWorkingDirectoryToFile(deep.c_str(), output, sizeof output), 0);
    // The output is optional: with a null buffer of size 0 the folder is still changed.
    EXPECT_EQ(KUtils::setWorkingDirectoryToFile("C:\\app\\x", nullptr, 0), 1);
}

TEST_F(FileFunctions, MakeTempNameCreatesTheFirstFreeName) {
    char digits[8];
    // The last five digits of the thread's id, padded with zeros: 1234567 gives 34567 and 42 gives
    // 00042. A name is the prefix, one letter, these digits and the extension.
    KUtils::formatText(digits, sizeof digits, "%05d", static_cast<int>(::gettid() % 100000));
    const std::string prefix = work() + "/kainstall";
    CharString name;
    // Creates the file as well as naming it, so the "a" name is already taken when the next call
    // looks for a free one.
    KUtils::makeTempName(name, prefix.c_str(), ".tmp");
    EXPECT_EQ(shownName(name), prefix + "a" + digits + ".tmp");
    EXPECT_TRUE(fs::is_regular_file(name.c_str()));

    // Taken names, also by a link that must not be followed, move it on.
    fs::create_symlink(work() + "/victim", prefix + "b" + digits + ".tmp");
    KUtils::makeTempName(name, prefix.c_str(), ".tmp");
    EXPECT_EQ(shownName(name), prefix + "c" + digits + ".tmp");
    EXPECT_FALSE(fs::exists(work() + "/victim"));

    // Fills the remaining letters up to z. With no letter free the call must reset the name, which
    // still holds the "c" result, to null.
    for (char letter = 'd'; letter <= 'z'; ++letter) writeFile(prefix + letter + digits + ".tmp", "");
    KUtils::makeTempName(name, prefix.c_str(), ".tmp");
    EXPECT_TRUE(name.isNull());

    KUtils::makeTempName(name, (work() + "/no/x").c_str(), nullptr);
    EXPECT_TRUE(name.isNull());
    // A relative name would be made wherever the process runs: none is made.
    fs::current_path(work());
    KUtils::makeTempName(name, nullptr, nullptr);
    EXPECT_TRUE(name.isNull());
    EXPECT_FALSE(fs::exists(work() + "/a" + digits));
}

TEST_F(FileFunctions, WellKnownFolders) {
    char buffer[4096];
    ASSERT_EQ(KUtils::getModulePath(buffer, sizeof buffer), 1);
    const std::string module = fs::canonical("/proc/self/exe").string();
    EXPECT_EQ(buffer, module);
    ASSERT_EQ(KUtils::getModuleDirectory(buffer, sizeof buffer), 1);
    // The folder keeps its final slash, hence the + 1. Both module functions return Linux paths
    // and not drive paths.
    EXPECT_EQ(buffer, module.substr(0, module.rfind('/') + 1));

    // Returns the length without the terminating zero, 7 for C:\Temp, and the folder exists
    // afterwards.
    EXPECT_EQ(KUtils::getTempPath(buffer, sizeof buffer), 7);
    EXPECT_STREQ(buffer, "C:\\Temp");
    EXPECT_TRUE(fs::is_directory(root() + "/drives/c/Temp"));
    char small[5];
    // Five bytes could hold C:\T, but no partial folder name is returned: the result is C: with
    // length 2. With two bytes only the C fits.
    EXPECT_EQ(KUtils::getTempPath(small, sizeof small), 2);
    EXPECT_STREQ(small, "C:");
    char tiny[2];
    EXPECT_EQ(KUtils::getTempPath(tiny, sizeof tiny), 1);
    EXPECT_STREQ(tiny, "C");
    EXPECT_EQ(KUtils::getTempPath(buffer, 0), 0);
}

}  // namespace
}  // namespace files_test
