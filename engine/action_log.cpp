/*
 * Turns fields into TAB-separated log record lines and takes such lines apart again. The writers
 * join their fields through JoinFields, which blanks the characters that would break a record, and
 * hand the line to the console; bytes that must survive unchanged can go through EncodeLogField
 * and come back through DecodeLogField. For reading, SplitLogFields cuts a line into views and
 * ReadLogRecord checks the keyword and the fields its kind needs. A second group of readers works
 * on C strings with a moving cursor and checks less. Views and pointers handed out refer to the
 * caller's line, which must outlive them.
 */
#include "engine/action_log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <utility>
#include <vector>

#include "engine/installer.h"
#include "engine/text_operations.h"
#include "utility/paths.h"

namespace {

constexpr char kFieldSeparator = '\t';

bool BreaksLine(char c) { return c == '\t' || c == '\r' || c == '\n'; }

// The fields joined into a record line, each TAB, CR or LF in them a blank.
std::string JoinFields(PConsole* engineLog, const std::string_view* fields, size_t count) {
    // Starting at count leaves room for the separators, of which there is one fewer than fields.
    size_t length = count;
    for (size_t i = 0; i < count; ++i) length += fields[i].size();
    std::string line;
    line.reserve(length);
    bool blanked = false;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) line += kFieldSeparator;
        const size_t start = line.size();
        line += fields[i];
        // The scan begins at the field just added, so the separators already in the line are not
        // blanked with it.
        for (size_t at = start; at < line.size(); ++at) {
            if (!BreaksLine(line[at])) continue;
            line[at] = ' ';
            blanked = true;
        }
    }
    // One warning for a record however many characters were replaced, given once the line is
    // complete so that it shows the whole record.
    if (blanked && engineLog)
        engineLog->printf("WARNING: A TAB, CR or LF in an action log field was written as a blank: %s", line.c_str());
    return line;
}

bool WriteFields(PConsole& actionLog, PConsole* engineLog, const std::string_view* fields, size_t count) {
    const std::string line = JoinFields(engineLog, fields, count);
    actionLog.setFlags(0);
    // Only a file console reports whether the record was written; for another console the result
    // is true whatever became of the line.
    if (auto* file = dynamic_cast<PFileConsole*>(&actionLog)) return file->printRecord(line.c_str());
    actionLog.printLine(line.c_str());
    return true;
}

}  // namespace

bool WriteLogRecord(PConsole& actionLog, PConsole* engineLog, std::initializer_list<std::string_view> fields) {
    return WriteFields(actionLog, engineLog, fields.begin(), fields.size());
}

bool WriteLogRecords(PFileConsole& actionLog, PConsole* engineLog,
                     const std::vector<std::vector<std::string_view>>& records,
                     std::vector<PFileConsole::RecordMark>& ends) {
    // All lines are joined before the first is written, and they keep the order of records, so
    // line i belongs to records[i].
    std::vector<std::string> lines;
    lines.reserve(records.size());
    for (const std::vector<std::string_view>& fields : records)
        lines.push_back(JoinFields(engineLog, fields.data(), fields.size()));
    actionLog.setFlags(0);
    return actionLog.printRecords(lines, ends);
}

