/*
 * Checks the reading and editing of ini files byte for byte, against real files in a temporary
 * folder. A typical test writes the starting bytes, makes one or more calls through a path, and
 * compares the return value and the whole resulting file, so a stray change elsewhere in it shows
 * up too. Failures are provoked by injected system call faults or by a fake platform that records
 * writes and refuses them. The program also plays a second part: started with a certain
 * environment variable it becomes a plain writer process, which lets one test run two writers at
 * once.
 */
#include "utility/ini_file.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/platform.h"
#include "platform/system_call.h"
#include "tests/support/fixtures.h"
#include "tests/support/passing_files.h"
#include "tests/support/run_program.h"
#include "tests/support/test_files.h"
#include "utility/line_list.h"

namespace ini_file_test {
namespace {

namespace fs = std::filesystem;

// Real-world .desktop files: localised keys, ';' lists, '=' in values, UTF-8.
const fs::path kDesktopFiles = testsupport::fixturesFolder() / "ini";

// Puts a CR before each LF without looking at what precedes it, so the text passed in must have
// bare LF line ends: "a\r\n" would come out as "a\r\r\n".
std::string withCrLf(const std::string& text) {
    std::string result;
    for (char c : text) {
        if (c == '\n') result += '\r';
        result += c;
    }
    return result;
}

// Shared by the child, which counts up to it, and by the parent test, which expects twice this
// many keys from its two writers.
constexpr int kKeysEachWriter = 50;

// Run as a child with KAVO_TEST_INI_WRITER set to "<path>|<prefix>", the test
// program sets the keys <prefix>0, <prefix>1, ... in [S] of that file before
// any test runs, and exits with 1 at the first that fails.
class IniKeysWriter : public ::testing::Environment {
public:
    // Neither way out of here returns to the framework. If it did, the child would go on to run
    // the whole test program, including the test that starts children.
    void SetUp() override {
        const std::string setting = std::getenv("KAVO_TEST_INI_WRITER");
        // Split at the last bar, so that the path may hold a '|' itself; the prefix may not.
        const size_t bar = setting.rfind('|');
        const std::string path = setting.substr(0, bar);
        for (int i = 0; i < kKeysEachWriter; ++i) {
            const std::string key = setting.substr(bar + 1) + std::to_string(i);
            // The exit status is all the parent sees of a failure, and it expects 0.
            if (KUtils::setIniValue(path.c_str(), "S", key.c_str(), "x", nullptr) != 1) std::_Exit(1);
        }
        std::_Exit(0);
    }
};

// Runs while globals are initialised, which is early enough for the environment to be registered
// before the tests start. The null check comes first, so an ordinary run registers nothing and the
// getenv in SetUp has a value to read. The framework takes ownership of the object.
const bool writesIniKeysAsChild =
    std::getenv("KAVO_TEST_INI_WRITER") != nullptr && ::testing::AddGlobalTestEnvironment(new IniKeysWriter) != nullptr;

// Gives each test a folder of its own. path_ only names a file in it: nothing is created there
// until a test writes it, so a test of a missing file simply skips that step.
class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char folder[] = "/tmp/kavo-ini-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
        path_ = folder_ + "/settings.ini";
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Lists what lies in the folder, in no particular order. Tests use it to see that an edit left
    // no temporary file behind, comparing either the count or a single name.
    std::vector<std::string> folderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename());
        return names;
    }

    std::string folder_;
    std::string path_;
};

// --- PLineList -------------------------------------------------------------------

