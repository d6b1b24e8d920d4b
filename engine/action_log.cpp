#include "engine/action_log.h"

#include <cstring>
#include <utility>
#include <vector>

#include "engine/installer.h"
#include "engine/text_operations.h"
#include "utility/paths.h"

namespace {

constexpr char kFieldSeparator = '\t';

bool BreaksLine(char c) { return c == '\t' || c == '\r' || c == '\n'; }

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

bool WriteLogFields(PConsole& actionLog, PConsole* engineLog, std::string_view keyword,
                    const std::vector<std::string>& fields) {
    std::vector<std::string_view> all{keyword};
    all.insert(all.end(), fields.begin(), fields.end());
    return WriteFields(actionLog, engineLog, all.data(), all.size());
}

bool BreaksLogRecord(std::string_view field) { return field.find_first_of("\t\r\n") != std::string_view::npos; }

std::string EncodeLogField(std::string_view bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string field;
    field.reserve(bytes.size());
    for (const char c : bytes) {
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

std::vector<std::string_view> SplitLogFields(std::string_view line) {
    std::vector<std::string_view> fields;
    for (size_t start = 0;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string_view::npos) return fields;
        start = tab + 1;
    }
}

bool HasLogKeyword(const char* line, const char* keyword) {
    return line && std::strncmp(line, keyword, std::strlen(keyword)) == 0;
}

LogRecordKind MatchLogRecord(const char* line) {
    for (const LogRecordKeyword& entry : kLogRecordKeywords)
        if (HasLogKeyword(line, entry.keyword.data())) return entry.kind;
    return LogRecordKind::None;
}

char* CutTabField(char*& cursor) {
    char* field = cursor;
    char* tab = std::strchr(cursor, kFieldSeparator);
    if (!tab) {
        cursor += std::strlen(cursor);
        return field;
    }
    SkipTabField(cursor);
    *tab = '\0';
    return field;
}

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

bool IsAcceptableRecordPath(const char* path) {
    if (!path || !KUtils::isAbsolutePath(path)) return false;
    for (const char* segment = path; *segment;) {
        const size_t length = std::strcspn(segment, "\\/");
        if (length == 2 && segment[0] == '.' && segment[1] == '.') return false;
        segment += length;
        if (*segment) ++segment;
    }
    return true;
}