bool WritePayloadRecord(PConsole& actionLog, PConsole* engineLog, std::string_view keyword, std::string_view payload) {
    std::vector<std::string_view> fields{keyword};
    // The payload is cut at its TABs because JoinFields would turn a TAB inside a field into a
    // blank. A payload "a\tb" becomes two fields after the keyword, and an empty payload becomes
    // one empty field. At the last field tab is npos, and substr holds the overlong length to the
    // end of the payload.
    for (size_t start = 0;;) {
        const size_t tab = payload.find(kFieldSeparator, start);
        fields.push_back(payload.substr(start, tab - start));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    return WriteFields(actionLog, engineLog, fields.data(), fields.size());
}

bool WriteLogFields(PConsole& actionLog, PConsole* engineLog, std::string_view keyword,
                    const std::vector<std::string>& fields) {
    std::vector<std::string_view> all{keyword};
    all.insert(all.end(), fields.begin(), fields.end());
    return WriteFields(actionLog, engineLog, all.data(), all.size());
}

// Tests for the same characters JoinFields blanks, so a caller can find out beforehand whether a
// field would be changed in the log.
bool BreaksLogRecord(std::string_view field) { return std::any_of(field.begin(), field.end(), BreaksLine); }

// Writes '%', blanks, control characters and bytes from 0x7F up as '%' and two hex digits: "a b%"
// becomes "a%20b%25". The result holds no TAB or line end, so JoinFields leaves it as it is, and
// '%' itself must be encoded for decoding to be unambiguous.
std::string EncodeLogField(std::string_view bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string field;
    field.reserve(bytes.size());
    for (const char c : bytes) {
        // Made unsigned first, since a char of 0x80 or more may be negative and its shifted value
        // would then index outside kDigits.
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '%' || byte <= ' ' || byte >= 0x7F) {
            field += '%';
            field += kDigits[byte >> 4];
            field += kDigits[byte & 0xF];
        } else {
            field += c;
        }
    }
    return field;
}

// Reverses EncodeLogField and also takes lower-case hex digits. The result is gathered in decoded,
// so bytes keeps its old value when the field is refused.
bool DecodeLogField(std::string_view field, std::string& bytes) {
    const auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string decoded;
    decoded.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            decoded += field[i];
            continue;
        }
        // Both digits must lie inside the field: "%41" has size 3 and passes with i at 0, while
        // "%4" is refused.
        if (i + 2 >= field.size()) return false;
        const int high = digit(field[i + 1]);
        const int low = digit(field[i + 2]);
        if (high < 0 || low < 0) return false;
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    bytes = std::move(decoded);
    return true;
}

// Gives at least one field, even for an empty line, which lets ReadLogRecord use the first without
// a check. Empty fields are kept: "a\t\tb" gives a, an empty field and b.
std::vector<std::string_view> SplitLogFields(std::string_view line) {
    std::vector<std::string_view> fields;
    for (size_t start = 0;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string_view::npos) return fields;
        start = tab + 1;
    }
}

namespace {

bool IsOneOf(std::string_view text, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), text) != words.end();
}

// Whether a first field that is no keyword holds one at its start or end.
bool RunsKeywordsTogether(std::string_view field) {
    // The field must be longer than the keyword, so a match means that other text is stuck to it,
    // as when the TAB or line end between them is lost.
    const auto joins = [field](std::string_view keyword) {
        return field.size() > keyword.size() &&
               (field.substr(0, keyword.size()) == keyword || field.substr(field.size() - keyword.size()) == keyword);
    };
    if (joins(kModificationKeyword)) return true;
    return std::any_of(std::begin(kLogRecordKeywords), std::end(kLogRecordKeywords),
                       [&](const LogRecordKeyword& entry) { return joins(entry.keyword); });
}

// Whether the records of the kind have no empty field, so that a run of
// TABs anywhere in them separates two fields.
bool HasNoEmptyField(LogRecordKind kind) {
    return kind == LogRecordKind::Dir || kind == LogRecordKind::File || kind == LogRecordKind::Shortcut ||
           kind == LogRecordKind::Firewall || kind == LogRecordKind::FileTime || kind == LogRecordKind::NameKept ||
           kind == LogRecordKind::FileDigest;
}

}  // namespace

