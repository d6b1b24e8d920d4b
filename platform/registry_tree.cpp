/*
 * Turns trees of registry keys into the registry editor's text form and back, and walks, copies
 * and extends such trees. Writing runs from formatTree through one formatKey call per key down to
 * valueLine, which chooses a notation from a value's type and bytes. Reading runs through
 * parseTree, which joins continued lines, lets keyOfHeader create the key of a bracketed line and
 * passes value lines to parseValueLine. Header paths and value names both go through
 * checkValueName, so a parsed tree holds no name that would break a line of text. No state
 * outlives a call and nothing is locked, so threads that share a tree must take turns themselves.
 */
#include "platform/registry_tree.h"

#include <cstdio>

#include "platform/errors.h"
#include "platform/utf16.h"

namespace plat::registry {

namespace {

// Written by formatHeader and compared whole by parseTree, so changing it makes texts written
// earlier unreadable.
constexpr char kHeader[] = "Windows Registry Editor Version 5.00";
// The registry editor breaks hexadecimal data after the byte that reaches
// this column, so that no line is longer than 80 characters.
constexpr size_t kWrapColumn = 76;

// Folds ASCII only and ignores the locale, so the bytes of a multi-byte UTF-8 character stay
// intact; names that differ only in the case of such a character are different names.
char upperCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool sameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (upperCase(a[i]) != upperCase(b[i])) return false;
    }
    return true;
}

// The registry's limits, in UTF-16 units.
constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxValueName = 16383;

// The UTF-16 units of valid UTF-8: one for each lead byte, two for a
// four-byte sequence.
size_t utf16Length(const std::string& text) {
    size_t units = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80) ++units;
        // Four bytes encode a code point above U+FFFF, which UTF-16 stores as a surrogate pair: F0
        // 9F 98 80 counts one for its lead byte above and one here.
        if (byte >= 0xF0) ++units;
    }
    return units;
}

bool hasControlCharacter(const std::string& name) {
    for (const char c : name) {
        // The cast matters where char is signed: without it the bytes from 0x80 up would be
        // negative, hence below 0x20, and names with non-ASCII letters would be refused.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
    }
    return false;
}

std::string escaped(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        // Exactly the two characters that LineReader::quoted accepts after a backslash. A line
        // break would pass through unescaped and split the line, so it has to be ruled out before
        // this call.
        if (c == '\\' || c == '"') quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

// The text of a REG_SZ that a quoted string carries exactly: UTF-16 ending
// in its only NUL, without control characters. False for any other data.
bool quotableText(const Value& value, std::string& text) {
    const std::vector<unsigned char>& data = value.data;
    if (value.type != 1 || data.size() < 2 || data.size() % 2 != 0) return false;
    std::u16string wide;
    // Stops before the last unit, which is checked after the loop. A NUL found here is below 0x20
    // and fails, which makes the final one the only one: 41 00 00 00 gives "A", while 41 00 00 00
    // 00 00 is turned down.
    for (size_t i = 0; i + 2 < data.size(); i += 2) {
        const char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (unit < 0x20 || unit == 0x7F) return false;
        wide += unit;
    }
    if (data[data.size() - 2] != 0 || data[data.size() - 1] != 0) return false;
    return utf16ToUtf8(wide, text);
}

// The line comes in with the name and type prefix already on it, so these count towards the wrap
// column. Empty data returns just the prefix, which hexBytes reads back as no bytes.
std::string hexData(std::string line, const std::vector<unsigned char>& data) {
    std::string text;
    char digits[4];
    for (size_t i = 0; i < data.size(); ++i) {
        const bool last = i + 1 == data.size();
        std::snprintf(digits, sizeof digits, last ? "%02x" : "%02x,", data[i]);
        line += digits;
        // The last byte never causes a break, since the backslash would then continue into a line
        // without data.
        if (!last && line.size() >= kWrapColumn) {
            text += line + "\\\n";
            line = "  ";
        }
    }
    return text + line;
}

std::string valueLine(const std::string& name, const Value& value) {
    // The value with the empty name is written as @ because parseValueLine refuses a quoted empty
    // name.
    const std::string prefix = (name.empty() ? std::string("@") : escaped(name)) + "=";
    std::string text;
    if (quotableText(value, text)) return prefix + escaped(text);
    // The bytes are little-endian: 01 02 00 00 becomes dword:00000201. A value of type 4 with
    // another size falls through to hex(4), which keeps its bytes as they are.
    if (value.type == 4 && value.data.size() == 4) {
        char number[16];
        const uint32_t dword =
            value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) | (static_cast<uint32_t>(value.data[3]) << 24);
        std::snprintf(number, sizeof number, "%08x", dword);
        return prefix + "dword:" + number;
    }
    // Only type 3 has the short prefix. A REG_SZ that quotableText turned down ends up below as
    // hex(1), so its exact bytes survive.
    if (value.type == 3) return hexData(prefix + "hex:", value.data);
    char type[24];
    std::snprintf(type, sizeof type, "hex(%x):", value.type);
    return hexData(prefix + type, value.data);
}