TEST_F(IniFileTest, LineListKeepsLinesOfAnyLength) {
    // Far longer than a usual line buffer. The text also has an empty line and a last line without
    // a line end; both count, which makes four lines: "a", the long one, "" and "last".
    const std::string longLine(10000, 'x');
    writeFile(path_, "a\n" + longLine + "\n\nlast");
    PLineList lines;
    FILE* in = std::fopen(path_.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    EXPECT_TRUE(lines.read(in));
    std::fclose(in);
    ASSERT_EQ(lines.getCount(), 4);
    EXPECT_EQ(lines.get(1), longLine);
    EXPECT_STREQ(lines.get(2), "");
    EXPECT_STREQ(lines.get(3), "last");

    FILE* out = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(lines.write(out));
    std::fclose(out);
    // Writing ends each line with LF, the last one too, so the file gains one byte over what was
    // read.
    EXPECT_EQ(readFile(path_), "a\n" + longLine + "\n\nlast\n");
}

// Trace of the list: "b", then "b","" (null is stored as empty text), then "a","b","" and
// "a","b","","d". Inserting at the count, here 3, appends; past it or below 0 gives null and
// changes nothing. Replacing index 2 turns the empty line into "c", and indexes outside 0 to 3 are
// ignored.
TEST(LineList, EditsByIndex) {
    PLineList lines;
    EXPECT_STREQ(lines.append("b"), "b");
    EXPECT_STREQ(lines.append(nullptr), "");
    EXPECT_STREQ(lines.insert(0, "a"), "a");
    EXPECT_STREQ(lines.insert(3, "d"), "d");
    EXPECT_EQ(lines.insert(5, "x"), nullptr);
    EXPECT_EQ(lines.insert(-1, "x"), nullptr);
    lines.replace(2, "c");
    lines.replace(4, "x");
    lines.remove(4);
    lines.remove(-1);
    std::vector<std::string> seen;
    for (int i = 0; i < lines.getCount(); ++i) seen.emplace_back(lines.get(i));
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c", "d"}));
    lines.remove(0);
    // The list is "b","c","d" by now, as the removal before it moved the later lines down, so
    // index 2 is "d".
    lines.remove(2);
    ASSERT_EQ(lines.getCount(), 2);
    EXPECT_STREQ(lines.get(0), "b");
    EXPECT_STREQ(lines.get(1), "c");
}

// --- setIniValue -----------------------------------------------------------------

struct EditCase {
    const char* label;
    const char* before;  // "\n" stands for the CR LF of the file
    const char* section;
    // Null, together with a null value, removes the whole section.
    const char* key;
    // Null removes the key instead of setting it.
    const char* value;
    // When not null, the new line goes in front of this key's line if the section has one, and
    // otherwise to the usual place.
    const char* beforeKey;
    // Written with bare LF like the text before the edit; both pass through withCrLf.
    const char* after;
};

TEST_F(IniFileTest, SetIniValueEditsOneEntry) {
    // The rows pin down where a new key goes. In a section followed by another it goes right after
    // the last key line, ahead of blank lines and comments; in the last section it goes to the end
    // of the file, after a trailing blank line. Removing a section takes its header and key lines
    // but leaves comments and lines without '='. Without beforeKey only the first line of a
    // repeated key is touched, while with it the earlier lines of that key are taken out as well.
    const EditCase cases[] = {
        {"new key after the section's last key line", "[A]\nx=1\n\n; c\n[B]\ny=2\n", "A", "z", "3", nullptr,
         "[A]\nx=1\nz=3\n\n; c\n[B]\ny=2\n"},
        {"new key in the last section", "[A]\nx=1\n[B]\ny=2\n\n", "B", "z", "3", nullptr,
         "[A]\nx=1\n[B]\ny=2\n\nz=3\n"},
        {"new key after a header without keys", "[A]\n; c\n[B]\n", "A", "k", "v", nullptr, "[A]\nk=v\n; c\n[B]\n"},
        {"new section", "[A]\na=1\n", "B", "k", "v", nullptr, "[A]\na=1\n[B]\nk=v\n"},
        {"replace the first occurrence only", "[A]\nk=1\nk=2\n", "A", "k", "9", nullptr, "[A]\nk=9\nk=2\n"},
        {"remove the first occurrence only", "[A]\nk=1\nk=2\n", "A", "k", nullptr, nullptr, "[A]\nk=2\n"},
        {"section names in any case", "[Main]\nk=1\n[B]\n", "main", "k", "2", nullptr, "[Main]\nk=2\n[B]\n"},
        {"keys in any case, keeping their spelling", "[A]\nK=1\n", "A", "k", "2", nullptr, "[A]\nK=2\n"},
        {"a key in other case removed", "[A]\nK=1\nb=2\n", "A", "k", nullptr, nullptr, "[A]\nb=2\n"},
        {"last section in other case gets no second header", "[main]\na=1\n", "Main", "k", "v", nullptr,
         "[main]\na=1\nk=v\n"},
        {"a section in other case followed by another", "[Paths]\na=1\n[B]\n", "paths", "k", "v", nullptr,
         "[Paths]\na=1\nk=v\n[B]\n"},
        {"before a key in other case", "[A]\na=1\nB=2\n", "A", "k", "9", "b", "[A]\na=1\nk=9\nB=2\n"},
        {"remove every section of the name", "x=0\n[A]\na=1\n; c\nfoo\n[B]\nb=1\n[a]\nc=1\n", "A", nullptr, nullptr,
         nullptr, "x=0\n; c\nfoo\n[B]\nb=1\n"},
        {"before a key, moving an earlier line", "[A]\nk=1\na=1\nb=2\n[B]\n", "A", "k", "9", "b",
         "[A]\na=1\nk=9\nb=2\n[B]\n"},
        {"before a key of the last section", "[A]\na=1\nb=2\n", "A", "k", "9", "b", "[A]\na=1\nk=9\nb=2\n"},
        {"before a key the section lacks", "[A]\na=1\n[B]\nzz=1\n", "A", "k", "9", "zz", "[A]\na=1\nk=9\n[B]\nzz=1\n"},
        {"before a key, removing every line of the key", "[A]\nk=1\na=1\nk=2\n", "A", "k", nullptr, "a", "[A]\na=1\n"},
        {"comments never match", "[A]\n;k=1\n", "A", "k", "2", nullptr, "[A]\n;k=1\nk=2\n"},
        {"keys before the first header", "a=1\n[B]\nb=1\n", "", "c", "3", nullptr, "a=1\nc=3\n[B]\nb=1\n"},
        {"a header without ']' is ignored", "[A]\n[broken\nk=1\n", "A", "k", "2", nullptr, "[A]\n[broken\nk=2\n"},
        {"nothing to remove", "[A]\na=1\n", "A", "k", nullptr, nullptr, "[A]\na=1\n"},
        {"value with '='", "[A]\nk=1\n", "A", "k", "x=y", nullptr, "[A]\nk=x=y\n"},
    };
    for (const EditCase& row : cases) {
        SCOPED_TRACE(row.label);
        writeFile(path_, withCrLf(row.before));
        // The result is 1 for each row, also where there was nothing to remove: an edit that finds
        // its work already done counts as success.
        EXPECT_EQ(KUtils::setIniValue(path_.c_str(), row.section, row.key, row.value, row.beforeKey), 1);
        EXPECT_EQ(readFile(path_), withCrLf(row.after));
    }
}

TEST_F(IniFileTest, SetIniValueKeepsLongLinesWhole) {
    // One line of 18001 characters, key and value both long. Comparing the whole file afterwards
    // would reveal a line that was cut short or split in two while being copied.
    const std::string longKey = "[A]\n" + std::string(9000, 'k') + "=" + std::string(9000, 'v') + "\n";
    writeFile(path_, withCrLf(longKey));
    const std::string longValue(5000, 'w');
    EXPECT_EQ(KUtils::setIniValue(path_.c_str(), "A", "x", longValue.c_str(), nullptr), 1);
    EXPECT_EQ(readFile(path_), withCrLf(longKey + "x=" + longValue + "\n"));
}

TEST_F(IniFileTest, SetIniValueCreatesAMissingFile) {
    EXPECT_EQ(KUtils::setIniValue(path_.c_str(), "S", "k", "v", nullptr), 1);
    // The section header is made along with the key, with CR LF line ends.
    EXPECT_EQ(readFile(path_), "[S]\r\nk=v\r\n");
    EXPECT_EQ(KUtils::setIniValue(nullptr, "S", "k", "v", nullptr), 0);
    // Only the file is created, not the folder above it, so a path through a missing folder fails.
    EXPECT_EQ(KUtils::setIniValue((folder_ + "/missing/x.ini").c_str(), "S", "k", "v", nullptr), 0);
}

// Taking a key or a section away from a file that is not there, nor its
// folder, is done: nothing is made for it.
TEST_F(IniFileTest, TakingAwayFromAMissingFileMakesNothing) {
    // A plain file used as if it were a folder gives another system error than a missing folder
    // does, and that must count as "nothing there" as well.
    writeFile(folder_ + "/blocker", "a file");
    for (const std::string& path : {folder_ + "/missing.ini", folder_ + "/missing/x.ini", folder_ + "/blocker/x.ini"}) {
        // The cast gives both items of the list the same type; a bare nullptr beside "k" would not
        // compile. The null key asks for the whole section to go.
        for (const char* key : {"k", static_cast<const char*>(nullptr)}) {
            SCOPED_TRACE(path + (key ? " key" : " section"));
            EXPECT_EQ(KUtils::setIniValue(path.c_str(), "S", key, nullptr, nullptr), 1);
            EXPECT_FALSE(fs::exists(path));
            EXPECT_FALSE(fs::exists(folder_ + "/missing"));
        }
    }
}

TEST_F(IniFileTest, SetIniValueChangesOneLineOfACrLfDesktopFile) {
    const std::string original = readFile((kDesktopFiles / "editor.desktop").string());
    writeFile(path_, withCrLf(original));
    ASSERT_EQ(KUtils::setIniValue(path_.c_str(), "Desktop Entry", "Terminal", "maybe", nullptr), 1);

    const std::string edited = readFile(path_);
    size_t lineEnds = 0;
    for (size_t at = edited.find('\n'); at != std::string::npos; at = edited.find('\n', at + 1)) {
        // An edit that rewrote the file with bare LF would be caught here, at the first line
        // concerned.
        EXPECT_EQ(edited[at - 1], '\r');
        ++lineEnds;
    }
    // getline splits at LF and leaves the CR in the line, so a changed line end would count as a
    // changed line. That is why the expected line below ends in \r.
    std::istringstream before(withCrLf(original));
    std::istringstream after(edited);
    std::string a;
    std::string b;
    int lines = 0;
    std::vector<std::string> changed;
    while (std::getline(before, a)) {
        // Stops at once if the edited file is shorter. The check after the loop covers the other
        // direction, so together they show that the number of lines is the same.
        ASSERT_TRUE(std::getline(after, b));
        ++lines;
        if (a != b) changed.push_back(b);
    }
    EXPECT_FALSE(std::getline(after, b));
    // Guards against a tiny or empty fixture, with which the comparison would prove little.
    EXPECT_GT(lines, 100);
    // getline also returns a last line that has no LF, so equal counts mean that the last line
    // still has its line end.
    EXPECT_EQ(lineEnds, static_cast<size_t>(lines));
    EXPECT_EQ(changed, std::vector<std::string>{"Terminal=maybe\r"});
}

TEST_F(IniFileTest, SetIniValueKeepsTheModeAndWritesThroughALink) {
    const std::string target = folder_ + "/real.ini";
    writeFile(target, "[A]\r\na=1\r\n");
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    // Someone else's file, where this test may give files away.
    const bool foreignOwner = geteuid() == 0 && chown(target.c_str(), 4321, 4321) == 0;
    // The link's text is relative and is resolved from the link's own folder, where real.ini lies.
    ASSERT_EQ(symlink("real.ini", path_.c_str()), 0);

    EXPECT_EQ(KUtils::setIniValue(path_.c_str(), "A", "b", "2", nullptr), 1);
    struct stat info;
    // lstat looks at the link itself, stat below at the file behind it. Had the edit put a new
    // file at the link's path, the first would no longer report a link.
    ASSERT_EQ(lstat(path_.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permission bits with setuid, setgid and
    // sticky.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    if (foreignOwner) {
        EXPECT_EQ(info.st_uid, 4321u);
        EXPECT_EQ(info.st_gid, 4321u);
    }
    EXPECT_EQ(readFile(target), "[A]\r\na=1\r\nb=2\r\n");
    // Just the link and its target: no helper file remains.
    EXPECT_EQ(folderEntries().size(), 2u);
}

TEST_F(IniFileTest, SetIniValueNeverRewritesAFileItCouldNotRead) {
    struct Original {
        const char* label;
        // Built with an explicit length where the text holds a NUL, since a string made from a
        // bare literal would end there. The lengths count each byte: the second row is 5 + 5 + 10
        // + 5 + 5 + 5 = 35, and 40 with the five bytes of "k=v" and its line end.
        std::string bytes;
        std::string edited;  // after setting k=v in [A]
    };
    // In the last row the new key lands before the line holding only a NUL, because that line is
    // no key line, and the lone CR inside "lone\rcr" does not split its line.
    const Original originals[] = {
        {"plain", "[A]\r\na=1\r\n", "[A]\r\na=1\r\nk=v\r\n"},
        // Text mode would end the file at the 0x1A and lose what follows it.
        {"0x1A", std::string("[A]\r\na=1\r\nnote=x\x1Ay\r\n[B]\r\nb=2\r\nc=3\r\n", 35),
         std::string("[A]\r\na=1\r\nnote=x\x1Ay\r\nk=v\r\n[B]\r\nb=2\r\nc=3\r\n", 40)},
        {"NUL", std::string("[A]\r\nn=x\0y\r\n\0\r\n[B]\r\nlone\rcr\r\n", 29),
         std::string("[A]\r\nn=x\0y\r\nk=v\r\n\0\r\n[B]\r\nlone\rcr\r\n", 34)},
    };
    // Names a system call, which of its calls is to fail, counted from 1, and the errno it fails
    // with.
    struct Fault {
        const char* call;
        int nth;
        int error;
    };
    for (const Original& original : originals) {
        SCOPED_TRACE(original.label);
        writeFile(path_, original.bytes);
        for (const Fault& fault : {Fault{"openat", 1, EACCES}, Fault{"read", 1, EIO}}) {
            SCOPED_TRACE(fault.call);
            plat::ScopedFault injected(plat::Facility::files, fault.nth, fault.error, fault.call);
            EXPECT_EQ(KUtils::setIniValue(path_.c_str(), "A", "k", "v", nullptr), 0);
            // Without this check a 0 that came from some other cause would pass as a handled
            // fault.
            EXPECT_TRUE(injected.fired());
            EXPECT_EQ(readFile(path_), original.bytes);
        }
        // The same edit succeeds once no fault is in force, which shows that the refusals came
        // from the fault and not from the odd bytes.
        EXPECT_EQ(KUtils::setIniValue(path_.c_str(), "A", "k", "v", nullptr), 1);
        EXPECT_EQ(readFile(path_), original.edited);
    }
    // A folder can be opened but not read as a file; it is refused and stays a folder.
    EXPECT_EQ(KUtils::setIniValue(folder_.c_str(), "A", "b", "2", nullptr), 0);
    EXPECT_TRUE(fs::is_directory(folder_));
}

TEST_F(IniFileTest, GetIniValueReadsPastControlBytes) {
    writeFile(path_, std::string("[A]\r\nn=x\0y\r\nnote=x\x1Ay\r\n[B]\r\nb=2\r\n", 32));
    char buffer[16] = {};
    // Section [B] lies behind both control bytes, so finding it shows that neither ends the file
    // early. The result counts the closing NUL: "2" gives 2.
    EXPECT_EQ(KUtils::getIniValue(path_.c_str(), "B", "b", "d", buffer, sizeof buffer), 2);
    EXPECT_STREQ(buffer, "2");
    // Three bytes of value and the closing NUL. Here the result is the only way to tell the
    // length, as the value holds a NUL of its own.
    EXPECT_EQ(KUtils::getIniValue(path_.c_str(), "A", "n", "d", buffer, sizeof buffer), 4);
    EXPECT_EQ(std::string(buffer, 3), std::string("x\0y", 3));
    EXPECT_EQ(KUtils::getIniValue(path_.c_str(), nullptr, nullptr, nullptr, buffer, sizeof buffer), 4);
    // A list ends each name with NUL and adds one more after the last. The result 4 leaves that
    // extra NUL out, while the five bytes compared include it.
    EXPECT_EQ(std::string(buffer, 5), std::string("A\0B\0", 5));
}

TEST_F(IniFileTest, SetIniValueRefusesLineBreaks) {
    const std::string original = "[A]\r\na=1\r\n";
    struct Row {
        const char* section;
        const char* key;
        const char* value;
    };
    // A CR or LF in the section, key or value would start a line of its own, as the first row
    // would add a whole section. The call refuses it in removals too, where the value is null.
    const Row rows[] = {
        {"A", "k", "v\n[Evil]\nx=1"}, {"A", "k", "v\r"},   {"A", "k\nx", "v"},
        {"A", "k\r\n", nullptr},      {"A\n[B", "k", "v"}, {"A\r", nullptr, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.section) + "/" + (row.key ? row.key : "(null)"));
        writeFile(path_, original);
        EXPECT_EQ(KUtils::setIniValue(path_.c_str(), row.section, row.key, row.value, nullptr), 0);
        EXPECT_EQ(readFile(path_), original);
    }
    // A TAB starts no line and is kept.
    EXPECT_EQ(KUtils::setIniValue(path_.c_str(), "A", "k", "a\tb", nullptr), 1);
    EXPECT_EQ(readFile(path_), original + "k=a\tb\r\n");
}

// Each round fails the first use of one call on the way to the saved file. The old bytes must
// survive, and the folder must hold nothing but the file, so a half-made helper file has to be
// cleared away even when its own step failed.
TEST_F(IniFileTest, SetIniValueLeavesTheFileWhenWritingFails) {
    const std::string original = "[A]\r\na=1\r\n";
    for (const char* call : {"write", "fsync", "rename"}) {
        SCOPED_TRACE(call);
        writeFile(path_, original);
        plat::ScopedFault injected(plat::Facility::files, 1, ENOSPC, call);
        EXPECT_EQ(KUtils::setIniValue(path_.c_str(), "A", "b", "2", nullptr), 0);
        // Also shows that editing an existing file really makes each of these three calls.
        EXPECT_TRUE(injected.fired());
        EXPECT_EQ(readFile(path_), original);
        EXPECT_EQ(folderEntries(), std::vector<std::string>{"settings.ini"});
    }
}

// An existing file is edited where it stands, so that each of its names
// shows the edit; a pipe in its place is refused at once, never waited on.
TEST_F(IniFileTest, SetIniValueEditsTheFileUnderEachOfItsNamesAndRefusesAPipe) {
    writeFile(path_, "[A]\r\na=1\r\n");
    const std::string other = folder_ + "/other name.ini";
    ASSERT_EQ(::link(path_.c_str(), other.c_str()), 0);
    EXPECT_EQ(KUtils::setIniValue(path_.c_str(), "A", "b", "2", nullptr), 1);
    // Read through the second hard link. Had the edit renamed a new file onto the first name, this
    // name would still show the old text.
    EXPECT_EQ(readFile(other), "[A]\r\na=1\r\nb=2\r\n");
    EXPECT_EQ(KUtils::setIniValue(other.c_str(), "A", "b", nullptr, nullptr), 1);
    EXPECT_EQ(readFile(path_), "[A]\r\na=1\r\n");
    // Both names still lead to one file after an edit through each of them.
    EXPECT_TRUE(fs::equivalent(path_, other));

    const std::string pipe = folder_ + "/pipe.ini";
    // Nobody holds the other end, so a plain blocking open would hang the test here instead of
    // failing it.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    char buffer[16] = {};
    EXPECT_EQ(KUtils::setIniValue(pipe.c_str(), "A", "b", "2", nullptr), 0);
    // Unreadable, as a file that cannot be read.
    EXPECT_EQ(KUtils::getIniValue(pipe.c_str(), "A", "b", "d", buffer, sizeof buffer), 0);
    // The refused write must not have put an ordinary file in the pipe's place.
    EXPECT_TRUE(fs::is_fifo(pipe));
}

// --- getIniValue -----------------------------------------------------------------

TEST_F(IniFileTest, GetIniValueReadsValuesInAnyCase) {
    writeFile(path_, withCrLf("top=0\n[Main]\nk=abcdef\nempty=\n;c=1\n[main]\nk=lower\n[Other]\nk=x\n"));
    struct Row {
        const char* section;
        const char* key;
        const char* defaultValue;
        // The size passed to the call, which may be less than the real buffer. A value that does
        // not fit is cut to size - 2 characters and the result is size - 1: with size 5, "abcdef"
        // gives "abc" and 4.
        int size;
        int result;
        const char* stored;  // null: buffer untouched
    };
    // The first [Main] answers for "main" too, hence "abcdef" and not "lower". An empty section
    // name reaches the keys above the first header. A missing key with a null default gives 0 and
    // writes nothing, whereas an empty value or an empty default gives 1 for its NUL.
    const Row rows[] = {
        {"Main", "k", "d", 64, 7, "abcdef"},   {"main", "K", "d", 64, 7, "abcdef"},
        {"Other", "k", "d", 64, 2, "x"},       {"Main", "missing", nullptr, 64, 0, nullptr},
        {"Main", "empty", "d", 64, 1, ""},     {"Main", "missing", "", 64, 1, ""},
        {"Main", ";c", "d", 64, 2, "d"},       {"", "top", nullptr, 64, 2, "0"},
        {"Main", "k", nullptr, 5, 4, "abc"},   {"Main", "k", nullptr, 2, 1, ""},
        {"Main", "k", nullptr, 0, 0, nullptr}, {nullptr, "k", "d", 64, 2, "d"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.section ? row.section : "(null)") + "/" + row.key);
        // The starting text tells a call that wrote nothing from one that wrote an empty string.
        char buffer[64] = "untouched";
        EXPECT_EQ(KUtils::getIniValue(path_.c_str(), row.section, row.key, row.defaultValue, buffer, row.size),
                  row.result);
        EXPECT_STREQ(buffer, row.stored ? row.stored : "untouched");
    }
}