// An unknown keyword leaves kind and fields as they were, and so does one run together with other
// text. Once the keyword is known, both are set even if the record then proves malformed, so the
// caller must go by the result and not by what was filled in.
LogRecordReading ReadLogRecord(std::string_view line, LogRecordKind& kind, std::vector<std::string_view>* fields) {
    // A NUL would end a field early, at another path: no writer puts one in.
    if (line.find('\0') != std::string_view::npos) {
        kind = LogRecordKind::None;
        return LogRecordReading::malformed;
    }
    std::vector<std::string_view> read = SplitLogFields(line);
    const std::string_view keyword = read[0];
    const auto known = std::find_if(std::begin(kLogRecordKeywords), std::end(kLogRecordKeywords),
                                    [&](const LogRecordKeyword& entry) { return entry.keyword == keyword; });
    const bool modification = keyword == kModificationKeyword;
    if (known == std::end(kLogRecordKeywords) && !modification)
        return RunsKeywordsTogether(keyword) ? LogRecordReading::malformed : LogRecordReading::unknown;
    kind = modification ? LogRecordKind::None : known->kind;
    // Empty fields straight after the keyword are dropped for every kind, so a run of TABs there
    // counts as one. If nothing but empty fields follows, only the keyword stays and the size
    // check below refuses the record.
    const auto firstKept =
        std::find_if(read.begin() + 1, read.end(), [](std::string_view field) { return !field.empty(); });
    read.erase(read.begin() + 1, firstKept);
    // For these kinds later empty fields go as well: a File record read as keyword, CREATE, empty,
    // path shrinks to the three fields its check asks for. Other kinds keep them, since there an
    // empty field may be a value and its place counts.
    if (HasNoEmptyField(kind)) read.erase(std::remove(read.begin() + 1, read.end(), std::string_view()), read.end());
    if (fields) *fields = read;
    if (read.size() < 2) return LogRecordReading::malformed;
    const std::string_view kindWord = read[1];
    bool wellFormed = true;
    switch (kind) {
        case LogRecordKind::Dir:
            wellFormed = read.size() == 3 && IsCreatedLevelCount(kindWord);
            break;
        case LogRecordKind::File:
            wellFormed = read.size() == 3 && IsOneOf(kindWord, {"CREATE", "OVER"});
            break;
        case LogRecordKind::Env:
            // Only the first word is checked here, as for Ini and FirewallPrior, so a reader must
            // test the number of fields before it uses a later one.
            wellFormed = IsOneOf(kindWord, {"REPLACE", "CREATE", "ADD", "NONE"});
            break;
        case LogRecordKind::Ini:
            wellFormed = IsOneOf(kindWord, {"REPLACE", "CREATE", "NONE"});
            break;
        case LogRecordKind::Shortcut:
            wellFormed = read.size() == 3 && kindWord == "CREATE";
            break;
        case LogRecordKind::Firewall:
            wellFormed = read.size() == 3 && IsOneOf(kindWord, {"APP", "PORT"});
            break;
        case LogRecordKind::FirewallPrior:
            wellFormed = IsOneOf(kindWord, {"APP", "PORT"});
            break;
        case LogRecordKind::IniPartMade:
            wellFormed = (read.size() == 3 && kindWord == "FILE") || (read.size() == 4 && kindWord == "SECTION");
            break;
        case LogRecordKind::VariableItem:
            // The size is tested first, so read[2] exists when it is looked at. The last field may
            // be empty.
            wellFormed = read.size() == 4 && IsOneOf(kindWord, {"MADE", "NOSEPARATOR"}) && !read[2].empty();
            break;
        case LogRecordKind::RegKey:
            wellFormed = read.size() == 4 && IsCreatedLevelCount(kindWord);
            break;
        case LogRecordKind::RegVal:
            // The count alone decides, with empty fields included, so an empty third or fourth
            // field still makes a valid record.
            wellFormed = read.size() == 4;
            break;
        case LogRecordKind::FileTime: {
            LoggedFileTime time;
            // The parsed time is thrown away; only whether the text can be parsed matters here.
            wellFormed = read.size() == 3 && ParseFileTime(read[2], time);
            break;
        }
        case LogRecordKind::FileDigest:
            wellFormed = read.size() == 3 && IsFileDigest(read[2]);
            break;
        // A name of the path's own folder, as the writer makes it.
        case LogRecordKind::NameKept:
            // Takes a name such as ".a" but refuses ".", ".." and ".a/b", so that the name cannot
            // lead to another folder.
            wellFormed = read.size() == 3 && read[2].size() > 1 && read[2][0] == '.' && read[2] != ".." &&
                         read[2].find_first_of("\\/") == std::string_view::npos;
            break;
        // Its own reader takes it apart.
        case LogRecordKind::RegPrior:
        case LogRecordKind::None:
            break;
    }
    return wellFormed ? LogRecordReading::record : LogRecordReading::malformed;
}

