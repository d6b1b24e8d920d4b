/*
 * Checks the insertion of lines into a text file and its undo. A modification file drives both: it
 * holds pairs of groups, each a count line followed by that many lines, the first group to be
 * matched and the second to be put after the match. ModifyFile changes the target and fills in a
 * record; UndoFileModification takes such a record and uses the same modification file to remove
 * the lines. A target with one name is replaced whole, one with two names is rewritten in place,
 * and system calls are failed on both ways. The last tests start the change from ModifyFiles
 * elements.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "operations/install/file_modification.h"
#include "platform/platform.h"
#include "platform/system_call.h"
#include "tests/support/fixtures.h"
#include "tests/support/log_capture.h"
#include "tests/support/passing_file.h"
#include "tests/support/passing_files.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"
#include "tests/support/test_wini.h"

namespace file_modification_test {
namespace {

namespace fs = std::filesystem;

const char* const kModifiedTarget = "C:\\Kavo\\app.ini";
const char* const kModificationSpec = "C:\\Kavo\\app.mod";

// The text must have bare LF line ends: one that already had CR LF would come out with CR CR LF.
std::string withCrLf(const std::string& text) {
    std::string converted;
    for (const char c : text) {
        if (c == '\n') converted += '\r';
        converted += c;
    }
    return converted;
}

std::string modificationDescription(const std::string& actions) {
    return "<?xml version='1.0'?><OrvikGroupInstallation>"
           "<ProductDesc><Fullname>Kavo Product</Fullname></ProductDesc>"
           "<DefValues><Value Name='INSTALLDIR' DataType='value'>C:\\Kavo</Value></DefValues>"
           "<Dialogs><Welcome/><Finish Special='Finish'/></Dialogs>" +
           actions + "</OrvikGroupInstallation>";
}

// ModifyFile needs a loaded engine but no actions, so SetUp loads a description without them. The
// record starts as an empty string, and a failed change has to leave it empty, so a test can tell
// whether a record was written.
class FileModification : public TempPlatformRoot {
protected:
    void SetUp() override {
        TempPlatformRoot::SetUp();
        ASSERT_EQ(plat::current().files().createDirectory("C:\\Kavo"), 0);
        ASSERT_EQ(wini.Load(modificationDescription("")), 0) << wini.engineLog.text();
    }

    std::string drive(const std::string& name) { return root() + "/drives/c/Kavo/" + name; }

    bool modify(const char* modification = kModificationSpec) {
        return wini.ModifyFile(kModifiedTarget, modification, kAddAfter, record, sizeof record, &ui);
    }
    // The undo text is built by hand and not taken from record, so an undo can be tested without a
    // change before it. It comes to 40 characters, which fits the buffer.
    bool undo() {
        char text[256];
        snprintf(text, sizeof text, "ADDAFTER\t%s\t%s", kModifiedTarget, kModificationSpec);
        return wini.UndoFileModification(text, &ui);
    }

    // A second name of the target, which is then rewritten in place.
    void linkSecondName() {
        // This name lies outside C:\Kavo because one test counts the entries of that folder. An
        // earlier one is removed first, since link fails when the name exists, and some tests come
        // here more than once.
        const std::string second = root() + "/drives/c/second.ini";
        fs::remove(second);
        ASSERT_EQ(::link(drive("app.ini").c_str(), second.c_str()), 0);
    }

    // The temporary copies the modifications left behind.
    std::vector<std::string> leftTemporaryFiles() {
        std::vector<std::string> left;
        for (const auto& entry : fs::recursive_directory_iterator(root())) {
            // Searching backwards from position 0 can match only at the start, so this tests for
            // the prefix. The walk covers the whole root, so a copy is found wherever it was put.
            if (entry.path().filename().string().rfind("kai", 0) == 0) left.push_back(entry.path().string());
        }
        return left;
    }

    TestWini wini;
    ScriptedUI ui;
    char record[4096] = {};
};

struct ModificationCase {
    const char* name;
    std::string target;
    std::string modification;
    std::string modified;
};

// The target keeps its line ends, the inserted lines take those of the line
// before them, and the undo gives back the target's bytes.
TEST_F(FileModification, AppliesAndUndoesTheModificationFileInOrder) {
    const std::string longLine(5000, 'x');
    // The text "1\n[Kavo]\n1\nkey=1\n" means: match one line, [Kavo], then insert one line, key=1.
    // A match count of 0 inserts where the search stands: at the start for a first pair, at the
    // end after a match on the last line. The search only goes forward: once "two" has matched,
    // the later pair finds no "one" below it and x is not inserted. After a partial match it
    // starts again one line on: in a, a, b the first a is not followed by b, so the match begins
    // at the second.
    const std::vector<ModificationCase> cases = {
        {"ini key after its header", "[Other]\na=1\n[Kavo]\nb=2\n", "1\n[Kavo]\n1\nkey=1\n",
         "[Other]\na=1\n[Kavo]\nkey=1\nb=2\n"},
        {"CR LF line ends", "[Kavo]\r\nb=2\r\n", "1\n[Kavo]\n1\nkey=1\n", "[Kavo]\r\nkey=1\r\nb=2\r\n"},
        {"mixed line ends, each kept", "a\r\nb\nc\r\n", "1\nb\n1\nx\n1\nc\n1\ny\n", "a\r\nb\nx\nc\r\ny\r\n"},
        {"empty match group inserts at the start", "a\nb\n", "0\n1\nfirst\n", "first\na\nb\n"},
        {"pairs in reverse order", "one\ntwo\nthree\n",
         "1 the count's line may say more\ntwo\n1\nafter two\n1\none\n1\nx\n", "one\ntwo\nafter two\nthree\n"},
        {"two-line match slides over a partial match", "a\na\nb\nc\n", "2\na\nb\n2\nx\ny\n", "a\na\nb\nx\ny\nc\n"},
        {"last line without a line end", "[Kavo]\nb=2", "1\n[Kavo]\n1\nkey=1\n", "[Kavo]\nkey=1\nb=2"},
        {"insertion after the last line, which has no line end", "a\r\n[Kavo]", "1\n[Kavo]\n2\nkey=1\nkey=2\n",
         "a\r\n[Kavo]\r\nkey=1\r\nkey=2"},
        {"then an empty match group at the end", "a\n[Kavo]", "1\n[Kavo]\n1\nkey=1\n0\n1\nlast\n",
         "a\n[Kavo]\nkey=1\nlast"},
        {"a file without line ends gets the system's", "[Kavo]", "1\n[Kavo]\n1\nkey=1\n", "[Kavo]\r\nkey=1"},
        {"an empty file", "", "0\n1\nfirst\n", "first\r\n"},
        {"match never found", "a\r\nb", "1\nz\n1\nkey=1\n", "a\r\nb"},
        {"long lines pass whole", "a\n" + longLine + "\nb\n", "1\n" + longLine + "\n1\n" + longLine + "y\n",
         "a\n" + longLine + "\n" + longLine + "y\nb\n"},
        {"long lines are compared whole", longLine + "\n", "1\n" + longLine + "z\n1\nkey=1\n", longLine + "\n"},
    };
    for (const ModificationCase& entry : cases) {
        SCOPED_TRACE(entry.name);
        writeFile(drive("app.ini"), entry.target);
        writeFile(drive("app.mod"), entry.modification);
        // A match that is not found is no failure: the call returns true, writes its record and
        // leaves the bytes alone.
        EXPECT_TRUE(modify());
        EXPECT_STREQ(record, "ADDAFTER\tC:\\Kavo\\app.ini\tC:\\Kavo\\app.mod");
        EXPECT_EQ(readFile(drive("app.ini")), entry.modified);
        // Where lines went in after a last line without a line end, that line was given one; the
        // undo has to take it away again along with the lines.
        EXPECT_TRUE(undo());
        EXPECT_EQ(readFile(drive("app.ini")), entry.target);
    }
    EXPECT_EQ(ui.callsTo("AddDetailLine").size(), 2 * cases.size());
    EXPECT_EQ(ui.callsTo("AddDetailLine")[0], "AddDetailLine \"Modifying C:\\Kavo\\app.ini\" 0");
    EXPECT_EQ(ui.callsTo("AddDetailLine")[1], "AddDetailLine \"Undoing modifications to C:\\Kavo\\app.ini\" 0");
    EXPECT_EQ(wini.GetErrorList()->GetCount(), 0);
    EXPECT_EQ(leftTemporaryFiles(), std::vector<std::string>{});
}

// Every call the modification and its undo make, failed in turn, on a target
// of one name (replaced whole) and of two (rewritten in place): each either
// does its whole change or leaves the target's bytes as they were, leaves
// nothing beside it, and keeps a temporary copy only when it says so.
TEST_F(FileModification, AFailingCallLeavesTheTargetWholeOrAsItWas) {
    const std::string target = "[Kavo]\r\nb=2\r\n";
    const std::string modified = "[Kavo]\r\nkey=1\r\nb=2\r\n";
    writeFile(drive("app.mod"), "1\n[Kavo]\n1\nkey=1\n");
    struct Way {
        bool twoNames;
        std::vector<const char*> calls;
    };
    // The calls differ with the way. One name goes through fchmod, fsync and rename of a
    // replacement. Two names go through ftruncate on the file itself, since a rename would leave
    // the second name on the old content.
    const std::vector<Way> ways = {
        {false,
         {"open", "fstat", "fopencookie", "read", "write", "close", "unlink", "lstat", "fchmod", "fsync", "rename"}},
        {true, {"open", "fstat", "fopencookie", "ftruncate", "read", "write", "close", "unlink"}},
    };
    for (const Way& way : ways) {
        writeFile(drive("app.ini"), target);
        if (way.twoNames) linkSecondName();
        for (const char* call : way.calls) {
            for (const bool undoing : {false, true}) {
                const std::string before = undoing ? modified : target;
                const std::string after = undoing ? target : modified;
                int nth = 1;
                // The loop fails the first such call, then the second, and so on, until the fault
                // no longer fires because the run makes fewer calls than nth. If a run opens three
                // files, rounds 1 to 3 each fail one and round 4 ends the loop.
                for (;; ++nth) {
                    SCOPED_TRACE(std::string(call) + " " + std::to_string(nth) + (undoing ? " undo" : " modify") +
                                 (way.twoNames ? " of two names" : ""));
                    // The round before may or may not have made its change, so each round starts
                    // from known bytes and an empty log.
                    writeFile(drive("app.ini"), before);
                    wini.engineLog.clear();
                    const plat::ScopedFault fault(plat::Facility::files, nth, EIO, call);
                    const bool done = undoing ? undo() : modify();
                    if (!fault.fired()) break;
                    EXPECT_EQ(readFile(drive("app.ini")), done ? after : before);
                    // Log and disk have to agree: a copy left behind without a message fails the
                    // check, and so does a message without a copy.
                    const bool copyKept = wini.engineLog.contains("its earlier content is kept in") ||
                                          wini.engineLog.contains("could not be removed");
                    EXPECT_EQ(leftTemporaryFiles().size(), copyKept ? 1u : 0u) << wini.engineLog.text();
                    // Copies are removed so that the next round counts only its own and the folder
                    // count below sees just app.ini and app.mod.
                    for (const std::string& left : leftTemporaryFiles()) fs::remove(left);
                    EXPECT_EQ(std::distance(fs::directory_iterator(drive("")), fs::directory_iterator()), 2);
                }
                // If nth is still 1, the first round did not fire and the call named in the table
                // tested nothing.
                EXPECT_GT(nth, 1) << call << " is never made";
            }
        }
    }
}

// Both changes put key=1 directly after [Kavo], which gives two equal lines. One undo takes away
// one group, the one right after the match, and leaves the other.
TEST_F(FileModification, TwiceAppliedUndoneOnceLeavesOneCopy) {
    writeFile(drive("app.ini"), "[Kavo]\r\nb=2\r\n");
    // The modification file may have CR LF line ends of its own; they are not part of the lines
    // that are matched or inserted.
    writeFile(drive("app.mod"), "1\r\n[Kavo]\r\n1\r\nkey=1\r\n");
    EXPECT_TRUE(modify());
    EXPECT_TRUE(modify());
    EXPECT_EQ(readFile(drive("app.ini")), "[Kavo]\r\nkey=1\r\nkey=1\r\nb=2\r\n");
    EXPECT_TRUE(undo());
    EXPECT_EQ(readFile(drive("app.ini")), "[Kavo]\r\nkey=1\r\nb=2\r\n");
    // Lines that no longer follow their match are not taken away.
    writeFile(drive("app.ini"), "[Kavo]\r\nb=2\r\nkey=1\r\n");
    EXPECT_TRUE(undo());
    EXPECT_EQ(readFile(drive("app.ini")), "[Kavo]\r\nb=2\r\nkey=1\r\n");
}

// Inserted lines that stand elsewhere than right after their match stay and
// are named, each group once; lines that are nowhere (never inserted, or
// taken out already) are no leftover.
TEST_F(FileModification, AnInsertedGroupThatNoLongerFollowsItsMatchIsNamedWhereItStands) {
    // The group counts as standing elsewhere only when its lines are together and in order, so
    // key=2 followed by key=1 is not named. In each case the undo succeeds and leaves the bytes
    // alone; only the message differs.
    const struct {
        const char* name;
        const char* target;
        bool named;
    } cases[] = {
        {"moved down by a line of the user's", "[Kavo]\r\nmine=1\r\nkey=1\r\nkey=2\r\n", true},
        {"only its first line left, elsewhere", "[Kavo]\r\nkey=2\r\nkey=1\r\n", false},
        {"gone", "[Kavo]\r\nmine=1\r\n", false},
        {"before its match", "key=1\nkey=2\n[Kavo]\n", true},
        {"before its match, which ends the file", "key=1\r\nkey=2\r\n[Kavo]", true},
        {"gone after its match, which ends the file", "mine=1\r\n[Kavo]", false},
        {"after a match the user changed", "[Kavo E2E]\r\nkey=1\r\nkey=2\r\n", true},
        {"at the end of a file without its match", "mine=1\r\nkey=1\r\nkey=2", true},
    };
    writeFile(drive("app.mod"), "1\n[Kavo]\n2\nkey=1\nkey=2\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The error list is emptied for each case, so its count is 0 or 1. The detail lines pile
        // up over the cases, which is why only the last one is compared below.
        wini.GetErrorList()->Resize(0);
        writeFile(drive("app.ini"), c.target);
        EXPECT_TRUE(undo());
        EXPECT_EQ(readFile(drive("app.ini")), c.target);
        const std::string line =
            "Left the lines inserted after \"[Kavo]\" in C:\\Kavo\\app.ini: they no longer follow it";
        EXPECT_EQ(wini.GetErrorList()->GetCount(), c.named ? 1 : 0);
        if (c.named) {
            EXPECT_STREQ(wini.GetErrorList()->At(0), line.c_str());
        }
        EXPECT_EQ(ui.callsTo("AddDetailLine").back() == "AddDetailLine \"" + line + "\" 0", c.named);
    }
}

TEST_F(FileModification, AThirdPartyFileComesBackByteIdentical) {
    // Tab-aligned columns, blank and white-space-only lines, trailing white
    // space, UTF-8 and a long comment line: all must pass untouched, with
    // the line ends of either kind.
    const fs::path services = testsupport::fixturesFolder() / "operations" / "services.txt";
    for (const std::string& lineEnd : {std::string("\n"), std::string("\r\n")}) {
        SCOPED_TRACE(lineEnd.size());
        std::string converted = readFile(services.string());
        if (lineEnd.size() == 2) converted = withCrLf(converted);
        // An empty or shortened fixture would let the comparisons pass while proving little.
        ASSERT_GT(converted.size(), 5000u);
        const std::string anchor = "http-alt\t8080/tcp\twebcache\t# WWW caching service";
        const std::string longLine(5000, 'q');
        // The long first line also makes sure that the anchor has a line end before it, which the
        // search below needs to find it as a whole line.
        converted.insert(0, longLine + lineEnd);
        const size_t anchorAt = converted.find(lineEnd + anchor + lineEnd);
        ASSERT_NE(anchorAt, std::string::npos);
        writeFile(drive("app.ini"), converted);
        writeFile(drive("app.mod"), "1\n" + anchor + "\n1\nkavo 4000/tcp\n");

        ASSERT_TRUE(modify());
        std::string expected = converted;
        // anchorAt is the line end before the anchor, so the new line goes in behind that line
        // end, the anchor and the anchor's own line end: anchorAt plus the anchor's length plus 2
        // with LF, plus 4 with CR LF.
        expected.insert(anchorAt + anchor.size() + 2 * lineEnd.size(), "kavo 4000/tcp" + lineEnd);
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing thousands of bytes.
        EXPECT_TRUE(readFile(drive("app.ini")) == expected);
        ASSERT_TRUE(undo());
        EXPECT_TRUE(readFile(drive("app.ini")) == converted);
    }
}

// The modification file has to be whole before anything is changed. In "second pair cut" the first
// pair is complete and would match, yet key=1 is not inserted.
TEST_F(FileModification, AModificationFileThatIsNotWholePairsLeavesTheTargetUntouched) {
    const std::vector<std::pair<const char*, std::string>> specs = {
        {"empty", ""},
        {"no count", "[Kavo]\n"},
        {"no insert group", "1\n[Kavo]\n"},
        {"short insert group", "1\n[Kavo]\n2\nkey=1\n"},
        {"negative count", "-1\n1\nkey=1\n"},
        {"second pair cut", "1\n[Kavo]\n1\nkey=1\n1\nb=2\n"},
    };
    const std::string target = "[Kavo]\nb=2\n";
    for (const auto& [name, modification] : specs) {
        SCOPED_TRACE(name);
        writeFile(drive("app.ini"), target);
        writeFile(drive("app.mod"), modification);
        EXPECT_FALSE(modify());
        EXPECT_STREQ(record, "");
        EXPECT_EQ(readFile(drive("app.ini")), target);
    }
    // A modification file that does not exist fails with the system's reason, unlike a malformed
    // one, whose message is checked below.
    EXPECT_FALSE(modify("C:\\Kavo\\missing.mod"));
    EXPECT_EQ(readFile(drive("app.ini")), target);
    EXPECT_EQ(ui.callsTo("AddDetailLine").back(),
              "AddDetailLine \"FAILED : Modifying C:\\Kavo\\app.ini: No such file or directory\" 0");
    // Six malformed files and the missing one give seven errors.
    EXPECT_EQ(wini.GetErrorList()->GetCount(), static_cast<int>(specs.size()) + 1);
    EXPECT_STREQ(wini.GetErrorList()->At(0),
                 "FAILED : Modifying C:\\Kavo\\app.ini: its description of the change cannot be read");
    EXPECT_EQ(leftTemporaryFiles(), std::vector<std::string>{});
}

// Windows text-mode reading takes the byte 0x1A as the end of the file. Here it has to pass as an
// ordinary line, or everything after it would be lost in the rewrite.
TEST_F(FileModification, ATargetWithAnEndOfFileMarkIsNotCutShort) {
    const std::string target = "[Kavo]\r\n\x1a\r\nb=2\r\n";
    writeFile(drive("app.ini"), target);
    writeFile(drive("app.mod"), "1\n[Kavo]\n1\nkey=1\n");
    EXPECT_TRUE(modify());
    EXPECT_EQ(readFile(drive("app.ini")), "[Kavo]\r\nkey=1\r\n\x1a\r\nb=2\r\n");
    EXPECT_TRUE(undo());
    EXPECT_EQ(readFile(drive("app.ini")), target);
    EXPECT_EQ(leftTemporaryFiles(), std::vector<std::string>{});
}

// An empty match group fits even an empty file, so taking a missing target for an empty one would
// create it with key=1. It has to fail instead.
TEST_F(FileModification, AMissingTargetFailsAndIsNotMade) {
    writeFile(drive("app.mod"), "0\n1\nkey=1\n");
    EXPECT_FALSE(modify());
    EXPECT_FALSE(fs::exists(drive("app.ini")));
    EXPECT_EQ(leftTemporaryFiles(), std::vector<std::string>{});
}

// Several pieces of every byte value, over a longer file it replaces.
TEST_F(FileModification, CopyFileBytesCopiesEveryByteOrFails) {
    std::string bytes;
    // The 2500 bytes run through the 256 values nine times and 196 bytes into a tenth. Among them
    // are zero, CR, LF and 0x1A, which text handling could change or stop at.
    for (int i = 0; i < 2500; ++i) bytes += static_cast<char>(i % 256);
    writeFile(drive("source.bin"), bytes);
    // If the old file were not cut, 1500 of its x's would remain behind the copied bytes.
    writeFile(drive("copy.bin"), std::string(4000, 'x'));
    EXPECT_TRUE(CopyFileBytes("C:\\Kavo\\source.bin", "C:\\Kavo\\copy.bin"));
    EXPECT_TRUE(readFile(drive("copy.bin")) == bytes);

    EXPECT_FALSE(CopyFileBytes("C:\\Kavo\\missing.bin", "C:\\Kavo\\copy.bin"));
    EXPECT_TRUE(readFile(drive("copy.bin")) == bytes) << "a missing source leaves the destination as it was";
    EXPECT_FALSE(CopyFileBytes("C:\\Kavo\\source.bin", "C:\\Kavo\\missing\\copy.bin"));
    EXPECT_FALSE(CopyFileBytes(nullptr, "C:\\Kavo\\copy.bin"));
    EXPECT_FALSE(CopyFileBytes("C:\\Kavo\\source.bin", nullptr));
    // The fault is set up only now because it hits the first write that follows; the copy above
    // would otherwise use it up.
    plat::ScopedFault fullDisk(plat::Facility::files, 1, ENOSPC, "write");
    EXPECT_FALSE(CopyFileBytes("C:\\Kavo\\source.bin", "C:\\Kavo\\full.bin"));
    EXPECT_TRUE(fullDisk.fired());
}

// Asking for kind 2 returns true without a change, so the return value alone does not tell that
// something was done; the empty record does.
TEST_F(FileModification, OtherKindsDoNothingAndSucceed) {
    writeFile(drive("app.ini"), "a\n");
    writeFile(drive("app.mod"), "0\n1\nkey=1\n");
    EXPECT_TRUE(wini.ModifyFile(kModifiedTarget, kModificationSpec, 2, record, sizeof record, &ui));
    EXPECT_STREQ(record, "");
    EXPECT_EQ(readFile(drive("app.ini")), "a\n");
}

// The record needs 41 bytes with its closing zero and the buffer has 16. Were the target changed
// first, the change would stand without a record to undo it. The buffer is not initialised here,
// so the empty string comes from the call itself.
TEST_F(FileModification, ARecordThatWouldNotFitIsRefusedBeforeTheChange) {
    writeFile(drive("app.ini"), "a\n");
    writeFile(drive("app.mod"), "0\n1\nkey=1\n");
    char small[16];
    EXPECT_FALSE(wini.ModifyFile(kModifiedTarget, kModificationSpec, kAddAfter, small, sizeof small, &ui));
    EXPECT_STREQ(small, "");
    EXPECT_EQ(readFile(drive("app.ini")), "a\n");
}

// The first undo fails for want of the modification file. The second has that file but a record of
// the kind ADDBEFORE. Apart from that the lines would match, so the unchanged bytes show that
// neither undo touched the target.
TEST_F(FileModification, AnUndoWithoutItsModificationFileFails) {
    writeFile(drive("app.ini"), "[Kavo]\r\nkey=1\r\n");
    EXPECT_FALSE(undo());
    char wrongKind[] = "ADDBEFORE\tC:\\Kavo\\app.ini\tC:\\Kavo\\app.mod";
    writeFile(drive("app.mod"), "1\n[Kavo]\n1\nkey=1\n");
    EXPECT_FALSE(wini.UndoFileModification(wrongKind, &ui));
    EXPECT_EQ(readFile(drive("app.ini")), "[Kavo]\r\nkey=1\r\n");
    EXPECT_EQ(ui.callsTo("AddDetailLine"),
              (std::vector<std::string>{"AddDetailLine \"FAILED : Undoing modifications to C:\\Kavo\\app.ini: No "
                                        "such file or directory\" 0",
                                        "AddDetailLine \"FAILED : Undoing modifications to C:\\Kavo\\app.ini: the "
                                        "action log records no change of a kind the installer knows\" 0"}));
    EXPECT_EQ(wini.GetErrorList()->GetCount(), 2);
}

// A target of two names is changed and given back where it stands, so that
// each of its names follows; one of one name is replaced whole, keeping its
// mode; a pipe in its place fails the change at once, with the reason, and
// is left.
TEST_F(FileModification, TheTargetKeepsItsNamesAndAPipeFailsAtOnce) {
    const std::string other = root() + "/drives/c/other name.ini";
    writeFile(drive("app.ini"), "[Kavo]\r\nb=2\r\n");
    writeFile(drive("app.mod"), "1\n[Kavo]\n1\nkey=1\n");
    ASSERT_EQ(::link(drive("app.ini").c_str(), other.c_str()), 0);
    EXPECT_TRUE(modify());
    EXPECT_EQ(readFile(other), "[Kavo]\r\nkey=1\r\nb=2\r\n");
    EXPECT_TRUE(undo());
    EXPECT_EQ(readFile(other), "[Kavo]\r\nb=2\r\n");
    // Equal content is not enough: both names must still lead to one file, not to two copies.
    EXPECT_TRUE(std::filesystem::equivalent(drive("app.ini"), other));

    // With the second name gone the target has a single name, which selects the other way,
    // replacement.
    fs::remove(other);
    ASSERT_EQ(::chmod(drive("app.ini").c_str(), 0640), 0);
    struct stat before {};
    struct stat after {};
    ASSERT_EQ(::stat(drive("app.ini").c_str(), &before), 0);
    EXPECT_TRUE(modify());
    ASSERT_EQ(::stat(drive("app.ini").c_str(), &after), 0);
    EXPECT_EQ(readFile(drive("app.ini")), "[Kavo]\r\nkey=1\r\nb=2\r\n");
    // The replacement exists before it takes over the name, while the old file is still there, so
    // the two cannot share an inode number.
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640u);

    std::filesystem::remove(drive("app.ini"));
    // Opening a pipe for reading normally waits for a writer, and there is none here, so a change
    // that simply opened its target would hang.
    ASSERT_EQ(::mkfifo(drive("app.ini").c_str(), 0600), 0);
    EXPECT_FALSE(modify());
    EXPECT_FALSE(undo());
    EXPECT_TRUE(std::filesystem::is_fifo(drive("app.ini")));
    EXPECT_EQ(ui.callsTo("AddDetailLine").back(),
              "AddDetailLine \"FAILED : Undoing modifications to C:\\Kavo\\app.ini: Not a regular file\" 0");
    EXPECT_EQ(leftTemporaryFiles(), std::vector<std::string>{});
}

// The files of the Linux platform, except that the target, opened to be
// changed, takes only writeLimit bytes: a disk that fills during the
// rewrite in place of a target of two names. Writes after that succeed again, unless refuseRestore.
class FillingDiskFiles : public PassingFiles {
public:
    // Only the target, opened for writing, gets the limit; reading it, the modification file and
    // temporary copies go straight to the real files. The path is compared as text, so it has to
    // be spelled exactly like kModifiedTarget. A failed open is passed on as it is.
    int openPlainFile(const char* path, unsigned access, std::unique_ptr<plat::File>& file) override {
        const int opened = real().openPlainFile(path, access, file);
        if (opened != 0 || path != std::string(kModifiedTarget) || (access & plat::kAccessWrite) == 0) return opened;
        used = true;
        file = std::make_unique<FillingFile>(std::move(file), *this);
        return 0;
    }

    // The default of 0 refuses the first write that carries any bytes.
    size_t writeLimit = 0;
    // The accepted bytes are summed here and not in FillingFile, so the count goes on when the
    // target is opened again.
    size_t written = 0;
    // Shows that the target was opened for writing, so a test can tell that its failure came by
    // way of the limited file.
    bool used = false;
    bool filled = false;
    // Later writes to the target fail too.
    bool refuseRestore = false;

private:
    // Passes writes on to the real file until the limit is reached. It keeps a reference to the
    // FillingDiskFiles that opened it, which therefore has to outlive it.
    class FillingFile : public PassingFile {
    public:
        FillingFile(std::unique_ptr<plat::File> file, FillingDiskFiles& files)
            : PassingFile(std::move(file)), files_(files) {}
        int write(const void* buffer, uint32_t count, uint32_t& done) override {
            done = 0;
            // With a limit of 5, nothing written yet and a write of 16 bytes, 0 + 16 > 5 refuses
            // the whole write: done stays 0 and no byte reaches the file. Once filled is set,
            // later writes pass whatever the count, so the target can be put back, unless
            // refuseRestore keeps the limit in force.
            if ((!files_.filled || files_.refuseRestore) && files_.written + count > files_.writeLimit) {
                files_.filled = true;
                return plat::kErrorDiskFull;
            }
            files_.written += count;
            return inner().write(buffer, count, done);
        }

    private:
        FillingDiskFiles& files_;
    };
};

// Only the files are replaced. The member is public so that a test can set the limit beforehand
// and read the flags afterwards.
class FillingDiskPlatform : public plat::Platform {
public:
    plat::Files& files() override { return filling; }
    FillingDiskFiles filling;
};

TEST_F(FileModification, AFailedWriteLeavesTheTargetAsItWas) {
    // Failing while lines are written, and at the last ones.
    const std::vector<std::pair<size_t, size_t>> linesAndLimits = {{3000, 10000}, {2, 5}};
    for (const auto& [lineCount, limit] : linesAndLimits) {
        SCOPED_TRACE(lineCount);
        std::string target;
        // 3000 lines come to 31890 bytes, so the limit of 10000 falls in the middle of them. Two
        // lines come to 16 bytes, already more than the limit of 5.
        for (size_t i = 0; i < lineCount; ++i) target += "line " + std::to_string(i) + "\r\n";
        writeFile(drive("app.ini"), target);
        // The target needs two names: with one it would be replaced by another file, and the limit
        // applies only to writes to the target itself.
        linkSecondName();
        writeFile(drive("app.mod"), "0\n1\nkey=1\n");
        FillingDiskPlatform platform;
        platform.filling.writeLimit = limit;
        {
            // The platform is in force only for the change and is declared outside the block, so
            // it outlives the files it opened and its flags can still be read.
            plat::ScopedPlatform scope(platform);
            EXPECT_FALSE(modify());
        }
        EXPECT_TRUE(platform.filling.used);
        EXPECT_STREQ(record, "");
        // The refused write came during the rewrite in place, so equal bytes mean that the earlier
        // content was written back.
        EXPECT_TRUE(readFile(drive("app.ini")) == target);
        EXPECT_EQ(ui.callsTo("AddDetailLine").back(),
                  "AddDetailLine \"FAILED : Modifying C:\\Kavo\\app.ini: the file could not be rewritten\" 0");
        EXPECT_EQ(leftTemporaryFiles(), std::vector<std::string>{});
    }
    EXPECT_EQ(wini.GetErrorList()->GetCount(), 2);
}

TEST_F(FileModification, ATargetThatCannotBePutBackKeepsItsCopy) {
    writeFile(drive("app.ini"), "[Kavo]\r\nb=2\r\n");
    linkSecondName();
    writeFile(drive("app.mod"), "0\n1\nkey=1\n");
    FillingDiskPlatform platform;
    // writeLimit stays 0, so the first write to the target fails and, with this flag, so do the
    // writes that should put it back.
    platform.filling.refuseRestore = true;
    {
        plat::ScopedPlatform scope(platform);
        EXPECT_FALSE(modify());
    }
    const std::vector<std::string> kept = leftTemporaryFiles();
    // The temporary copy is now the one place with the whole earlier content, so it has to stay,
    // and the log has to say where it is.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(readFile(kept[0]), "[Kavo]\r\nb=2\r\n");
    EXPECT_NE(wini.engineLog.text().find("its earlier content is kept in"), std::string::npos) << wini.engineLog.text();
}

// Starts the same changes from ModifyFiles elements. SetUp has already loaded a description
// without actions; load puts one with actions in its place, so it has to be called before
// ModifyFileActions.
class ModifyFileActions : public FileModification {
protected:
    void load(const std::string& actions) {
        ASSERT_EQ(wini.Load(modificationDescription(actions)), 0) << wini.engineLog.text();
    }

    LogCapture actionLog;
};

TEST_F(ModifyFileActions, RecordsEachModifiedFileAndSkipsOtherChildren) {
    writeFile(drive("a.ini"), "[A]\n");
    writeFile(drive("b.ini"), "[B]\n");
    writeFile(drive("c.ini"), "[C]\n");
    writeFile(drive("app.mod"), "0\n1\nkey=1\n");
    // File and AddAfter match in any case, and the doubled backslash comes out as one. Three
    // entries name c.ini, and each is passed over for another reason: an element other than File,
    // the command AddBefore, and a failed Condition. One unchanged file therefore proves all
    // three.
    load(
        "<ModifyFiles>"
        "<File Path='[INSTALLDIR]\\\\a.ini' Command='addafter'>[INSTALLDIR]\\app.mod</File>"
        "<Other Path='[INSTALLDIR]\\c.ini' Command='AddAfter'>[INSTALLDIR]\\app.mod</Other>"
        "<File Path='[INSTALLDIR]\\c.ini' Command='AddBefore'>[INSTALLDIR]\\app.mod</File>"
        "<FILE Path='[INSTALLDIR]\\b.ini' Command='AddAfter'>[INSTALLDIR]\\app.mod</FILE>"
        "</ModifyFiles>"
        "<ModifyFiles Condition='0'><File Path='[INSTALLDIR]\\c.ini' Command='AddAfter'>x</File></ModifyFiles>");
    EXPECT_EQ(wini.ModifyFileActions(&actionLog, &ui), 0);
    EXPECT_EQ(actionLog.text(),
              "MODIFYFILE\tADDAFTER\tC:\\Kavo\\a.ini\tC:\\Kavo\\app.mod\r\n"
              "MODIFYFILE\tADDAFTER\tC:\\Kavo\\b.ini\tC:\\Kavo\\app.mod\r\n");
    EXPECT_EQ(readFile(drive("a.ini")), "key=1\n[A]\n");
    EXPECT_EQ(readFile(drive("b.ini")), "key=1\n[B]\n");
    EXPECT_EQ(readFile(drive("c.ini")), "[C]\n");
    // There is one closing null line, not two: the element whose condition fails adds none.
    EXPECT_EQ(ui.callsTo("AddDetailLine"),
              (std::vector<std::string>{"AddDetailLine \"Modifying C:\\Kavo\\a.ini\" 0",
                                        "AddDetailLine \"Modifying C:\\Kavo\\b.ini\" 0", "AddDetailLine null 1"}));
}

TEST_F(ModifyFileActions, AnElementStopsAtItsFirstFailure) {
    writeFile(drive("a.ini"), "[A]\n");
    writeFile(drive("b.ini"), "[B]\n");
    writeFile(drive("app.mod"), "0\n1\nkey=1\n");
    // A missing file whose name runs past 511 bytes, and the file the first
    // 511 bytes of that name would name.
    std::string deep;
    for (int i = 0; i < 5; ++i) deep += std::string(100, 'x') + "\\";
    std::string cutName = ("C:\\Kavo\\" + deep).substr(8, 511 - 8);
    std::replace(cutName.begin(), cutName.end(), '\\', '/');
    fs::create_directories(fs::path(drive(cutName)).parent_path());
    writeFile(drive(cutName), "[X]\n");
    // The first element fails on its missing modification file and does not reach b.ini. The
    // second changes b.ini, fails on the long name and does not reach a.ini.
    load(
        "<ModifyFiles>"
        "<File Path='[INSTALLDIR]\\a.ini' Command='AddAfter'>[INSTALLDIR]\\missing.mod</File>"
        "<File Path='[INSTALLDIR]\\b.ini' Command='AddAfter'>[INSTALLDIR]\\app.mod</File>"
        "</ModifyFiles>"
        "<ModifyFiles><File Path='[INSTALLDIR]\\b.ini' Command='AddAfter'>[INSTALLDIR]\\app.mod</File>"
        "<File Path='[INSTALLDIR]\\" +
        deep +
        "a.ini' Command='AddAfter'>[INSTALLDIR]\\app.mod</File>"
        "<File Path='[INSTALLDIR]\\a.ini' Command='AddAfter'>[INSTALLDIR]\\app.mod</File></ModifyFiles>");
    EXPECT_EQ(wini.ModifyFileActions(&actionLog, &ui), 1);
    EXPECT_EQ(actionLog.text(), "MODIFYFILE\tADDAFTER\tC:\\Kavo\\b.ini\tC:\\Kavo\\app.mod\r\n");
    EXPECT_EQ(readFile(drive("a.ini")), "[A]\n");
    // A single key=1 shows that only the second element changed this file.
    EXPECT_EQ(readFile(drive("b.ini")), "key=1\n[B]\n");
    const std::vector<std::string> lines = ui.callsTo("AddDetailLine");
    // The first element gives its failure and a closing line; the second gives a change, a failure
    // and a closing line.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "AddDetailLine \"FAILED : Modifying C:\\Kavo\\a.ini: No such file or directory\" 0");
    EXPECT_EQ(lines[2], "AddDetailLine \"Modifying C:\\Kavo\\b.ini\" 0");
    // The long name is taken whole, never acted on under a cut one.
    EXPECT_EQ(lines[3].rfind("AddDetailLine \"FAILED : Modifying C:\\Kavo\\xxx", 0), 0u) << lines[3];
    EXPECT_EQ(readFile(drive(cutName)), "[X]\n");
    EXPECT_EQ(wini.GetErrorList()->GetCount(), 2);
}

// A file or a modification file that names no place of its own is refused
// with its reason; nothing is read or written where the program runs.
TEST_F(ModifyFileActions, PathsThatNameNoPlaceOfTheirOwnAreRefused) {
    writeFile(drive("a.ini"), "[A]\n");
    writeFile(drive("app.mod"), "0\n1\nkey=1\n");
    // With a.ini in the working directory, a relative path would find a file and change it, so the
    // refusal does not come from a missing file.
    writeFile(work() + "/a.ini", "[A]\n");
    std::filesystem::current_path(work());
    // Each path has its own element because a failure ends its element; in a single one only the
    // first would be tried.
    load(
        "<ModifyFiles><File Path='a.ini' Command='AddAfter'>[INSTALLDIR]\\app.mod</File></ModifyFiles>"
        "<ModifyFiles><File Path='[INSTALLDIR]\\a.ini' Command='AddAfter'>C:app.mod</File></ModifyFiles>"
        "<ModifyFiles><File Path='\\\\server\\share\\a.ini' Command='AddAfter'>[INSTALLDIR]\\app.mod</File>"
        "</ModifyFiles>");
    EXPECT_EQ(wini.ModifyFileActions(&actionLog, &ui), 1);
    EXPECT_EQ(actionLog.text(), "");
    EXPECT_EQ(readFile(drive("a.ini")), "[A]\n");
    EXPECT_EQ(readFile(work() + "/a.ini"), "[A]\n");
    const ErrorList& errors = *wini.GetErrorList();
    ASSERT_EQ(errors.GetCount(), 3);
    EXPECT_STREQ(errors.At(0), "ERROR: The modification of \"a.ini\" was not made: \"a.ini\" is not an absolute path");
    EXPECT_STREQ(errors.At(1),
                 "ERROR: The modification of \"C:\\Kavo\\a.ini\" was not made: \"C:app.mod\" is not an absolute path");
    EXPECT_STREQ(
        errors.At(2),
        "ERROR: The modification of \"\\\\server\\share\\a.ini\" was not made: \"\\\\server\\share\\a.ini\" is a "
        "network path, and this system has no network shares");
}

// The names are taken whole, past the 511 bytes they were once cut to.
TEST_F(ModifyFileActions, LongNamesAreTakenWhole) {
    // As in the other long names, each folder stays within the usual limit of 255 bytes for one
    // name. C:\Kavo\, the two folders and \a.ini come to 515 bytes.
    const std::string folder = std::string(250, 'f') + "\\" + std::string(250, 'g');
    const std::string linuxFolder = std::string(250, 'f') + "/" + std::string(250, 'g');
    ASSERT_TRUE(fs::create_directories(drive(linuxFolder)));
    writeFile(drive(linuxFolder + "/a.ini"), "[A]\n");
    writeFile(drive(linuxFolder + "/a.mod"), "0\n1\nkey=1\n");
    load("<ModifyFiles><File Path='[INSTALLDIR]\\" + folder + "\\a.ini' Command='AddAfter'>[INSTALLDIR]\\" + folder +
         "\\a.mod</File></ModifyFiles>");
    EXPECT_EQ(wini.ModifyFileActions(&actionLog, &ui), 0);
    // Both names appear in full, so the record itself has to hold more than 1000 bytes.
    EXPECT_EQ(actionLog.text(),
              "MODIFYFILE\tADDAFTER\tC:\\Kavo\\" + folder + "\\a.ini\tC:\\Kavo\\" + folder + "\\a.mod\r\n");
    EXPECT_EQ(readFile(drive(linuxFolder + "/a.ini")), "key=1\n[A]\n");
}

}  // namespace
}  // namespace file_modification_test