// Takes a list of names, each ended by NUL, apart. Each step moves past one name and its NUL: with
// "a\0be\0" and total 5 it stops at 0 and 2 and ends at 5. A total of 0 gives no items.
std::vector<std::string> itemsOf(const char* buffer, int total) {
    std::vector<std::string> items;
    for (int at = 0; at < total; at += static_cast<int>(items.back().size()) + 1) items.emplace_back(buffer + at);
    return items;
}

TEST_F(IniFileTest, GetIniValueListsKeysAndSections) {
    writeFile(path_, withCrLf("[Main]\nalpha=1\nbeta=2\n[Other]\ngamma=3\n[main]\ndelta=4\n"));
    struct Row {
        const char* section;
        int size;
        std::vector<std::string> items;
    };
    // Keys of all sections whose names match are listed together, but section names are not
    // merged. With size 10, "alpha" takes 6 bytes and "be" 3, leaving one for the closing NUL.
    // With size 8 only two bytes remain after "alpha", room for the two NULs but no letter, so the
    // next key is dropped altogether.
    const Row rows[] = {
        {"MAIN", 64, {"alpha", "beta", "delta"}},
        {nullptr, 64, {"Main", "Other", "main"}},
        {"none", 64, {}},
        {"Main", 10, {"alpha", "be"}},
        {"Main", 8, {"alpha"}},
        {"Main", 3, {"a"}},
        {"Main", 2, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.section ? row.section : "(null)") + " in " + std::to_string(row.size));
        // Larger than the biggest size passed, so that the byte just past the allowed part can be
        // checked for an overrun.
        char buffer[72];
        std::fill(std::begin(buffer), std::end(buffer), '#');
        const int total = KUtils::getIniValue(path_.c_str(), row.section, nullptr, nullptr, buffer, row.size);
        // Fatal because total is used as an index right below.
        ASSERT_LT(total, row.size);
        EXPECT_EQ(buffer[total], '\0');
        EXPECT_EQ(buffer[row.size], '#');
        EXPECT_EQ(itemsOf(buffer, total), row.items);
    }
}