// Accepts 1 to 9999 in at most four digits. Leading zeros are allowed, as in "0012", but zeros
// alone are not, and neither is a sign or a blank.
bool IsCreatedLevelCount(std::string_view text) {
    return !text.empty() && text.size() < 5 && text.find_first_not_of("0123456789") == std::string_view::npos &&
           text.find_first_not_of('0') != std::string_view::npos;
}

namespace {

constexpr size_t kFileTimeNanosecondDigits = 9;
// Seconds of up to 18 digits, which a 64-bit count holds.
constexpr size_t kFileTimeMostSecondDigits = 18;

}  // namespace

std::string FormatFileTime(const LoggedFileTime& time) {
    char text[64];
    // The nanoseconds are padded to nine digits, the exact number ParseFileTime asks for: 12
    // seconds and 5 nanoseconds give "12.000000005".
    std::snprintf(text, sizeof text, "%lld.%09d", static_cast<long long>(time.seconds), time.nanoseconds);
    return text;
}

bool ParseFileTime(std::string_view text, LoggedFileTime& time) {
    const size_t point = text.find('.');
    // The index of the point is also the number of digits before it, so this one test refuses both
    // missing and overlong seconds.
    if (point == std::string_view::npos || point == 0 || point > kFileTimeMostSecondDigits) return false;
    const std::string_view seconds = text.substr(0, point);
    const std::string_view nanoseconds = text.substr(point + 1);
    const auto digitsOnly = [](std::string_view part) {
        return part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (nanoseconds.size() != kFileTimeNanosecondDigits || !digitsOnly(seconds) || !digitsOnly(nanoseconds))
        return false;
    LoggedFileTime read;
    for (const char digit : seconds) read.seconds = read.seconds * 10 + (digit - '0');
    for (const char digit : nanoseconds) read.nanoseconds = read.nanoseconds * 10 + (digit - '0');
    // Assigned only after every check, so a refused text leaves the caller's time alone.
    time = read;
    return true;
}

namespace {

constexpr size_t kFileDigestBytes = 16;
constexpr char kLowerHexDigits[] = "0123456789abcdef";

}  // namespace

std::string FormatFileDigest(const uint8_t digest[16]) {
    std::string text;
    text.reserve(2 * kFileDigestBytes);
    for (size_t i = 0; i < kFileDigestBytes; ++i) {
        // High half first, so a byte 0x0A is written as "0a" and each byte takes exactly two
        // characters.
        text += kLowerHexDigits[digest[i] >> 4];
        text += kLowerHexDigits[digest[i] & 0xF];
    }
    return text;
}

bool IsFileDigest(std::string_view text) {
    // Upper-case digits are refused: the text must be in the form FormatFileDigest writes, so that
    // equal digests are equal as text.
    return text.size() == 2 * kFileDigestBytes && text.find_first_not_of(kLowerHexDigits) == std::string_view::npos;
}

// Compares only the start of the line, so a longer word that begins with the keyword matches too.
// A null line matches nothing.
bool HasLogKeyword(const char* line, const char* keyword) {
    return line && std::strncmp(line, keyword, std::strlen(keyword)) == 0;
}

// The first entry that matches wins, so where one keyword begins with another, their order in the
// table decides. The keywords are read as C strings and must end in a zero.
LogRecordKind MatchLogRecord(const char* line) {
    for (const LogRecordKeyword& entry : kLogRecordKeywords)
        if (HasLogKeyword(line, entry.keyword.data())) return entry.kind;
    return LogRecordKind::None;
}

char* CutTabField(char*& cursor) {
    char* field = cursor;
    char* tab = std::strchr(cursor, kFieldSeparator);
    if (!tab) {
        // Without a TAB the cursor goes to the closing zero, so a further call gives an empty
        // field instead of running past the end.
        cursor += std::strlen(cursor);
        return field;
    }
    // The cursor must move on before the TAB is overwritten, since the zero would end the text at
    // this field.
    SkipTabField(cursor);
    *tab = '\0';
    return field;
}

// Wants exactly three fields after the keyword, empty ones included. Further fields are counted
// but not stored, and fields found before a wrong count shows are already assigned, so the array
// is of use only when the result is true.
bool SplitRegistryRecord(const char* line, const char* keyword, PConsole* engineLog, std::string fields[3]) {
    const char* cursor = line;
    SkipTabField(cursor);
    int count = 0;
    for (;;) {
        const char* tab = std::strchr(cursor, kFieldSeparator);
        const size_t length = tab ? static_cast<size_t>(tab - cursor) : std::strlen(cursor);
        if (count < 3) fields[count].assign(cursor, length);
        ++count;
        if (!tab) break;
        cursor = tab + 1;
    }
    if (count == 3) return true;
    if (engineLog) engineLog->printf("WARNING: (Dev) Wrong number of tokens in the install.log for %s", keyword);
    return false;
}

int ParseDirRecord(const char* line, const char*& directory) {
    const char* cursor = line;
    SkipTabField(cursor);
    int count = 0;
    // A count that is not a number becomes 0, while the directory is still handed back as a
    // pointer into line.
    if (std::sscanf(cursor, "%d", &count) != 1) count = 0;
    SkipTabField(cursor);
    directory = cursor;
    return count;
}

void ParseFileRecord(const char* line, std::string& kind, const char*& path) {
    const char* cursor = line;
    SkipTabField(cursor);
    const char* tab = std::strchr(cursor, kFieldSeparator);
    // Without a further TAB the kind is all that is left of the line.
    kind.assign(cursor, tab ? static_cast<size_t>(tab - cursor) : std::strlen(cursor));
    SkipTabField(cursor);
    path = cursor;
}

// Leaves the file just after the variable lines, or at its start when no NUMVARS line with a
// number is found, so the caller can read records from there.
void SkipLogVariableBlock(FILE* file) {
    std::rewind(file);
    std::string line;
    int count = 0;
    while (Installer::ReadLogLine(file, line)) {
        if (HasLogKeyword(line.c_str(), "NUMVARS") && std::sscanf(line.c_str(), "NUMVARS\t%i", &count) == 1) {
            // A file that ends before count lines have been read just ends the skipping; a count
            // of 0 or less skips nothing.
            for (int skipped = 0; skipped < count; ++skipped)
                if (!Installer::ReadLogLine(file, line)) break;
            return;
        }
    }
    // A read error stays for the reader to see: going back would clear it,
    // and the variables would be read as records.
    if (!std::ferror(file)) std::rewind(file);
}

const char* RecordPathRefusal(const char* path) {
    if (IsAcceptableRecordPath(path)) return nullptr;
    // The second character is read only when the first is a separator, so an empty path is not
    // read past its end.
    if (path && KUtils::isPathSeparator(path[0]) && KUtils::isPathSeparator(path[1]))
        return "a network path, and this system has no network shares";
    return "a relative path or one with \"..\"";
}

bool IsAcceptableRecordPath(const char* path) {
    // Both tests are needed, because a path that starts at a drive can still climb out of its
    // folder through a ".." level.
    return KUtils::isDriveAbsolutePath(path) && !KUtils::holdsPathLevel(path, "..");
}