void appendTree(std::string& text, const std::string& fullName, const Node& node) {
    // Holds pointers, as formatKey expects, so no data is copied; they stay valid because the node
    // is not changed during the call.
    std::map<std::string, const Value*, FoldedLess> values;
    for (const auto& [name, value] : node.values) values.emplace(name, &value);
    text += formatKey(fullName, values);
    for (const auto& [name, subkey] : node.subkeys) appendTree(text, fullName + "\\" + name, *subkey);
}

// --- reading ---------------------------------------------------------------

// A cursor over one value line; every read checks what is left.
class LineReader {
public:
    explicit LineReader(const std::string& line) : line_(line) {}

    bool atEnd() const { return at_ >= line_.size(); }
    // Moves on only when the character matches, so a caller can test for an optional one and carry
    // on from the same place.
    bool take(char c) {
        if (atEnd() || line_[at_] != c) return false;
        ++at_;
        return true;
    }
    bool takeWord(const char* word) {
        const std::string text = word;
        // The position can reach the line's size but not pass it, so compare() does not throw; at
        // the end it compares an empty rest, which does not match.
        if (line_.compare(at_, text.size(), text) != 0) return false;
        at_ += text.size();
        return true;
    }
    void skipBlanks() {
        while (!atEnd() && (line_[at_] == ' ' || line_[at_] == '\t')) ++at_;
    }

    // A quoted string with the escapes \\ and \" after its opening quote.
    bool quoted(std::string& text) {
        // Appends to text without clearing it. On success the position is just after the closing
        // quote, and the caller decides what may follow; an unknown escape or a missing closing
        // quote fails.
        if (!take('"')) return false;
        while (!atEnd()) {
            const char c = line_[at_++];
            if (c == '"') return true;
            if (c == '\\') {
                if (atEnd() || (line_[at_] != '\\' && line_[at_] != '"')) return false;
                text += line_[at_++];
            } else {
                text += c;
            }
        }
        return false;
    }

    // Up to maxDigits hexadecimal digits, at least one.
    bool hexNumber(uint32_t& number, size_t maxDigits) {
        // With at most 8 digits the number fits in 32 bits. Further digits stay unread for the
        // caller to refuse: dword:123456789 leaves the 9, and the atEnd check in parseValueLine
        // fails.
        size_t count = 0;
        number = 0;
        while (!atEnd() && count < maxDigits) {
            const int digit = hexDigit(line_[at_]);
            if (digit < 0) break;
            number = number * 16 + static_cast<uint32_t>(digit);
            ++at_;
            ++count;
        }
        return count > 0;
    }

    // Comma-separated two-digit bytes up to the end of the line.
    bool hexBytes(std::vector<unsigned char>& bytes) {
        skipBlanks();
        if (atEnd()) return true;
        for (;;) {
            skipBlanks();
            const size_t start = at_;
            uint32_t byte = 0;
            // hexNumber is content with one digit, so the distance moved is checked as well: "0a"
            // passes, "a" does not. A comma at the end of the list also fails here, as no digit
            // follows it.
            if (!hexNumber(byte, 2) || at_ - start != 2) return false;
            bytes.push_back(static_cast<unsigned char>(byte));
            skipBlanks();
            if (atEnd()) return true;
            if (!take(',')) return false;
        }
    }

private:
    static int hexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // A reference, so the line must outlive the reader.
    const std::string& line_;
    size_t at_ = 0;
};

