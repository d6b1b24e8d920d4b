/*
 * Checks the action log from both ends: records written by WriteLogRecord and WriteLogVariables
 * must come back through the functions the uninstall reads them with. ReadBack picks the matching
 * parser for a line and turns it into a list of fields, so a table can hold written and read forms
 * side by side. The later tests feed single lines, paths and encoded fields straight to the
 * readers, among them lines that are damaged or of an unknown kind. The variable block comes
 * before the records in the file, and its count has to match its lines, or the reader loses its
 * place.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/action_log.h"
#include "engine/text_operations.h"
#include "platform/system_call.h"
#include "tests/support/fake_installer.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"
#include "utility/md5.h"

namespace action_log_test {
namespace {

using Fields = std::vector<std::string>;

// Reads a record back the way its reader does; lines 1 and 2 come back whole.
Fields ReadBack(std::string line, LogCapture& engineLog) {
    // Takes off the CR that ReadLogLine leaves at the end, and trailing blanks with it, which is
    // why the row "trailing blanks are lost" reads back shorter than it was written.
    TrimTrailingSpace(line);
    const char* text = line.c_str();
    const char* rest = text;
    SkipTabField(rest);
    // MatchLogRecord answers None for MODIFYFILE, so this kind has to be taken out before the
    // switch or it would come back as one uncut line.
    if (HasLogKeyword(text, "MODIFYFILE")) {
        std::string copy = rest;
        // CutTabField moves a writable cursor through the text, so the fields are cut from a copy
        // and line stays whole. The loop ends when the cursor stands on the terminator.
        char* cursor = copy.data();
        Fields fields{"MODIFYFILE"};
        while (*cursor) fields.emplace_back(CutTabField(cursor));
        return fields;
    }
    switch (MatchLogRecord(text)) {
        case LogRecordKind::Dir: {
            const char* directory = nullptr;
            const int count = ParseDirRecord(text, directory);
            return {"DIR", std::to_string(count), directory};
        }
        case LogRecordKind::File: {
            std::string kind;
            const char* path = nullptr;
            ParseFileRecord(text, kind, path);
            return {"FILE", kind, path};
        }
        case LogRecordKind::RegKey:
        case LogRecordKind::RegVal: {
            const char* keyword = MatchLogRecord(text) == LogRecordKind::RegKey ? "REGKEY" : "REGVAL";
            std::string fields[3];
            // A marker that no row of the tables writes, so a refused record shows in the
            // comparison as such.
            if (!SplitRegistryRecord(text, keyword, &engineLog, fields)) return {keyword, "<refused>"};
            return {keyword, fields[0], fields[1], fields[2]};
        }
        case LogRecordKind::None:
            return {line};
        default:
            // Kinds without a parser here come back as keyword and uncut rest. rest points past
            // the TAB, so for "ENV\tSET" it is 4 characters on, and 4 - 1 = 3 gives "ENV".
            return {std::string(text, static_cast<size_t>(rest - text - 1)), rest};
    }
}

using ActionLogFile = TempPlatformRoot;

// One record as it is written, as the readers return it, and whether the writer has to warn about
// it. The two lists differ where a character is replaced, a trailing blank is lost or the rest
// stays uncut.
struct RoundTrip {
    const char* what;
    Fields written;
    Fields read;
    bool warns;
};

TEST_F(ActionLogFile, EveryRecordKindRoundTripsThroughTheWriterAndTheReaders) {
    const std::string longPath = "C:\\" + std::string(4997, 'p');
    const std::vector<RoundTrip> table = {
        {"line 1 with inner blanks",
         {"C:\\Program Files\\Kavo\\uninstall.xml"},
         {"C:\\Program Files\\Kavo\\uninstall.xml"},
         false},
        {"DIR",
         {"DIR", "2", "C:\\Program Files\\Kavo Product\\"},
         {"DIR", "2", "C:\\Program Files\\Kavo Product\\"},
         false},
        {"FILE of 5000 characters", {"FILE", "CREATE", longPath}, {"FILE", "CREATE", longPath}, false},
        {"trailing blanks are lost", {"FILE", "OVER", "C:\\Kavo\\a.txt  "}, {"FILE", "OVER", "C:\\Kavo\\a.txt"}, false},
        {"ENV", {"ENV", "SET", "KAVO_HOME", "C:\\Kavo Home"}, {"ENV", "SET\tKAVO_HOME\tC:\\Kavo Home"}, false},
        {"INI", {"INI", "C:\\k.ini", "Main", "Key"}, {"INI", "C:\\k.ini\tMain\tKey"}, false},
        {"MODIFYFILE",
         {"MODIFYFILE", "ADDAFTER", "C:\\My Files\\x.ini", "C:\\mods\\m.txt"},
         {"MODIFYFILE", "ADDAFTER", "C:\\My Files\\x.ini", "C:\\mods\\m.txt"},
         false},
        {"SHORTCUT",
         {"SHORTCUT", "CREATE", "C:\\Start Menu\\Kavo.lnk"},
         {"SHORTCUT", "CREATE\tC:\\Start Menu\\Kavo.lnk"},
         false},
        {"FIREWALL", {"FIREWALL", "PORT", "8080 TCP"}, {"FIREWALL", "PORT\t8080 TCP"}, false},
        {"REGKEY",
         {"REGKEY", "2", "HKEY_LOCAL_MACHINE", "Software\\Orvik Kavo"},
         {"REGKEY", "2", "HKEY_LOCAL_MACHINE", "Software\\Orvik Kavo"},
         false},
        {"REGVAL",
         {"REGVAL", "HKEY_CURRENT_USER", "Software\\Kavo", "Install Dir"},
         {"REGVAL", "HKEY_CURRENT_USER", "Software\\Kavo", "Install Dir"},
         false},
        {"TAB", {"FILE", "CREATE", "C:\\a\tb.txt"}, {"FILE", "CREATE", "C:\\a b.txt"}, true},
        {"CR",
         {"REGVAL", "HKEY_USERS", "Software\\Kavo", "Line\rTwo"},
         {"REGVAL", "HKEY_USERS", "Software\\Kavo", "Line Two"},
         true},
        {"LF", {"DIR", "1", "C:\\x\ny\\"}, {"DIR", "1", "C:\\x y\\"}, true},
    };

    LogCapture actionLog;
    // Line numbers and time stamps are switched on to show that records are written without them;
    // a prefix would push the keyword away from the start of the line.
    actionLog.setFlags(PConsole::kLineNumber | PConsole::kTimeStamp);
    LogCapture engineLog;
    for (const RoundTrip& row : table) {
        SCOPED_TRACE(row.what);
        engineLog.clear();
        std::vector<std::string_view> fields(row.written.begin(), row.written.end());
        bool written = false;
        const auto& f = fields;
        // The fields go in as brace lists, whose length is fixed in the source, so each field
        // count needs its own call. The table holds rows of one, three and four fields; default
        // takes the four.
        switch (f.size()) {
            case 1:
                written = WriteLogRecord(actionLog, &engineLog, {f[0]});
                break;
            case 3:
                written = WriteLogRecord(actionLog, &engineLog, {f[0], f[1], f[2]});
                break;
            default:
                written = WriteLogRecord(actionLog, &engineLog, {f[0], f[1], f[2], f[3]});
                break;
        }
        EXPECT_TRUE(written);
        // Only the rows with a TAB, CR or LF inside a field warn, since the writer replaces that
        // character with a blank.
        EXPECT_EQ(engineLog.contains("WARNING: "), row.warns);
    }

    const std::string& bytes = actionLog.text();
    // One line end for each record, so a CR or LF inside a field did not reach the log, where it
    // would split the record in two.
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), static_cast<long>(table.size()));
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\r'), static_cast<long>(table.size()));
    for (size_t at = bytes.find('\n'); at != std::string::npos; at = bytes.find('\n', at + 1))
        EXPECT_EQ(bytes[at - 1], '\r');

    const std::string path = work() + "/install.log";
    writeFile(path, bytes);
    FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::string line;
    for (const RoundTrip& row : table) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(Installer::ReadLogLine(file, line));
        engineLog.clear();
        EXPECT_EQ(ReadBack(line, engineLog), row.read);
        EXPECT_FALSE(engineLog.contains("WARNING: "));
    }
    EXPECT_FALSE(Installer::ReadLogLine(file, line));
    std::fclose(file);
}

TEST_F(ActionLogFile, ARecordThatCannotBeWrittenWholeIsReportedAndLeavesNoPartLine) {
    const std::string path = work() + "/install.log";
    PFileConsole actionLog;
    ASSERT_EQ(actionLog.open(path.c_str(), 0), 0);
    EXPECT_TRUE(WriteLogRecord(actionLog, nullptr, {"DIR", "1", "C:\\Kavo\\"}));
    {
        // A record's text and line end are one write.
        plat::ScopedFault fault(plat::Facility::files, 1, ENOSPC, "write");
        // The injected ENOSPC makes the first write fail. One counted call also shows that the
        // failed write is not tried again.
        EXPECT_FALSE(WritePayloadRecord(actionLog, nullptr, "ENV", "CREATE\tKAVO_HOME"));
        EXPECT_TRUE(fault.fired());
        EXPECT_EQ(fault.calls(), 1);
    }
    EXPECT_TRUE(WriteLogRecord(actionLog, nullptr, {"FILE", "CREATE", "C:\\Kavo\\a.txt"}));
    actionLog.close();
    // Without the cut, the next record would join the lost one's line.
    EXPECT_EQ(readFile(path), "DIR\t1\tC:\\Kavo\\\r\nFILE\tCREATE\tC:\\Kavo\\a.txt\r\n");

    // A console without a file cannot tell; its record counts as written.
    LogCapture memory;
    EXPECT_TRUE(WriteLogRecord(memory, nullptr, {"DIR", "1", "C:\\Kavo\\"}));
}

TEST(ActionLogReaders, KeepTheLayoutTheyArePinnedTo) {
    LogCapture engineLog;
    // Two TABs after the keyword read as one.
    EXPECT_EQ(ReadBack("FILE\t\tCREATE\tC:\\x.txt", engineLog), (Fields{"FILE", "CREATE", "C:\\x.txt"}));
    EXPECT_EQ(ReadBack("DIR\t\t3\tC:\\d\\", engineLog), (Fields{"DIR", "3", "C:\\d\\"}));
    // A REGKEY with two TABs between later fields has 4 fields.
    EXPECT_EQ(ReadBack("REGKEY\t1\t\tHKEY_USERS\tKey", engineLog), (Fields{"REGKEY", "<refused>"}));
    // Compared as a whole before the REGVAL line is read, so the FILE and DIR lines above must
    // have logged nothing.
    EXPECT_EQ(engineLog.text(), "WARNING: (Dev) Wrong number of tokens in the install.log for REGKEY\r\n");
    EXPECT_EQ(ReadBack("REGVAL\tHKEY_USERS\tKey", engineLog), (Fields{"REGVAL", "<refused>"}));

    // Keywords are prefixes, compared with case, in the uninstall's order.
    EXPECT_EQ(MatchLogRecord("DIRECTORY\tx"), LogRecordKind::Dir);
    EXPECT_EQ(MatchLogRecord("REGVALUE"), LogRecordKind::RegVal);
    EXPECT_EQ(MatchLogRecord("dir\t1\tC:\\"), LogRecordKind::None);
    EXPECT_EQ(MatchLogRecord("MODIFYFILE\tADDAFTER"), LogRecordKind::None);

    const char* directory = nullptr;
    // A count that is no number reads as 0, which ReadLogRecord treats as damage in a DIR record.
    EXPECT_EQ(ParseDirRecord("DIR\tmany\tC:\\d\\", directory), 0);
    char text[] = "last";
    char* cursor = text;
    // With no TAB left, the field runs to the end and the cursor stops on the terminator, the
    // condition that ends ReadBack's loop.
    EXPECT_STREQ(CutTabField(cursor), "last");
    EXPECT_EQ(*cursor, '\0');
}

// What the uninstall makes of a line: a record, a line of a kind it does not
// know, which it passes over, or damage, which it names and never acts on.
TEST(ActionLogReaders, TellRecordsFromLinesOfNoKnownKindAndFromDamage) {
    // How repeated TABs read depends on the kind: FILE takes three as one, INI makes an empty
    // section of two, and REGKEY is damaged by two between its later fields. A line that runs a
    // known keyword together with other text, as FILETIMES and XMODIFYFILE do, is damage; one
    // without a known keyword is merely unknown.
    const struct {
        const char* line;
        LogRecordReading reading;
        std::vector<std::string> fields;  // as read, for a record
    } cases[] = {
        {"FILE\tCREATE\tC:\\x.txt", LogRecordReading::record, {"FILE", "CREATE", "C:\\x.txt"}},
        {"FILE\t\tCREATE\t\t\tC:\\x.txt", LogRecordReading::record, {"FILE", "CREATE", "C:\\x.txt"}},
        {"DIR\t1\t\tC:\\d\\", LogRecordReading::record, {"DIR", "1", "C:\\d\\"}},
        {"SHORTCUT\t\tCREATE\tC:\\a.lnk", LogRecordReading::record, {"SHORTCUT", "CREATE", "C:\\a.lnk"}},
        // An ini file's section "" is a field of its own.
        {"INI\t\tCREATE\tC:\\a.ini\t\tKey\tv",
         LogRecordReading::record,
         {"INI", "CREATE", "C:\\a.ini", "", "Key", "v"}},
        {"ENV\tREPLACE\tKAVO\t", LogRecordReading::record, {"ENV", "REPLACE", "KAVO", ""}},
        {"MODIFYFILE\tADDAFTER\tC:\\h.txt\tC:\\h.mod", LogRecordReading::record, {}},
        {"FUTUREKIND\tX\tC:\\x.txt", LogRecordReading::unknown, {}},
        {"the rest of a value", LogRecordReading::unknown, {}},
        {"", LogRecordReading::unknown, {}},
        {"FILETIMES\tC:\\x.txt", LogRecordReading::malformed, {}},
        {"FILEFILE\tCREATE\tC:\\x.txt", LogRecordReading::malformed, {}},
        {"SHORTCREATEDIR\t1\tC:\\d\\", LogRecordReading::malformed, {}},
        {"XMODIFYFILE\tADDAFTER\tC:\\h.txt\tC:\\h.mod", LogRecordReading::malformed, {}},
        {"FILE\tCREATE\tC:\\a.txtFILE\tCREATE\tC:\\b.txt", LogRecordReading::malformed, {}},
        {"FILE", LogRecordReading::malformed, {}},
        {"DIR\t0\tC:\\d\\", LogRecordReading::malformed, {}},
        {"ENV\tMOVE\tKAVO", LogRecordReading::malformed, {}},
        {"REGKEY\t1\t\tHKEY_USERS\tKey", LogRecordReading::malformed, {}},
        {"REGVAL\t\tHKEY_USERS\tKey\tName", LogRecordReading::record, {"REGVAL", "HKEY_USERS", "Key", "Name"}},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.line);
        LogRecordKind kind = LogRecordKind::None;
        std::vector<std::string_view> fields;
        EXPECT_EQ(ReadLogRecord(entry.line, kind, &fields), entry.reading);
        // An empty list in the table means that the fields are not compared, as for the MODIFYFILE
        // record; it does not mean that there are none.
        if (!entry.fields.empty()) {
            EXPECT_EQ(std::vector<std::string>(fields.begin(), fields.end()), entry.fields);
        }
    }
}

// Only a drive, ':' and a separator lead a record's path to one place.
TEST(ActionLogReaders, ActOnlyOnPathsFromADrivesRoot) {
    // A null refusal stands for an acceptable path. "C:Kavo" is refused because a drive without a
    // separator is relative to that drive's current folder, and two leading separators of either
    // kind mark a network path.
    const struct {
        const char* path;
        const char* refusal;
    } cases[] = {
        {"C:\\Kavo\\a.txt", nullptr},
        {"c:/Kavo/a.txt", nullptr},
        {"C:Kavo\\a.txt", "a relative path or one with \"..\""},
        {"Kavo\\a.txt", "a relative path or one with \"..\""},
        {"\\Kavo\\a.txt", "a relative path or one with \"..\""},
        {"/tmp/a.txt", "a relative path or one with \"..\""},
        {"C:\\Kavo\\..\\a.txt", "a relative path or one with \"..\""},
        {"\\\\server\\share\\a.txt", "a network path, and this system has no network shares"},
        {"//server/share/a.txt", "a network path, and this system has no network shares"},
        {"", "a relative path or one with \"..\""},
        {nullptr, "a relative path or one with \"..\""},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.path ? entry.path : "(null)");
        EXPECT_EQ(IsAcceptableRecordPath(entry.path), entry.refusal == nullptr);
        const char* refusal = RecordPathRefusal(entry.path);
        // A std::string cannot be built from a null pointer, so a missing refusal is turned into
        // "" on both sides.
        EXPECT_EQ(refusal ? std::string(refusal) : "", entry.refusal ? entry.refusal : "");
    }
}

// What a record of what stood carries must come back byte for byte through
// the log line and the reader's trimming of its end.
TEST(ActionLogFields, AnEncodedFieldCarriesAnyBytesThroughARecordLine) {
    std::string everyByte;
    for (int byte = 0; byte < 256; ++byte) everyByte += static_cast<char>(byte);
    // The string with zero bytes is given its length of 6; built from the literal alone it would
    // stop at the first zero and hold just "u".
    const std::string cases[] = {"",
                                 "user-mode",
                                 "a\tb\r\nc",
                                 "trailing blanks  ",
                                 "100% \"quoted\"",
                                 std::string("u\0s\0\0\0", 6),
                                 "h\xc3\xa9llo",
                                 everyByte};
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(bytes);
        const std::string field = EncodeLogField(bytes);
        // Seven characters, the zero byte included, so the set needs an explicit length too. A
        // bare TAB would split the field, and a bare blank at its end would be trimmed off.
        EXPECT_EQ(field.find_first_of(std::string(" \t\r\n\v\f\0", 7)), std::string::npos) << field;
        std::string line = "KEY\t" + field + "\r\n";
        TrimTrailingSpace(line);
        // An empty field loses its TAB at the end of a line: no record ends in one.
        std::string decoded = "stale";
        // "KEY" and its TAB take 4 characters. For the empty field the trim leaves "KEY", 3 long,
        // where substr(4) would throw, so "" is decoded instead.
        ASSERT_TRUE(DecodeLogField(line.size() > 4 ? line.substr(4) : "", decoded));
        EXPECT_EQ(decoded, bytes);
    }
    // An escape is a percent sign and two upper-case digits for one byte: the blank is 20, the
    // sign itself 25, and the accented letter, two bytes in UTF-8, takes two escapes.
    EXPECT_EQ(EncodeLogField("a b%\x7f\t\xc3\xa9"), "a%20b%25%7F%09%C3%A9");

    for (const char* broken : {"%", "a%4", "%G0", "%0g"}) {
        std::string decoded = "kept";
        EXPECT_FALSE(DecodeLogField(broken, decoded)) << broken;
        // A failed decode leaves the output as it was, not half filled.
        EXPECT_EQ(decoded, "kept");
    }
    std::string lower;
    EXPECT_TRUE(DecodeLogField("%7f%0a", lower));
    // Lower-case digits are read too, although the encoder writes upper-case ones.
    EXPECT_EQ(lower, "\x7f\n");
}

// A released reader matches keywords by prefix: it must find none of its
// own in the new records, and the new ones must not take its records.
TEST(ActionLogFields, TheRecordsOfWhatStoodHaveKeywordsOfTheirOwn) {
    EXPECT_EQ(MatchLogRecord("REGPRIOR\tHKEY_USERS\tKey\tName\t%00\t1"), LogRecordKind::RegPrior);
    EXPECT_EQ(MatchLogRecord("FWPRIOR\tAPP\tC:\\a.exe\tA\t0"), LogRecordKind::FirewallPrior);
    EXPECT_EQ(MatchLogRecord("VARITEM\tMADE\tPATH\tC:\\a"), LogRecordKind::VariableItem);
    EXPECT_EQ(MatchLogRecord("MTIME\tC:\\a.txt\t1500000000.000000250"), LogRecordKind::FileTime);
    EXPECT_EQ(MatchLogRecord("NAMEKEPT\tC:\\a.txt\t.a.txt.ABCDefgh-kept"), LogRecordKind::NameKept);
    EXPECT_EQ(MatchLogRecord("MD5\tC:\\a.txt\t22af645d1859cb5ca6da0c484f1f37ea"), LogRecordKind::FileDigest);
    for (const char* keyword :
         {"DIR", "FILE", "ENV", "INI", "MODIFYFILE", "SHORTCUT", "FIREWALL", "REGKEY", "REGVAL"}) {
        SCOPED_TRACE(keyword);
        for (const char* added : {kRegistryPriorKeyword, kFirewallPriorKeyword, kIniPartMadeKeyword,
                                  kVariableItemKeyword, kFileTimeKeyword, kNameKeptKeyword, kFileDigestKeyword}) {
            // Checked in both directions, since either keyword may be the prefix. REGPRIOR and
            // REGKEY share "REG", but neither begins with the other, so neither is taken for the
            // other.
            EXPECT_FALSE(HasLogKeyword(added, keyword));
            EXPECT_FALSE(HasLogKeyword(keyword, added));
        }
    }
}

// An MTIME record holds a path and a time of seconds, '.', nine digits.
TEST(ActionLogFields, AFileTimeIsReadOnlyAsItsWriterWritesIt) {
    LoggedFileTime time;
    // 1500000000 seconds and 250 nanoseconds are written as 1500000000.000000250; without the
    // leading zeros 250 would read as a quarter of a second.
    ASSERT_TRUE(ParseFileTime(FormatFileTime({1500000000, 250}), time));
    EXPECT_EQ(time.seconds, 1500000000);
    EXPECT_EQ(time.nanoseconds, 250);
    EXPECT_EQ(FormatFileTime({0, 0}), "0.000000000");
    // Refused in turn: nothing at all, no seconds, too few and too many decimals, a sign, a comma,
    // and a letter among the digits.
    for (const char* bad : {"", ".000000000", "1.25", "1.0000000001", "-1.000000000", "1,000000000", "1.00000000x"})
        EXPECT_FALSE(ParseFileTime(bad, time)) << bad;
    LogRecordKind kind = LogRecordKind::None;
    EXPECT_EQ(ReadLogRecord("MTIME\tC:\\a.txt\t1.000000000", kind), LogRecordReading::record);
    EXPECT_EQ(kind, LogRecordKind::FileTime);
    EXPECT_EQ(ReadLogRecord("MTIME\tC:\\a.txt\tyesterday", kind), LogRecordReading::malformed);
    EXPECT_EQ(ReadLogRecord("MTIME\tC:\\a.txt", kind), LogRecordReading::malformed);
}

// A NAMEKEPT record names a path and a name beside it, in its own folder.
TEST(ActionLogFields, AKeptNameIsReadOnlyAsANameOfThePathsOwnFolder) {
    // The accepted name begins with a dot and holds no separator of either kind; ".." is refused
    // although it does the same. b.txt fails for want of the dot, and the last case has one field
    // too many.
    const struct {
        const char* line;
        LogRecordReading reading;
    } cases[] = {
        {"NAMEKEPT\tC:\\Kavo\\a.txt\t.a.txt.ABCDefgh-kept", LogRecordReading::record},
        {"NAMEKEPT\tC:\\Kavo\\a.txt\t..\\b.txt", LogRecordReading::malformed},
        {"NAMEKEPT\tC:\\Kavo\\a.txt\t.x/y", LogRecordReading::malformed},
        {"NAMEKEPT\tC:\\Kavo\\a.txt\t..", LogRecordReading::malformed},
        {"NAMEKEPT\tC:\\Kavo\\a.txt\tb.txt", LogRecordReading::malformed},
        {"NAMEKEPT\tC:\\Kavo\\a.txt", LogRecordReading::malformed},
        {"NAMEKEPT\tC:\\Kavo\\a.txt\t.a\t.b", LogRecordReading::malformed},
    };
    for (const auto& c : cases) {
        LogRecordKind kind = LogRecordKind::None;
        EXPECT_EQ(ReadLogRecord(c.line, kind), c.reading) << c.line;
        // The kind is reported for a damaged record as well, so a caller can say what was damaged.
        EXPECT_EQ(kind, LogRecordKind::NameKept) << c.line;
    }
}

// An MD5 record holds a path and the MD5 of the bytes written there, as
// md5sum prints it: 32 lower-case hexadecimal digits.
TEST(ActionLogFields, AFileDigestIsReadOnlyAsItsWriterWritesIt) {
    uint8_t digest[16];
    KUtils::md5("new", 3, digest);
    const std::string field = FormatFileDigest(digest);
    EXPECT_EQ(field, "22af645d1859cb5ca6da0c484f1f37ea");
    LogCapture written;
    ASSERT_TRUE(WriteLogRecord(written, nullptr, {kFileDigestKeyword, "C:\\Kavo\\a.txt", field}));
    // The written text ends in CR LF, which the cases leave out, so it is cut off before the line
    // is used.
    const std::string line = written.text().substr(0, written.text().find("\r\n"));
    const struct {
        std::string line;
        LogRecordReading reading;
    } cases[] = {
        {line, LogRecordReading::record},
        {"MD5\tC:\\Kavo\\a.txt\t22AF645D1859CB5CA6DA0C484F1F37EA", LogRecordReading::malformed},
        {"MD5\tC:\\Kavo\\a.txt\t22af645d1859cb5ca6da0c484f1f37e", LogRecordReading::malformed},
        {"MD5\tC:\\Kavo\\a.txt\t22af645d1859cb5ca6da0c484f1f37eaa", LogRecordReading::malformed},
        {"MD5\tC:\\Kavo\\a.txt\t22af645d1859cb5ca6da0c484f1f37eg", LogRecordReading::malformed},
        {"MD5\tC:\\Kavo\\a.txt", LogRecordReading::malformed},
        {"MD5\tC:\\Kavo\\a.txt\t" + field + "\t" + field, LogRecordReading::malformed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        LogRecordKind kind = LogRecordKind::None;
        std::vector<std::string_view> fields;
        EXPECT_EQ(ReadLogRecord(c.line, kind, &fields), c.reading);
        EXPECT_EQ(kind, LogRecordKind::FileDigest);
    }
    LogRecordKind kind = LogRecordKind::None;
    std::vector<std::string_view> fields;
    ASSERT_EQ(ReadLogRecord(line, kind, &fields), LogRecordReading::record);
    EXPECT_EQ(std::vector<std::string>(fields.begin(), fields.end()),
              (std::vector<std::string>{"MD5", "C:\\Kavo\\a.txt", field}));
}

// An engine whose variables and exclusion list the test sets.
class VariablesEngine : public FakeInstaller {
public:
    VariablesEngine() { SetLog(&log); }
    void Exclude(const char* name, int flags) { excludedVariables_.append(ExcludedVariable(name, flags)); }
    LogCapture log;
};

TEST_F(ActionLogFile, VariableBlockHoldsWhatTheExclusionListAllowsAndReadsBack) {
    VariablesEngine engine;
    engine.SetVariable("PLAIN", "C:\\Program Files\\Kavo");
    engine.SetVariable("NOT_LOGGED", "1");
    engine.SetVariable("NOT_CONFIG", "2");
    engine.SetVariable("NEITHER", "3");
    engine.SetVariable("EMPTY", "");
    engine.Exclude("NOT_LOGGED", kExcludeFromLog);
    engine.Exclude("NOT_CONFIG", kExcludeFromConfig);
    engine.Exclude("NEITHER", kExcludeFromLog | kExcludeFromConfig);
    // The result reads the other way round: 0 means excluded and 1 means allowed. Names are
    // compared with case, so not_logged is not on the list, and a null name counts as excluded.
    EXPECT_EQ(engine.IsExcludedVariable("NOT_LOGGED", kExcludeFromLog), 0);
    EXPECT_EQ(engine.IsExcludedVariable("NOT_LOGGED", kExcludeFromConfig), 1);
    EXPECT_EQ(engine.IsExcludedVariable("NOT_CONFIG", kExcludeFromConfig), 0);
    EXPECT_EQ(engine.IsExcludedVariable("not_logged", kExcludeFromLog), 1);
    EXPECT_EQ(engine.IsExcludedVariable(nullptr, kExcludeFromLog), 0);

    LogCapture actionLog;
    EXPECT_TRUE(WriteLogRecord(actionLog, nullptr, {"C:\\Kavo\\NUMVARS\\uninstall.xml"}));
    EXPECT_TRUE(WriteLogRecord(actionLog, nullptr, {"C:\\Kavo\\backup.bak"}));
    EXPECT_EQ(engine.WriteLogVariables(&actionLog), 0);
    EXPECT_TRUE(WriteLogRecord(actionLog, nullptr, {"FILE", "CREATE", "C:\\Kavo\\a.txt"}));
    const std::string& bytes = actionLog.text();
    // Five variables are set and two are kept out of the log, which leaves the 3 in the count.
    // NOT_CONFIG is written because its flag concerns the config only, and EMPTY keeps its TAB
    // with nothing after it.
    EXPECT_NE(bytes.find("NUMVARS\t3\r\nVAR\tPLAIN\tC:\\Program Files\\Kavo\r\nVAR\tNOT_CONFIG\t2\r\nVAR\tEMPTY\t\r\n"),
              std::string::npos);

    const std::string path = work() + "/install.log";
    writeFile(path, bytes);
    FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    VariablesEngine reader;
    EXPECT_EQ(reader.ReadLogVariables(file), 0);
    char value[kPathSize];
    ASSERT_GE(reader.GetVariable("PLAIN", value, sizeof value), 0);
    EXPECT_STREQ(value, "C:\\Program Files\\Kavo");
    ASSERT_GE(reader.GetVariable("NOT_CONFIG", value, sizeof value), 0);
    EXPECT_STREQ(value, "2");
    ASSERT_GE(reader.GetVariable("EMPTY", value, sizeof value), 0);
    EXPECT_STREQ(value, "");
    EXPECT_LT(reader.GetVariable("NOT_LOGGED", value, sizeof value), 0);

    // The uninstall's pass lands on the records, past line 1's "NUMVARS".
    SkipLogVariableBlock(file);
    std::string line;
    // The test does not rewind the stream between the two passes, so the skip has to find the
    // first record from wherever ReadLogVariables stopped.
    ASSERT_TRUE(Installer::ReadLogLine(file, line));
    // ReadLogLine takes off the LF and leaves the CR; trimming is the caller's work.
    EXPECT_EQ(line, "FILE\tCREATE\tC:\\Kavo\\a.txt\r");
    std::fclose(file);

    // Without a block the records start on line 1.
    writeFile(path, "FILE\tCREATE\tC:\\b.txt\r\n");
    file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    SkipLogVariableBlock(file);
    // There is no NUMVARS line to find, so the search must not use up the first line.
    ASSERT_TRUE(Installer::ReadLogLine(file, line));
    EXPECT_EQ(line, "FILE\tCREATE\tC:\\b.txt\r");
    std::fclose(file);
}

// The run fails at the first variable lost: the records after a block that
// lacks one of its lines would be taken for variables.
TEST_F(ActionLogFile, AVariableBlockThatLosesALineFailsThere) {
    VariablesEngine engine;
    engine.SetVariable("FIRST", "1");
    engine.SetVariable("SECOND", "2");
    const std::string path = work() + "/install.log";
    PFileConsole actionLog;
    ASSERT_EQ(actionLog.open(path.c_str(), 0), 0);
    {
        // The NUMVARS line's write, then the first VAR line's.
        plat::ScopedFault fault(plat::Facility::files, 2, ENOSPC, "write");
        EXPECT_EQ(engine.WriteLogVariables(&actionLog), -1);
        EXPECT_TRUE(fault.fired());
        EXPECT_EQ(fault.calls(), 2) << "the failed line's write, and none after it";
    }
    actionLog.close();
    const std::string bytes = readFile(path);
    EXPECT_EQ(bytes.rfind("NUMVARS\t", 0), 0u) << bytes;
    // One line end: the NUMVARS line stands alone, with no VAR line completed after it.
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 1) << bytes;
}

}  // namespace
}  // namespace action_log_test
