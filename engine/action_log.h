#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "utility/console.h"

// The action log: one record per line, its fields joined by single TABs,
// every line ending in CR LF. Readers take lines whole through
// Installer::ReadLogLine and cut the CR before they look at a record; a
// reader of values cuts nothing more, as blanks at a record's end are its
// last field's own.

// The record kinds the uninstall recognises, in the order it tests them.
enum class LogRecordKind {
    None,
    Dir,
    File,
    Env,
    Ini,
    Shortcut,
    Firewall,
    RegKey,
    RegVal,
    RegPrior,
    FirewallPrior,
    IniPartMade,
    VariableItem,
    FileTime,
    NameKept,
    FileDigest
};

// What stood before a change the install made to something that was there:
// a registry value it overwrote, a firewall exception it switched on. The
// uninstall puts it back. A released reader knows neither keyword and passes
// the record over: it deletes the overwritten value by its REGVAL record, as
// it always did, and leaves a firewall exception that was switched off
// switched on, as the install left it, there being no record it knows of
// that change. A keyword added to the table neither begins nor ends with a
// keyword it holds: released readers match keywords by prefix, and this one
// reads a first field that begins or ends with a keyword as records run
// together.
constexpr const char* kRegistryPriorKeyword = "REGPRIOR";
constexpr const char* kFirewallPriorKeyword = "FWPRIOR";
// An ini file or section that an install made, which its uninstall takes
// away once it holds nothing else (a released reader leaves it).
constexpr const char* kIniPartMadeKeyword = "NEWINI";
// An item that an append or insert put into a system variable, where the
// ENV record's payload alone cannot tell how to take it out again
// (operations/windows/system_environment.h).
constexpr const char* kVariableItemKeyword = "VARITEM";
// When a file that the install overwrote had last been changed, written
// when its old bytes are saved in the backup file, whose format has no room
// for it: "MTIME", the path as its FILE record spells it, and the time as
// seconds since 1970, '.', and nine digits of nanoseconds. The restore gives
// the file that time back with its bytes and mode. A released reader passes
// the record over and restores the bytes and mode alone, the file then
// bearing the time of its restore, as does a file dated before 1970, which
// gets no record.
constexpr const char* kFileTimeKeyword = "MTIME";
// A file of more names that the install wrote over without keeping its
// earlier bytes past the run (no BackupExisting): written beside and renamed
// over, so that its other names keep the user's bytes, it keeps a further
// name of its own beside it until the run ends. "NAMEKEPT", the path as its
// FILE record spells it, and that name in the same folder, written before the
// name is made. Only a revert of the run acts on it, renaming the kept name
// back over the path, so that the path and the other names are one file
// again; a run that succeeds deletes the kept name, and an uninstall passes
// the record over, as a released reader does.
constexpr const char* kNameKeptKeyword = "NAMEKEPT";
// The bytes that the install wrote into a file of a BackupExisting entry
// that was not there before it, whose FILE CREATE record follows: "MD5", the
// path as that record spells it, and the 32 lower-case hexadecimal digits of
// their MD5. Another product may write its own bytes over the file later,
// saving these to give them back at its uninstall: the uninstall deletes the
// file only while it holds these bytes, and leaves it, named, while it holds
// others. A released reader passes the record over and deletes the file
// whatever it holds, as it always did.
constexpr const char* kFileDigestKeyword = "MD5";

// A record's keyword, which stands whole before its first TAB, and its kind.
struct LogRecordKeyword {
    std::string_view keyword;
    LogRecordKind kind;
};
// Every keyword with a kind of its own, in the order they are tested. A
// MODIFYFILE record is undone by a pass of its own and has none.
inline constexpr LogRecordKeyword kLogRecordKeywords[] = {
    {"DIR", LogRecordKind::Dir},
    {"FILE", LogRecordKind::File},
    {"ENV", LogRecordKind::Env},
    {"INI", LogRecordKind::Ini},
    {"SHORTCUT", LogRecordKind::Shortcut},
    {"FIREWALL", LogRecordKind::Firewall},
    {"REGKEY", LogRecordKind::RegKey},
    {"REGVAL", LogRecordKind::RegVal},
    {kRegistryPriorKeyword, LogRecordKind::RegPrior},
    {kFirewallPriorKeyword, LogRecordKind::FirewallPrior},
    {kIniPartMadeKeyword, LogRecordKind::IniPartMade},
    {kVariableItemKeyword, LogRecordKind::VariableItem},
    {kFileTimeKeyword, LogRecordKind::FileTime},
    {kNameKeptKeyword, LogRecordKind::NameKept},
    {kFileDigestKeyword, LogRecordKind::FileDigest},
};

// Writes one record whole on the action-log console, clearing its line
// numbers and time stamps. A TAB, CR or LF inside a field would split the
// record, so it becomes a blank and a "WARNING: " line goes to engineLog
// (may be null). True when the record is written whole, for a file console
// straight to the system, so that a program stopped at any moment leaves it
// (see PFileConsole::printRecord: a record that failed leaves no part line);
// once written, for any other console. A change
// whose record failed must not be made, or fails the run when it was made
// before its record.
[[nodiscard]] bool WriteLogRecord(PConsole& actionLog, PConsole* engineLog,
                                  std::initializer_list<std::string_view> fields);

