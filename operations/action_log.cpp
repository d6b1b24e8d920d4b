/*
 * Writes and takes apart the lines of an action log, where a keyword and its fields stand on one
 * line with tabs between them. Both writers end in WriteFields, which keeps a field from bringing
 * in a tab or line end of its own. On the way back, MatchLogRecord tells a line's kind from its
 * first characters, and the parsers step over the keyword and divide the rest at the tabs.
 */
#include "operations/action_log.h"

#include <cstring>
#include <vector>

#include "engine/installer.h"
#include "engine/text_operations.h"

namespace {

constexpr char kFieldSeparator = '\t';

bool BreaksLine(char c) { return c == '\t' || c == '\r' || c == '\n'; }

// Each breaking character becomes one blank, so a record keeps its number of fields. Only a
// PFileConsole reports whether the record was written; for another console the result is true.
bool WriteFields(PConsole& actionLog, PConsole* engineLog, const std::string_view* fields, size_t count) {
    std::string line;
    bool blanked = false;
    for (size_t i = 0; i < count; ++i) {
        const std::string_view field = fields[i];
        if (i > 0) line += kFieldSeparator;
        for (const char c : field) {
            blanked |= BreaksLine(c);
            line += BreaksLine(c) ? ' ' : c;
        }
    }
    if (blanked && engineLog)
        engineLog->printf("WARNING: A TAB, CR or LF in an action log field was written as a blank: %s", line.c_str());
    actionLog.setFlags(0);
    if (auto* file = dynamic_cast<PFileConsole*>(&actionLog)) return file->printRecord(line.c_str());
    actionLog.printLine(line.c_str());
    return true;
}

}  // namespace

bool WriteLogRecord(PConsole& actionLog, PConsole* engineLog, std::initializer_list<std::string_view> fields) {
    return WriteFields(actionLog, engineLog, fields.begin(), fields.size());
}

// The payload is split at its tabs first, so they stay separators instead of being blanked. An
// empty payload still adds one empty field.
bool WritePayloadRecord(PConsole& actionLog, PConsole* engineLog, std::string_view keyword, std::string_view payload) {
    std::vector<std::string_view> fields{keyword};
    for (size_t start = 0;;) {
        const size_t tab = payload.find(kFieldSeparator, start);
        fields.push_back(payload.substr(start, tab - start));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    return WriteFields(actionLog, engineLog, fields.data(), fields.size());
}

bool BreaksLogRecord(std::string_view field) { return field.find_first_of("\t\r\n") != std::string_view::npos; }

// Only the keyword's length is compared, so a longer word that begins with it matches too. A null
// line matches nothing.
bool HasLogKeyword(const char* line, const char* keyword) {
    return line && std::strncmp(line, keyword, std::strlen(keyword)) == 0;
}

LogRecordKind MatchLogRecord(const char* line) {
    static const struct {
        const char* keyword;
        LogRecordKind kind;
    } kKeywords[] = {{"DIR", LogRecordKind::Dir},           {"FILE", LogRecordKind::File},
                     {"ENV", LogRecordKind::Env},           {"INI", LogRecordKind::Ini},
                     {"SHORTCUT", LogRecordKind::Shortcut}, {"FIREWALL", LogRecordKind::Firewall},
                     {"REGKEY", LogRecordKind::RegKey},     {"REGVAL", LogRecordKind::RegVal}};
    for (const auto& entry : kKeywords)
        if (HasLogKeyword(line, entry.keyword)) return entry.kind;
    return LogRecordKind::None;
}

char* CutTabField(char*& cursor) {
    char* field = cursor;
    char* tab = std::strchr(cursor, kFieldSeparator);
    if (!tab) {
        cursor += std::strlen(cursor);
        return field;
    }
    // The cursor moves on before the tab is overwritten, because the skip needs that tab.
    SkipTabField(cursor);
    *tab = '\0';
    return field;
}

// Empty fields count, and fields past the third are counted but not stored, so exactly three are
// needed. On failure the output may already hold some of them.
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

// A count that does not parse is 0. The directory points into the line and lives no longer than
// it.
int ParseDirRecord(const char* line, const char*& directory) {
    const char* cursor = line;
    SkipTabField(cursor);
    int count = 0;
    if (std::sscanf(cursor, "%d", &count) != 1) count = 0;
    SkipTabField(cursor);
    directory = cursor;
    return count;
}

void ParseFileRecord(const char* line, std::string& kind, const char*& path) {
    const char* cursor = line;
    SkipTabField(cursor);
    const char* tab = std::strchr(cursor, kFieldSeparator);
    kind.assign(cursor, tab ? static_cast<size_t>(tab - cursor) : std::strlen(cursor));
    SkipTabField(cursor);
    path = cursor;
}

// Leaves the file just after the variable lines announced by NUMVARS, or at its start when no line
// gives a count.
void SkipLogVariableBlock(FILE* file) {
    std::rewind(file);
    std::string line;
    int count = 0;
    while (Installer::ReadLogLine(file, line)) {
        if (HasLogKeyword(line.c_str(), "NUMVARS") && std::sscanf(line.c_str(), "NUMVARS\t%i", &count) == 1) {
            for (int skipped = 0; skipped < count; ++skipped)
                if (!Installer::ReadLogLine(file, line)) break;
            return;
        }
    }
    std::rewind(file);
}