// Both children start from a missing file and change it again and again at the same time. Each
// change reads the file and saves it anew, so without some exclusion between processes one would
// overwrite keys that the other had just added.
TEST_F(IniFileTest, WritersInTwoProcessesLoseNothing) {
    std::vector<pid_t> writers;
    for (const char* prefix : {"a", "b"}) {
        const std::string setting = std::string("KAVO_TEST_INI_WRITER=") + path_ + "|" + prefix;
        std::vector<char*> environment;
        // A spawned program gets exactly the list it is handed, so the present environment is
        // copied and the extra setting put behind it. The strings are only pointed to and need to
        // live until the spawn returns.
        for (char** entry = environ; *entry != nullptr; ++entry) environment.push_back(*entry);
        environment.push_back(const_cast<char*>(setting.c_str()));
        environment.push_back(nullptr);
        const char* arguments[] = {"ini writer", nullptr};
        pid_t child = 0;
        ASSERT_EQ(
            posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, const_cast<char**>(arguments), environment.data()),
            0);
        writers.push_back(child);
    }
    // Waits only after both have been started; waiting inside the loop above would run them one
    // after the other.
    for (const pid_t child : writers) EXPECT_EQ(waitForProgram(child), 0);
    // Ample room: one writer's names take 10 * 3 + 40 * 4 = 190 bytes with their NULs, both
    // together 380.
    char keys[4096];
    const int total = KUtils::getIniValue(path_.c_str(), "S", nullptr, nullptr, keys, sizeof keys);
    EXPECT_EQ(itemsOf(keys, total).size(), 2u * kKeysEachWriter);
}