// Several records in one write, as WriteLogRecord writes each: true when
// every one is written whole, else none is. ends gets the mark after each
// record, so that each can be withdrawn alone.
[[nodiscard]] bool WriteLogRecords(PFileConsole& actionLog, PConsole* engineLog,
                                   const std::vector<std::vector<std::string_view>>& records,
                                   std::vector<PFileConsole::RecordMark>& ends);

// The same for a keyword and an undo payload, whose TABs separate its fields.
[[nodiscard]] bool WritePayloadRecord(PConsole& actionLog, PConsole* engineLog, std::string_view keyword,
                                      std::string_view payload);

// The same for a keyword and fields held apart.
[[nodiscard]] bool WriteLogFields(PConsole& actionLog, PConsole* engineLog, std::string_view keyword,
                                  const std::vector<std::string>& fields);

// Whether a field holds a TAB, CR or LF, which the writer would blank: a
// change whose undo needs such a field is refused before it is made.
bool BreaksLogRecord(std::string_view field);

// A field that carries any bytes through a record: '%' and every byte but
// the printable ASCII characters (the blank too) become "%" and two
// upper-case hexadecimal digits, so that it holds no TAB, CR or LF, nothing a
// reader trims in any locale, and no byte that is not text.
std::string EncodeLogField(std::string_view bytes);
// The bytes of an encoded field; false for a '%' without two hexadecimal
// digits after it.
bool DecodeLogField(std::string_view field, std::string& bytes);

// A record line's fields, split at every TAB: its keyword first.
std::vector<std::string_view> SplitLogFields(std::string_view line);

// The keyword of the records that a pass of their own undoes, before the
// others: no kind of its own.
constexpr std::string_view kModificationKeyword = "MODIFYFILE";

// How the uninstall takes a record line, its line end cut.
enum class LogRecordReading {
    // A keyword of kLogRecordKeywords, or kModificationKeyword, with fields
    // as its writers make them.
    record,
    // A first field that is no keyword of this version: a later version's
    // record, or the rest of a value that held a line feed. Passed over, as
    // every reader passes over what it does not know.
    unknown,
    // A known keyword with fields that no writer makes, or a first field
    // that begins or ends with a keyword, which is records run together (a
    // new keyword does neither). Never acted on.
    malformed,
};
// Reads a record line: kind is set for a known keyword, malformed or not
// (None for a modification).
// fields, when given, receives its fields as the readers take them: split
// at TABs, the run of TABs after the keyword counting as one, and every run
// in the records whose fields are never empty (DIR, FILE, SHORTCUT,
// FIREWALL). In the others an empty field is a field of its own (an ini
// file's section "", a value's empty name).
LogRecordReading ReadLogRecord(std::string_view line, LogRecordKind& kind,
                               std::vector<std::string_view>* fields = nullptr);
// A record's count of created levels: digits only, at least 1, at most 9999.
bool IsCreatedLevelCount(std::string_view text);

// A file's last-write time as an MTIME record holds it.
struct LoggedFileTime {
    int64_t seconds = 0;
    int32_t nanoseconds = 0;
};
// The field of an MTIME record: the seconds, '.', nine digits.
std::string FormatFileTime(const LoggedFileTime& time);
// Reads that field; false for any other text.
bool ParseFileTime(std::string_view text, LoggedFileTime& time);

// The field of an MD5 record: the digest's 16 bytes as 32 lower-case
// hexadecimal digits.
std::string FormatFileDigest(const uint8_t digest[16]);
// Whether text is such a field.
bool IsFileDigest(std::string_view text);

// Whether line begins with keyword (case-sensitive).
bool HasLogKeyword(const char* line, const char* keyword);
// The first keyword of the uninstall's order that line begins with.
LogRecordKind MatchLogRecord(const char* line);

// Returns the field at cursor, ended at its TAB, and moves the cursor past
// that TAB and the TABs right after it; without a TAB, the cursor ends at
// the end of the text.
char* CutTabField(char*& cursor);

// Splits what follows a REGKEY or REGVAL keyword at every single TAB into
// fields; false, with a warning on engineLog naming the keyword, unless
// there are exactly 3.
bool SplitRegistryRecord(const char* line, const char* keyword, PConsole* engineLog, std::string fields[3]);
// Whether the path of a "FILE" or "DIR" record may be acted on: a drive, ':'
// and a separator first, so that no current folder decides where it leads
// ("C:name" is relative, "\\server\share" a network path), and no ".."
// segment that could lead it elsewhere.
bool IsAcceptableRecordPath(const char* path);
// What a record's path that may not be acted on names, for a line that says
// why: "a relative path or one with \"..\"", or a network path, of which
// this system has none. Null for a path that may be acted on.
const char* RecordPathRefusal(const char* path);
// A DIR record's count (0 when unreadable) and where its directory starts.
int ParseDirRecord(const char* line, const char*& directory);
// A FILE record's kind ("CREATE" or "OVER" when well formed) and path.
void ParseFileRecord(const char* line, std::string& kind, const char*& path);

// Reads file from its start past the first line beginning with a readable
// "NUMVARS" count and the count's lines after it; without such a line, goes
// back to the start. The records follow. A read error is left set on file.
void SkipLogVariableBlock(FILE* file);