// Name and value must come in empty, because the readers append to them. They may be partly filled
// when this returns false.
bool parseValueLine(const std::string& line, std::string& name, Value& value) {
    LineReader reader(line);
    if (!reader.take('@') && (!reader.quoted(name) || name.empty())) return false;
    if (checkValueName(name) != kErrorSuccess || !reader.take('=')) return false;
    std::string text;
    if (reader.quoted(text)) {
        std::u16string wide;
        if (!reader.atEnd() || !utf8ToUtf16(text, wide)) return false;
        value.type = 1;
        // The reverse of quotableText: each unit goes low byte first, then the terminating NUL, so
        // "A" is stored as 41 00 00 00.
        for (const char16_t unit : wide) {
            value.data.push_back(static_cast<unsigned char>(unit & 0xFF));
            value.data.push_back(static_cast<unsigned char>(unit >> 8));
        }
        value.data.insert(value.data.end(), {0, 0});
        return true;
    }
    if (reader.takeWord("dword:")) {
        uint32_t dword = 0;
        // Fewer than eight digits are accepted, so dword:1f is 31, but anything after the digits
        // is refused, even a blank.
        if (!reader.hexNumber(dword, 8) || !reader.atEnd()) return false;
        value.type = 4;
        value.data = {static_cast<unsigned char>(dword), static_cast<unsigned char>(dword >> 8),
                      static_cast<unsigned char>(dword >> 16), static_cast<unsigned char>(dword >> 24)};
        return true;
    }
    if (!reader.takeWord("hex")) return false;
    // Stays 3 for a plain "hex:"; a number in parentheses replaces it, so hex(7): gives type 7.
    value.type = 3;
    if (reader.take('(') && (!reader.hexNumber(value.type, 8) || !reader.take(')'))) return false;
    return reader.take(':') && reader.hexBytes(value.data);
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        // A last line without a line end still counts, and a final line end adds no empty line
        // after it.
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// The key that a "[...]" line names, created in root.
Node* keyOfHeader(const std::string& line, const std::string& rootName, Node& root) {
    if (line.size() < 2 || line.back() != ']') return nullptr;
    const std::string name = line.substr(1, line.size() - 2);
    const size_t separator = name.find('\\');
    if (!sameName(name.substr(0, separator), rootName)) return nullptr;
    Levels levels;
    if (separator != std::string::npos) {
        const std::string path = name.substr(separator + 1);
        // splitPath takes an empty path for the root itself, so a header with nothing after the
        // root's backslash has to be refused here.
        if (path.empty() || splitPath(path, levels) != kErrorSuccess) return nullptr;
    }
    bool created = false;
    // A header that appears twice leads to the same node, so the values of both sections end up in
    // one key.
    return &createNode(root, levels, created);
}

}  // namespace

// Folding to upper case also fixes the order around punctuation: "aB" comes before "a_", as 'B' is
// 0x42 and '_' is 0x5F. When one name begins with the other, the shorter comes first. Both maps of
// a node, and so the order of the written text, depend on this.
bool FoldedLess::operator()(const std::string& a, const std::string& b) const {
    const size_t common = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < common; ++i) {
        const auto left = static_cast<unsigned char>(upperCase(a[i]));
        const auto right = static_cast<unsigned char>(upperCase(b[i]));
        if (left != right) return left < right;
    }
    return a.size() < b.size();
}

int checkValueName(const std::string& name) {
    // The validity check has to come before utf16Length, which counts correctly only for valid
    // UTF-8. An empty name passes, as the default value has one.
    if (hasControlCharacter(name) || !isValidUtf8(name) || utf16Length(name) > kMaxValueName) {
        return kErrorInvalidParameter;
    }
    return kErrorSuccess;
}