// Records what replaceFile is asked to write and the files opened to be
// changed, and fails both.
class WriteRecordingFiles : public PassingFiles {
public:
    int replaceFile(const char* path, const std::string& bytes, const plat::ReplaceOptions& options) override {
        written.emplace_back(path, bytes);
        // Holds the option of the latest call only.
        keptModeAndOwner = options.keepModeAndOwner;
        return plat::kErrorDiskFull;
    }
    int openPlainFile(const char* path, unsigned access, std::unique_ptr<plat::File>& file) override {
        if ((access & plat::kAccessWrite) == 0) return real().openPlainFile(path, access, file);
        // The real open comes first, so that a missing file gives its true error and the caller
        // goes on to create it. Only an open that would have succeeded is turned into a refusal.
        const int opened = real().openPlainFile(path, access, file);
        if (opened != 0) return opened;
        // Closes the file again, as a caller that is told of an error should not be left holding
        // it.
        file.reset();
        changed.push_back(path);
        return plat::kErrorAccessDenied;
    }

    std::vector<std::pair<std::string, std::string>> written;
    std::vector<std::string> changed;
    bool keptModeAndOwner = false;
};

class WriteRecordingPlatform : public plat::Platform {
public:
    plat::Files& files() override { return recording; }
    WriteRecordingFiles recording;
};

