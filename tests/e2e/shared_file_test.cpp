/*
 * Drives real setup and uninstall programs against a sandboxed machine root and checks, for a
 * table of starting states, what becomes of a file that two products write. The suite's setup
 * packs three setup programs once: A, A without BackupExisting, and a B cut down from A's fixture.
 * Each test then shapes the shared folder to its row, copies in the two setups it needs, and
 * snapshots the root. It installs A, then B, uninstalls both in the row's order, and compares exit
 * codes, output lines, final bytes and the root's differences with the row. The order of installs
 * matters: B must find A's file in place, so that what B backs up is A's bytes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/product_checks.h"
#include "tests/support/fixtures.h"
#include "tests/support/root_snapshot.h"
#include "tests/support/run_program.h"
#include "tests/support/test_files.h"

namespace fs = std::filesystem;

// Two products that write one file, C:\Shared\common.dat, with
// BackupExisting: the e2e product ("A") and a product ("B") whose only change
// beside its own files is that file. Both are installed, A first, then
// uninstalled in either order: each uninstall exits as its row says and
// names what it leaves, the user's bytes are never lost unnamed, and the
// second uninstall removes its product.

namespace shared_file_test {
namespace {

// The last part of each key is the Fullname in that product's install.xml. Change the two
// together: the test expects no uninstall command under the key, so a key that no product writes
// would pass without proving anything.
constexpr const char* kEntryKeyA = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kavo E2E";
constexpr const char* kEntryKeyB = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kavo Shared B";
// Each log lies in its product's install folder, as the description's path sets it, and is how an
// uninstall is told which product to remove.
constexpr const char* kActionLogA = "C:\\Program Files\\Kavo E2E\\install.log";
constexpr const char* kActionLogB = "C:\\Program Files\\Kavo Shared B\\install.log";
constexpr std::chrono::seconds kRunLimit{60};
// SetUp writes no file for the usersFile rows, so this must equal the bytes that the base
// fixture's setup leaves in Shared/common.dat.
const std::string kUsersBytes = "old contents";
// Must differ from the fixture's shared/common.dat, which is A's, or the rows could not tell whose
// bytes stand at the end.
const std::string kBytesB = "Kavo Shared B's common data\r\n";
const std::string kShared = "C:\\Shared\\common.dat";
// Serves twice: it is the text looked for in A's description when BackupExisting is taken out, and
// the entry put into B's. It must therefore match the fixture's install.xml character for
// character.
const std::string kSharedEntry = "<FN Dest=\"[SHAREDDIR]\" BackupExisting=\"\">shared/common.dat</FN>";

// The strings below are built from kShared and from each other as the file's globals are
// initialized, top to bottom, so each must stay after the ones it uses.
const std::string kLeftOtherBytes = "Left " + kShared + ": other bytes stand there";
// Starts with the whole of kLeftOtherBytes. The test searches for a line with its line break, so a
// row that names the shorter text is not satisfied by this longer one.
const std::string kNotPutBack = kLeftOtherBytes + "; its bytes from before the installation are not put back";
const std::string kFolderKept = "FAILED to remove C:\\Shared: it holds files the installation did not make";
const std::string kRestored = "Restore " + kShared;
const std::string kDeleted = "Delete " + kShared;
const std::string kFolderMadeAgain = "Create C:\\Shared for " + kShared + ", whose folder was missing; it stays";

// Replaces the one place of from in text.
void replaceOnce(std::string& text, const std::string& from, const std::string& to) {
    // Only the first match is replaced. ASSERT_NE can stand only in a function that returns void,
    // which is why the text is changed in place and not returned.
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

// What stood at C:\Shared before the installs.
enum class SharedBefore { absent, emptyFolder, usersFile };

// What the shared file holds at the end.
enum class Holds { nothing, usersBytes, bytesOfA, bytesOfB };

// One row of the table: a starting state, the choices for A, and what must follow. Index 0 of the
// arrays is the uninstall that runs first, whichever product that is, so in a row with firstA
// false index 0 describes B.
struct SharedCase {
    // Becomes the last part of the test's name, so it must be unique among the rows and hold only
    // letters, digits and underscores.
    const char* name;
    SharedBefore before;
    // Whether A's entry of the file has BackupExisting.
    bool backupA;
    // Whether A is uninstalled first.
    bool firstA;
    // For the first uninstall, then the second: the exit code, the lines its
    // output holds, and its errors summary's lines (none: no summary).
    int exitCodes[2];
    // These lines must be somewhere in the output, and further lines are allowed; summaries, by
    // contrast, must match exactly and in order.
    std::vector<std::string> named[2];
    std::vector<std::string> summaries[2];
    Holds after;
    bool folderStays;
};

// The packed setups are static and shared by the tests, which only copy from them; what a test
// changes lies under its own root() and work().
class SharedFile : public E2eMachineTest, public ::testing::WithParamInterface<SharedCase> {
protected:
    // Googletest runs this once before the first row, so the packing is not repeated for each of
    // the twelve.
    static void SetUpTestSuite() {
        const fs::path e2e = testsupport::fixturesFolder() / "e2e";
        folderA_ = stagePackedProduct(e2e, "kavo-shared-a-XXXXXX");
        ASSERT_FALSE(folderA_.empty());

        // Differs from A only in the shared file's entry, which loses BackupExisting. B keeps the
        // attribute in every row.
        folderPlainA_ = stagePackedVariant(e2e, "kavo-shared-plain-a-XXXXXX",
                                           {{kSharedEntry, "<FN Dest=\"[SHAREDDIR]\">shared/common.dat</FN>"}});
        ASSERT_FALSE(folderPlainA_.empty());

        // B: the e2e product trimmed to its own files and the shared one,
        // which holds B's bytes.
        folderB_ = stageProductFolder(e2e, "kavo-shared-b-XXXXXX");
        // B is staged unpacked, unlike the two above, because its description and files are edited
        // first; packStagedProduct comes last so that the setup holds the edits.
        ASSERT_FALSE(folderB_.empty());
        const std::string product = folderB_ + "/product";
        std::string description = readFile(product + "/install.xml");
        // Name and install folder must both change: with A's, B would use the same uninstall entry
        // and the same action log, and the two uninstalls could not be told apart.
        replaceOnce(description, "<Fullname>Kavo E2E</Fullname>", "<Fullname>Kavo Shared B</Fullname>");
        replaceOnce(description, ">C:\\Program Files\\Kavo E2E<", ">C:\\Program Files\\Kavo Shared B<");
        const size_t setStart = description.find("<FileSet");
        const size_t setEnd = description.find("</FileSet>");
        ASSERT_NE(setEnd, std::string::npos);
        // Replaces from the opening tag up to, but not including, the closing tag, so the new text
        // brings its own opening tag and ends with the indentation for the old closing one.
        description.replace(setStart, setEnd - setStart,
                            "<FileSet Name=\"Main\" Desc=\"The product's files\">\n"
                            "    <FN Dest=\"[INSTALLDIR]\" Alias=\"install.xml\">uninstall.xml</FN>\n"
                            "    <FN Dest=\"[INSTALLDIR]\" Executable=\"\">installer.exe</FN>\n    " +
                                kSharedEntry + "\n  ");
        // Cuts from the Environment element through the line that closes AdditionalInstall, both
        // ends included, so that B changes nothing on the machine beside its files.
        const size_t changesStart = description.find("<Environment>");
        const std::string changesEnd = "</AdditionalInstall>\n";
        const size_t changesStop = description.find(changesEnd);
        ASSERT_NE(changesStop, std::string::npos);
        description.erase(changesStart, changesStop + changesEnd.size() - changesStart);
        writeFile(product + "/install.xml", description);
        // The new file set names nothing in these folders. The shared folder stays, and its file
        // is then overwritten with B's bytes, which keeps B's copy distinct from A's.
        for (const char* folder : {"bin", "data", "doc", "etc", "mods"}) fs::remove_all(product + "/" + folder);
        writeFile(product + "/shared/common.dat", kBytesB);
        packStagedProduct(folderB_);
    }

    static void TearDownTestSuite() {
        for (const std::string& folder : {folderA_, folderPlainA_, folderB_}) fs::remove_all(folder);
    }

    // The base setup comes first, as the steps here work on the root and the work folder it
    // provides.
    void SetUp() override {
        E2eMachineTest::SetUp();
        const SharedCase& row = GetParam();
        // The rows start from a machine where the user's file stands, and take away what they
        // don't want: absent removes the folder with its file, emptyFolder just the file, and
        // usersFile nothing.
        if (row.before == SharedBefore::absent) fs::remove_all(drive("Shared"));
        if (row.before == SharedBefore::emptyFolder) fs::remove(drive("Shared/common.dat"));
        // Both programs are called setup, so each gets a folder of its own.
        for (const char* product : {"a", "b"}) fs::create_directory(work() + "/" + product);
        fs::copy_file((row.backupA ? folderA_ : folderPlainA_) + "/setup", work() + "/a/setup");
        fs::copy_file(folderB_ + "/setup", work() + "/b/setup");
    }

    // Turns a path on drive C, written with forward slashes and without the drive, into its place
    // under the test's root: "Shared" becomes root() + "/drives/c/Shared".
    std::string drive(const std::string& path) const { return root() + "/drives/c/" + path; }

    // Takes "a" or "b", the names of the folders SetUp filled, and runs the setup there with that
    // folder as its working directory.
    ProgramRun install(const char* product) {
        const std::string folder = work() + "/" + product;
        return runProgram({folder + "/setup", "-auto", "-gui=0"}, folder, kRunLimit);
    }

    // Runs the installer built for the tests, not the installer.exe that a product put in its
    // folder; the action log's path alone selects the product.
    ProgramRun uninstall(const char* actionLog) {
        return runProgram({INSTALLER_PATH, std::string("-uninstallFile=") + actionLog, "-auto", "-gui=0"}, work(),
                          kRunLimit);
    }

    // Set by SetUpTestSuite and removed by TearDownTestSuite. SetUp takes the file named setup
    // from these folders.
    static std::string folderA_;
    static std::string folderPlainA_;
    static std::string folderB_;
};

std::string SharedFile::folderA_;
std::string SharedFile::folderPlainA_;
std::string SharedFile::folderB_;

// The lines of a run's errors summary; none without one.
std::vector<std::string> summaryLines(const std::string& out) {
    // A heading with no matching line after it gives the same empty list as no heading at all.
    const std::string heading = "Uninstallation errors summary:\n";
    const size_t at = out.find(heading);
    std::vector<std::string> lines;
    if (at == std::string::npos) return lines;
    // Takes one line at a time, each ended by a line break; a last line without one is not
    // counted.
    for (size_t start = at + heading.size(), end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = out.substr(start, end - start);
        // The summary has no end mark, so it ends at the first line that starts with neither word.
        // With rfind from position 0 the match can only be at the line's start, so a later "Left "
        // within a line doesn't count.
        if (line.rfind("FAILED to ", 0) != 0 && line.rfind("Left ", 0) != 0) break;
        lines.push_back(line);
    }
    return lines;
}

TEST_P(SharedFile, EachUninstallNamesWhatItLeavesAndTheSecondRemovesItsProduct) {
    const SharedCase& row = GetParam();
    // Taken after SetUp shaped the shared folder and before the first install, so the comparison
    // at the end spans both installs and both uninstalls.
    const RootSnapshot before = takeRootSnapshot(root());
    const std::string bytesA = readFile(testsupport::fixturesFolder() / "e2e/shared/common.dat");

    const ProgramRun installedA = install("a");
    ASSERT_EQ(installedA.exitCode, 0) << installedA.out << installedA.err;
    const bool overwritesUsersFile = row.before == SharedBefore::usersFile;
    // A creates the file in the absent and emptyFolder rows and overwrites it only where the
    // user's file stands. The line break after the path makes the match end where the path does.
    EXPECT_NE(installedA.out.find((overwritesUsersFile ? "Overwrite " : "Create ") + kShared + "\n"), std::string::npos)
        << installedA.out;
    const ProgramRun installedB = install("b");
    ASSERT_EQ(installedB.exitCode, 0) << installedB.out << installedB.err;
    // Holds in every row, whatever stood there at first: A's file is in place by now and B's entry
    // has BackupExisting. The saved bytes are therefore A's, which is what B's uninstall restores.
    for (const std::string& line : {"Back up " + kShared + "\n", "Overwrite " + kShared + "\n"})
        EXPECT_NE(installedB.out.find(line), std::string::npos) << line << installedB.out;
    ASSERT_EQ(readFile(drive("Shared/common.dat")), kBytesB);

    // Each pair keeps a product's log and key together, so the swap below moves both, and the
    // index of a run matches the index in the row's arrays.
    const char* order[2][2] = {{kActionLogA, kEntryKeyA}, {kActionLogB, kEntryKeyB}};
    if (!row.firstA) std::swap(order[0], order[1]);
    std::string uninstallOutput;
    for (int run = 0; run < 2; ++run) {
        // The checks in this loop run for both products; the trace adds the action log to a
        // failure, which tells whose uninstall it was.
        SCOPED_TRACE(order[run][0]);
        const ProgramRun uninstalled = uninstall(order[run][0]);
        EXPECT_EQ(uninstalled.exitCode, row.exitCodes[run]) << uninstalled.out << uninstalled.err;
        for (const std::string& line : row.named[run])
            EXPECT_NE(uninstalled.out.find(line + "\n"), std::string::npos) << line << "\n" << uninstalled.out;
        // A file left with other bytes is not in itself an error: InAFolderThatStood_AFirst
        // expects kLeftOtherBytes in the output but an empty summary. With the user's bytes lost,
        // kNotPutBack is in the summary, though the exit code stays 0.
        EXPECT_EQ(summaryLines(uninstalled.out), row.summaries[run]) << uninstalled.out;
        // What it leaves by design keeps no entry.
        EXPECT_EQ(RegisteredUninstall::command(order[run][1], work()), "");
        uninstallOutput += uninstalled.out;
    }

    // Indexed by Holds, so the order must follow its enumerators: nothing is 0, usersBytes 1,
    // bytesOfA 2, bytesOfB 3.
    const std::string after[] = {"", kUsersBytes, bytesA, kBytesB};
    const bool holdsFile = row.after != Holds::nothing;
    EXPECT_EQ(fs::exists(drive("Shared/common.dat")), holdsFile);
    if (holdsFile) {
        EXPECT_EQ(readFile(drive("Shared/common.dat")), after[static_cast<int>(row.after)]);
    }
    EXPECT_EQ(fs::exists(drive("Shared")), row.folderStays);
    // The user's bytes stay, or a line names their loss: the install of an
    // A that keeps none, or an uninstall that cannot put them back.
    if (overwritesUsersFile && row.after != Holds::usersBytes) {
        // With a backup the loss shows only when A is uninstalled, which may be either run, so
        // both outputs are searched. Without one the bytes were gone once A was installed. Of the
        // four usersFile rows, only OverTheUsersFile_BFirst skips this check, as it ends with the
        // user's bytes.
        const std::string& named = row.backupA ? uninstallOutput : installedA.out;
        EXPECT_NE(named.find(row.backupA ? kNotPutBack : "Overwrite " + kShared), std::string::npos) << named;
    }
    // Beside the shared folder, the machine is as it was.
    const RootSnapshotDiff diff = diffRootSnapshots(before, takeRootSnapshot(root()));
    // An entry is taken as a path, then ": " and the change; without that separator the whole line
    // counts as the path. Entries under the shared folder are passed over because the row's own
    // checks cover them. A leftover of either product elsewhere fails here unless
    // machineBookkeeping accepts its path.
    for (const std::string& line : diff.entries)
        EXPECT_TRUE(line.rfind("drives/c/Shared", 0) == 0 || machineBookkeeping(line.substr(0, line.find(": "))))
            << line;
}

// Twelve rows: three starting states, A with and without a backup, and both orders. With B first,
// B restores A's bytes, so A finds its own file and deletes it or puts back the user's. With A
// first, A meets B's bytes: with a backup record it leaves them, without one it deletes them, and
// B then restores A's either way. Only the first row exits with 255, because A made the folder and
// cannot remove it while B's file is inside; where the folder stood before, A has no folder to
// remove and exits with 0.
INSTANTIATE_TEST_SUITE_P(BothOrders, SharedFile,
                         ::testing::Values(
                             // A made the folder: B's bytes stay, named, and hold it, which is A's
                             // one failure; B gives back A's bytes.
                             SharedCase{"InAFolderOfA_AFirst",
                                        SharedBefore::absent,
                                        true,
                                        true,
                                        {255, 0},
                                        {{kLeftOtherBytes, kFolderKept}, {kRestored}},
                                        {{kFolderKept}, {}},
                                        Holds::bytesOfA,
                                        true},
                             SharedCase{"InAFolderOfA_BFirst",
                                        SharedBefore::absent,
                                        true,
                                        false,
                                        {0, 0},
                                        {{kRestored}, {kDeleted, "Remove C:\\Shared"}},
                                        {{}, {}},
                                        Holds::nothing,
                                        false},
                             // Without a record of its bytes, A deletes B's; B makes the folder
                             // again for the bytes it saved.
                             SharedCase{"InAFolderOfAWithoutBackup_AFirst",
                                        SharedBefore::absent,
                                        false,
                                        true,
                                        {0, 0},
                                        {{kDeleted, "Remove C:\\Shared"}, {kFolderMadeAgain, kRestored}},
                                        {{}, {}},
                                        Holds::bytesOfA,
                                        true},
                             SharedCase{"InAFolderOfAWithoutBackup_BFirst",
                                        SharedBefore::absent,
                                        false,
                                        false,
                                        {0, 0},
                                        {{kRestored}, {kDeleted, "Remove C:\\Shared"}},
                                        {{}, {}},
                                        Holds::nothing,
                                        false},
                             SharedCase{"InAFolderThatStood_AFirst",
                                        SharedBefore::emptyFolder,
                                        true,
                                        true,
                                        {0, 0},
                                        {{kLeftOtherBytes}, {kRestored}},
                                        {{}, {}},
                                        Holds::bytesOfA,
                                        true},
                             SharedCase{"InAFolderThatStood_BFirst",
                                        SharedBefore::emptyFolder,
                                        true,
                                        false,
                                        {0, 0},
                                        {{kRestored}, {kDeleted}},
                                        {{}, {}},
                                        Holds::nothing,
                                        true},
                             SharedCase{"InAFolderThatStoodWithoutBackup_AFirst",
                                        SharedBefore::emptyFolder,
                                        false,
                                        true,
                                        {0, 0},
                                        {{kDeleted}, {kRestored}},
                                        {{}, {}},
                                        Holds::bytesOfA,
                                        true},
                             SharedCase{"InAFolderThatStoodWithoutBackup_BFirst",
                                        SharedBefore::emptyFolder,
                                        false,
                                        false,
                                        {0, 0},
                                        {{kRestored}, {kDeleted}},
                                        {{}, {}},
                                        Holds::nothing,
                                        true},
                             // A's backup file, which the uninstall deletes, holds the user's
                             // bytes: its uninstall names them as not put back.
                             SharedCase{"OverTheUsersFile_AFirst",
                                        SharedBefore::usersFile,
                                        true,
                                        true,
                                        {0, 0},
                                        {{kNotPutBack}, {kRestored}},
                                        {{kNotPutBack}, {}},
                                        Holds::bytesOfA,
                                        true},
                             SharedCase{"OverTheUsersFile_BFirst",
                                        SharedBefore::usersFile,
                                        true,
                                        false,
                                        {0, 0},
                                        {{kRestored}, {kRestored}},
                                        {{}, {}},
                                        Holds::usersBytes,
                                        true},
                             // A keeps no copy of the user's bytes: its install names them
                             // overwritten.
                             SharedCase{"OverTheUsersFileWithoutBackup_AFirst",
                                        SharedBefore::usersFile,
                                        false,
                                        true,
                                        {0, 0},
                                        {{kDeleted}, {kRestored}},
                                        {{}, {}},
                                        Holds::bytesOfA,
                                        true},
                             SharedCase{"OverTheUsersFileWithoutBackup_BFirst",
                                        SharedBefore::usersFile,
                                        false,
                                        false,
                                        {0, 0},
                                        {{kRestored}, {kDeleted}},
                                        {{}, {}},
                                        Holds::nothing,
                                        true}),
                         [](const ::testing::TestParamInfo<SharedCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace shared_file_test