int splitPath(const std::string& path, Levels& levels) {
    std::string rest = path;
    // Drops a single backslash, so a second one at the end leaves an empty level and gives
    // kErrorBadPathname. An empty path or a lone backslash yields no levels, which findNode and
    // createNode take as the node itself.
    if (!rest.empty() && rest.back() == '\\') rest.pop_back();
    Levels split;
    if (!rest.empty()) {
        size_t start = 0;
        for (;;) {
            const size_t end = rest.find('\\', start);
            split.push_back(rest.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    for (const std::string& level : split) {
        if (level.empty()) return kErrorBadPathname;
        if (checkValueName(level) != kErrorSuccess || utf16Length(level) > kMaxKeyName) return kErrorInvalidParameter;
    }
    // Assigned only after every level has passed, so the caller's levels are unchanged on an
    // error.
    levels = std::move(split);
    return kErrorSuccess;
}

std::string joinPath(const Levels& levels) {
    std::string path;
    for (const std::string& level : levels) {
        if (!path.empty()) path += '\\';
        path += level;
    }
    return path;
}

Node* findNode(Node& node, const Levels& levels) {
    // Casting const away is sound because the node came in as non-const and its subkeys are held
    // as non-const nodes.
    return const_cast<Node*>(findNode(static_cast<const Node&>(node), levels));
}

const Node* findNode(const Node& node, const Levels& levels) {
    const Node* current = &node;
    for (const std::string& level : levels) {
        const auto found = current->subkeys.find(level);
        if (found == current->subkeys.end()) return nullptr;
        current = found->second.get();
    }
    return current;
}

Node copyTree(const Node& node) {
    Node copy;
    copy.values = node.values;
    for (const auto& [name, subkey] : node.subkeys)
        copy.subkeys.emplace(name, std::make_unique<Node>(copyTree(*subkey)));
    return copy;
}

Node& createNode(Node& node, const Levels& levels, bool& created) {
    Node* current = &node;
    created = false;
    for (const std::string& level : levels) {
        auto found = current->subkeys.find(level);
        // Overwritten at each level, so the last one decides; below a newly made key the remaining
        // levels are missing too. An existing key keeps the spelling it was first given.
        created = found == current->subkeys.end();
        if (created) found = current->subkeys.emplace(level, std::make_unique<Node>()).first;
        current = found->second.get();
    }
    return *current;
}

std::string formatHeader() { return std::string(kHeader) + "\n\n"; }

std::string formatKey(const std::string& fullName, const std::map<std::string, const Value*, FoldedLess>& values) {
    std::string text = "[" + fullName + "]\n";
    // The map's order puts the empty name first, so the default value's @ line leads the key.
    for (const auto& [name, value] : values) text += valueLine(name, *value) + "\n";
    return text + "\n";
}

std::string formatTree(const std::string& rootName, const Node& root) {
    std::string text = formatHeader();
    appendTree(text, rootName, root);
    return text;
}

int parseTree(const std::string& text, const std::string& rootName, Node& root) {
    std::vector<std::string> lines = splitLines(text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? text.substr(3) : text);
    // Filled apart from root and moved there only at the end, so text that fails halfway leaves
    // the caller's tree untouched.
    Node tree;
    Node* current = nullptr;
    bool headerSeen = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string line = lines[i];
        if (line.empty() || line[0] == ';') continue;
        if (!headerSeen) {
            if (line != kHeader) return kErrorBadDatabase;
            headerSeen = true;
            continue;
        }
        if (line[0] == '[') {
            current = keyOfHeader(line, rootName, tree);
            if (current == nullptr) return kErrorBadDatabase;
            continue;
        }
        // Joins `"a"=hex:01,\` and an indented `02` into `"a"=hex:01,02`. A complete quoted string
        // ends in a quote, so a backslash inside it is not taken for a continuation. On the last
        // line the backslash stays and the value parser sees it.
        while (!line.empty() && line.back() == '\\' && i + 1 < lines.size()) {
            line.pop_back();
            const std::string& next = lines[++i];
            const size_t start = next.find_first_not_of(" \t");
            if (start != std::string::npos) line += next.substr(start);
        }
        std::string name;
        Value value;
        // A value line before the first key header has no key to go to and makes the whole text
        // invalid.
        if (current == nullptr || !parseValueLine(line, name, value)) return kErrorBadDatabase;
        // When a key repeats a name, the later value wins, while the name keeps its first
        // spelling.
        current->values[name] = std::move(value);
    }
    // Reached with the flag unset for text that is empty or holds only blank and comment lines.
    if (!headerSeen) return kErrorBadDatabase;
    root = std::move(tree);
    return kErrorSuccess;
}

}  // namespace plat::registry