// An existing file is opened to be changed where it stands, a missing one
// is made whole; both through the platform.
TEST_F(IniFileTest, SetIniValueWritesThroughThePlatform) {
    writeFile(path_, "[A]\r\na=1\r\n");
    const std::string fresh = folder_ + "/fresh.ini";
    WriteRecordingPlatform fake;
    {
        // The fake is in place for this block only; the checks after it look at the real files.
        plat::ScopedPlatform installed(fake);
        EXPECT_EQ(KUtils::setIniValue(path_.c_str(), "A", "b", "2", nullptr), 0);
        EXPECT_EQ(KUtils::setIniValue(fresh.c_str(), "A", "b", "2", nullptr), 0);
    }
    using Written = std::pair<std::string, std::string>;
    // Exact lists on both sides: the existing file was not handed to replaceFile after its
    // refusal, and the missing one was never opened for change.
    EXPECT_EQ(fake.recording.changed, std::vector<std::string>{path_});
    EXPECT_EQ(fake.recording.written, (std::vector<Written>{{fresh, "[A]\r\nb=2\r\n"}}));
    EXPECT_TRUE(fake.recording.keptModeAndOwner);
    EXPECT_EQ(readFile(path_), "[A]\r\na=1\r\n");
    EXPECT_FALSE(fs::exists(fresh));
}

TEST_F(IniFileTest, GetIniValueFailsWithoutAFile) {
    char buffer[16] = "untouched";
    // A missing file gives 0 and not the default, which tells it from a missing key.
    EXPECT_EQ(KUtils::getIniValue(path_.c_str(), "A", "k", "d", buffer, sizeof buffer), 0);
    EXPECT_EQ(KUtils::getIniValue(nullptr, "A", "k", "d", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "untouched");
    writeFile(path_, "[A]\r\nk=v\r\n");
    // The key exists here, so the 0 comes from the null buffer alone.
    EXPECT_EQ(KUtils::getIniValue(path_.c_str(), "A", "k", "d", nullptr, 16), 0);
}

// findIniValue reads the very line that setIniValue replaces.
TEST_F(IniFileTest, FindIniValueReadsTheLineTheWriterReplaces) {
    const std::string longValue(3000, 'v');
    // Blanks around a key belong to its name, so " dir " and "Dir" are different keys, and a
    // lookup of "dir" stops at the empty "Dir=" and never gets to "second".
    const std::string head = "top=0\r\n[Main]\r\n dir = x\r\nDir=\r\ndir=second\r\nlong=" + longValue;
    writeFile(path_, head + "\r\n[main]\r\nonly=1\r\n");
    const struct {
        const char* section;
        const char* key;
        // 1 with the value filled in, even when that is empty; 0 leaves the caller's string as it
        // was, which "kept" shows.
        int found;
        std::string value;
    } rows[] = {
        {"MAIN", "dir", 1, ""},
        {"Main", "DIR", 1, ""},
        {"main", " dir ", 1, " x"},
        {nullptr, "top", 1, "0"},
        {"", "TOP", 1, "0"},
        {"main", "Long", 1, longValue},
        {"Other", "dir", 0, "kept"},
        {"main", nullptr, 0, "kept"},
        // A key in a later run of the section is one the writer would add anew.
        {"Main", "only", 0, "kept"},
    };
    for (const auto& row : rows) {
        std::string value = "kept";
        EXPECT_EQ(KUtils::findIniValue(path_.c_str(), row.section, row.key, value), row.found) << row.key;
        EXPECT_EQ(value, row.value) << row.key;
    }
    std::string value = "kept";
    EXPECT_EQ(KUtils::findIniValue((folder_ + "/missing.ini").c_str(), "Main", "Dir", value), 0);
    EXPECT_EQ(KUtils::findIniValue(nullptr, "Main", "Dir", value), 0);
    EXPECT_EQ(value, "kept");

    ASSERT_EQ(KUtils::setIniValue(path_.c_str(), "MAIN", "dir", "new", nullptr), 1);
    ASSERT_EQ(KUtils::setIniValue(path_.c_str(), "MAIN", "only", "2", nullptr), 1);
    const std::string changed = "top=0\r\n[Main]\r\n dir = x\r\nDir=new\r\ndir=second\r\nlong=" + longValue;
    // "Dir" keeps its spelling, and "only" is added at the end of the first run of the section
    // although the later run already has it, in line with the 0 found for it above.
    EXPECT_EQ(readFile(path_), changed + "\r\nonly=2\r\n[main]\r\nonly=1\r\n");
}

// A change and its undo (writing the old value back, or removing a key that
// was not there) give the file back byte for byte, whatever its line ends.
TEST_F(IniFileTest, AnUndoneChangeGivesTheFileBackByteForByte) {
    const struct {
        const char* label;
        std::string before;
        const char* section;
        const char* key;
        std::string changed;  // after setting the key to "new"
    } rows[] = {
        {"LF line ends", "[A]\na=1\n[B]\nb=2\n", "A", "k", "[A]\na=1\nk=new\n[B]\nb=2\n"},
        {"LF, a key replaced", "[A]\na=1\n", "A", "a", "[A]\na=new\n"},
        {"no final line end", "[A]\r\na=1", "A", "k", "[A]\r\na=1\r\nk=new"},
        {"no final line end, the last line replaced", "[A]\na=1", "A", "a", "[A]\na=new"},
        {"mixed line ends keep each their own", "[A]\r\na=1\n[B]\r\n", "A", "k", "[A]\r\na=1\nk=new\r\n[B]\r\n"},
        {"a blank value's blanks", "[A]\na= 1 \n", "A", "a", "[A]\na=new\n"},
        {"an empty value", "[A]\r\nEmpty=\r\n", "A", "Empty", "[A]\r\nEmpty=new\r\n"},
        {"section and key in other case", "[Paths]\r\nDir=x\r\n", "paths", "DIR", "[Paths]\r\nDir=new\r\n"},
        {"a lone CR stays in its line", "[A]\na=1\rx\nb=2", "A", "k", "[A]\na=1\rx\nb=2\nk=new"},
        // An editor's UTF-8 byte-order mark is no part of the first section's name.
        {"a byte-order mark, a key replaced", "\xEF\xBB\xBF[Paths]\r\nDir=old\r\n", "paths", "Dir",
         "\xEF\xBB\xBF[Paths]\r\nDir=new\r\n"},
        {"a byte-order mark, a key added", "\xEF\xBB\xBF[Paths]\r\nDir=old\r\n", "Paths", "Kavo",
         "\xEF\xBB\xBF[Paths]\r\nDir=old\r\nKavo=new\r\n"},
        {"a byte-order mark before a key of no section", "\xEF\xBB\xBFtop=1\n[A]\n", "", "top",
         "\xEF\xBB\xBFtop=new\n[A]\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        writeFile(path_, row.before);
        std::string old;
        // The result decides how to undo, not whether the old text is empty: for "Empty=" the undo
        // must write an empty value back, and removing the key would lose the line.
        const bool existed = KUtils::findIniValue(path_.c_str(), row.section, row.key, old) == 1;
        ASSERT_EQ(KUtils::setIniValue(path_.c_str(), row.section, row.key, "new", nullptr), 1);
        EXPECT_EQ(readFile(path_), row.changed);
        const char* undo = existed ? old.c_str() : nullptr;
        ASSERT_EQ(KUtils::setIniValue(path_.c_str(), row.section, row.key, undo, nullptr), 1);
        EXPECT_EQ(readFile(path_), row.before);
    }
    // Nor is it part of a listed section's name.
    writeFile(path_, "\xEF\xBB\xBF[Paths]\r\nDir=old\r\n");
    char names[64] = {};
    // Five letters and a NUL. The three bytes of the mark would make it 9.
    EXPECT_EQ(KUtils::getIniValue(path_.c_str(), nullptr, nullptr, "", names, sizeof names), 6);
    EXPECT_STREQ(names, "Paths");

    // A new file, and a new line in one without a line end, get the system's CR LF.
    fs::remove(path_);
    ASSERT_EQ(KUtils::setIniValue(path_.c_str(), "A", "k", "v", nullptr), 1);
    EXPECT_EQ(readFile(path_), "[A]\r\nk=v\r\n");
    writeFile(path_, "[A]");
    ASSERT_EQ(KUtils::setIniValue(path_.c_str(), "A", "k", "v", nullptr), 1);
    // The header had no line end, so it gets one and the new last line has none.
    EXPECT_EQ(readFile(path_), "[A]\r\nk=v");
}

// Every section, key and value of a .desktop file agrees with python3's
// configparser, set up to split at '=' only and to keep keys as written.
TEST_F(IniFileTest, GetIniValueAgreesWithConfigparserOnDesktopFiles) {
    const std::string script = folder_ + "/dump.py";
    // Prints section, key and value with tabs between them, one entry to a line in file order, the
    // same form that the lambda below builds. strict=False accepts repeated keys and sections, and
    // writing encoded bytes keeps the output UTF-8 whatever the locale.
    writeFile(script,
              "import configparser, sys\n"
              "c = configparser.RawConfigParser(delimiters=('=',), comment_prefixes=('#', ';'), strict=False,\n"
              "                                 interpolation=None)\n"
              "c.optionxform = str\n"
              "c.read(sys.argv[1], encoding='utf-8')\n"
              "for s in c.sections():\n"
              "    for k, v in c.items(s):\n"
              "        sys.stdout.buffer.write(f'{s}\\t{k}\\t{v}\\n'.encode())\n");
    // What getIniValue lists and reads, in the script's form.
    auto everyValueOf = [](const std::string& path) {
        const char* file = path.c_str();
        std::string seen;
        char sections[4096];
        const int sectionsTotal = KUtils::getIniValue(file, nullptr, nullptr, nullptr, sections, sizeof sections);
        // Uses the three forms of the call in turn: no section lists the sections, no key lists a
        // section's keys, and both given read one value.
        for (const std::string& section : itemsOf(sections, sectionsTotal)) {
            char keys[65536];
            const int keysTotal = KUtils::getIniValue(file, section.c_str(), nullptr, nullptr, keys, sizeof keys);
            for (const std::string& key : itemsOf(keys, keysTotal)) {
                char value[4096];
                // A key that was listed must be found. With a null default a missing key would
                // give 0, while even an empty value gives 1.
                EXPECT_GT(KUtils::getIniValue(file, section.c_str(), key.c_str(), nullptr, value, sizeof value), 0)
                    << key;
                seen += section + "\t" + key + "\t" + value + "\n";
            }
        }
        return seen;
    };
    for (const char* name : {"editor.desktop", "browser.desktop"}) {
        SCOPED_TRACE(name);
        const std::string desktop = (kDesktopFiles / name).string();
        const std::string dump = folder_ + "/dump.txt";
        // Fails the test right here if python3 is not installed or the script stops with an error.
        ASSERT_EQ(std::system(("python3 '" + script + "' '" + desktop + "' > '" + dump + "'").c_str()), 0);
        const std::string expected = readFile(dump);
        // An empty dump could otherwise agree with an equally empty result.
        EXPECT_GT(expected.size(), 100u);
        EXPECT_EQ(everyValueOf(desktop), expected);
        // configparser reads CR LF line ends as it reads LF ones.
        const std::string crLf = folder_ + "/crlf.desktop";
        writeFile(crLf, withCrLf(readFile(desktop)));
        EXPECT_EQ(everyValueOf(crLf), expected);
    }
}

}  // namespace
}  // namespace ini_file_test
