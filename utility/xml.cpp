#include "utility/xml.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utility/file_stream.h"
#include "utility/files.h"
#include "utility/stream.h"
#include "utility/text.h"

namespace {

struct Entity {
    char character;
    const char* text;
    int length;
};

constexpr Entity kEntities[] = {
    {'&', "&amp;", 5}, {'<', "&lt;", 4}, {'\'', "&apos;", 6}, {'"', "&quot;", 6}, {'>', "&gt;", 4},
};

// An attribute table's first block holds a name and a short value; each
// later one doubles, up to the last size.
constexpr int kFirstPoolBlockSize = 32;
constexpr int kPoolBlockSize = 256;
constexpr int kFormatBufferSize = 4096;

const Entity* entityFor(char c) {
    for (const Entity& entity : kEntities) {
        if (entity.character == c) return &entity;
    }
    return nullptr;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char foldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return a == b;
    while (*a != '\0' && foldCase(*a) == foldCase(*b)) {
        ++a;
        ++b;
    }
    return foldCase(*a) == foldCase(*b);
}

std::unique_ptr<char[]> heapCopy(const char* text, int n) {
    if (text == nullptr) return nullptr;
    std::unique_ptr<char[]> copy(new char[static_cast<size_t>(n) + 1]);
    std::memcpy(copy.get(), text, static_cast<size_t>(n));
    copy[static_cast<size_t>(n)] = '\0';
    return copy;
}

std::unique_ptr<char[]> heapCopy(const char* text) {
    return heapCopy(text, text == nullptr ? 0 : static_cast<int>(std::strlen(text)));
}

std::string escaped(const char* text) {
    std::string out;
    if (text == nullptr) return out;
    for (; *text != '\0'; ++text) {
        if (const Entity* entity = entityFor(*text)) {
            out.append(entity->text, static_cast<size_t>(entity->length));
        } else {
            out += *text;
        }
    }
    return out;
}

// The unescaped form of a span of text.
std::string unescaped(const char* text, int length) {
    std::string out(static_cast<size_t>(length) + 1, '\0');
    out.resize(static_cast<size_t>(KUtils::xmlUnescape(out.data(), length + 1, text, length)));
    return out;
}

bool nameEquals(const char* name, const char* segment, int length) {
    if (name == nullptr) return length == 0;
    return std::strncmp(name, segment, static_cast<size_t>(length)) == 0 && name[length] == '\0';
}

// The next '/'-separated segment starting at text.
int segmentLength(const char* text) {
    const char* slash = std::strchr(text, '/');
    return slash == nullptr ? static_cast<int>(std::strlen(text)) : static_cast<int>(slash - text);
}

// Where a comment whose text starts at text ends: after the first "-->" whose
// dashes follow no third one. Null when the text ends first.
const char* afterComment(const char* text, const char* end) {
    int dashes = 0;
    for (const char* c = text; c < end; ++c) {
        if (dashes < 2 && *c == '-') {
            ++dashes;
        } else if (dashes == 2 && *c == '>') {
            return c + 1;
        } else {
            dashes = 0;
        }
    }
    return nullptr;
}

int writeText(FILE* file, PStream* stream, const char* text) { return PXML::writeFormatted(file, stream, "%s", text); }

}  // namespace

namespace KUtils {

int xmlUnescape(char* out, int outSize, const char* in, int inLength) {
    if (out == nullptr || outSize <= 0) return 0;
    int length = 0;
    int i = 0;
    while (i < inLength && length < outSize - 1) {
        char c = in[i];
        int taken = 1;
        if (c == '&') {
            for (const Entity& entity : kEntities) {
                if (inLength - i >= entity.length &&
                    std::strncmp(in + i, entity.text, static_cast<size_t>(entity.length)) == 0) {
                    c = entity.character;
                    taken = entity.length;
                    break;
                }
            }
        }
        out[length++] = c;
        i += taken;
    }
    out[length] = '\0';
    return length;
}

int xmlEscape(char* out, int outSize, const char* in, int count) {
    if (out == nullptr || outSize <= 0) return 0;
    int length = 0;
    for (int i = 0; i < count; ++i) {
        const Entity* entity = entityFor(in[i]);
        const char* piece = entity != nullptr ? entity->text : in + i;
        const int pieceLength = entity != nullptr ? entity->length : 1;
        if (length + pieceLength > outSize - 1) break;
        std::memcpy(out + length, piece, static_cast<size_t>(pieceLength));
        length += pieceLength;
    }
    out[length] = '\0';
    return length;
}

}  // namespace KUtils

// --- string pool and attributes ----------------------------------------------

char* PXMLStringPool::allocate(int need) {
    if (need <= capacity_ - used_) {
        char* place = blocks_[blocks_.getCount() - 1].get() + used_;
        used_ += need;
        return place;
    }
    if (need > kPoolBlockSize) {
        // A block of its own, kept before the one being filled.
        std::unique_ptr<char[]> own(new char[static_cast<size_t>(need)]);
        char* place = own.get();
        *blocks_.appendSlot() = std::move(own);
        const int last = blocks_.getCount() - 1;
        if (capacity_ > 0) std::swap(blocks_[last - 1], blocks_[last]);
        return place;
    }
    const int size = std::min(kPoolBlockSize, std::max({need, kFirstPoolBlockSize, 2 * capacity_}));
    blocks_.appendSlot()->reset(new char[static_cast<size_t>(size)]);
    capacity_ = size;
    used_ = need;
    return blocks_[blocks_.getCount() - 1].get();
}

void PXMLStringPool::reserve(int bytes) {
    if (bytes <= capacity_ - used_) return;
    blocks_.appendSlot()->reset(new char[static_cast<size_t>(bytes)]);
    capacity_ = bytes;
    used_ = 0;
}

char* PXMLStringPool::store(const char* text, int n) {
    if (text == nullptr) return nullptr;
    char* place = allocate(n + 1);
    std::memcpy(place, text, static_cast<size_t>(n));
    place[n] = '\0';
    return place;
}

char* PXMLStringPool::store(const char* text) {
    return store(text, text == nullptr ? 0 : static_cast<int>(std::strlen(text)));
}

PXMLAttributes::PXMLAttributes(const PXMLAttributes& other) {
    for (const PXMLAttribute& row : other.rows_) add(row.name, row.value);
}

void PXMLAttributes::reserve(int rows, int textBytes) {
    if (rows <= 0) return;
    const int count = rows_.getCount();
    if (count + rows > rows_.getCapacity()) {
        rows_.resize(count + rows, true);
        rows_.resize(count);
    }
    pool_.reserve(textBytes);
}

void PXMLAttributes::add(const char* name, const char* value) {
    PXMLAttribute* row = rows_.appendSlot();
    row->name = pool_.store(name);
    row->value = pool_.store(value);
    row->pool = &pool_;
}

void PXMLAttributes::add(const char* name, int nameLength, const char* value, int valueLength) {
    PXMLAttribute* row = rows_.appendSlot();
    row->name = pool_.store(name, nameLength);
    row->value = pool_.store(value, valueLength);
    row->pool = &pool_;
}

int PXMLAttributes::findRow(const char* name) const {
    for (int i = rows_.getCount() - 1; i >= 0; --i) {
        if (rows_[i].name != nullptr && equalsIgnoringCase(rows_[i].name, name)) return i;
    }
    return -1;
}

const char* PXMLAttributes::find(const char* name) const {
    if (name == nullptr) return nullptr;
    const int row = findRow(name);
    return row < 0 ? nullptr : rows_[row].value;
}

void PXMLAttributes::set(const char* name, const char* value) {
    const int row = findRow(name);
    if (row < 0) {
        add(name, value);
        return;
    }
    rows_[row].value = pool_.store(value);
}

// --- nodes and scratch text --------------------------------------------------

PXMLNode::PXMLNode(const PXMLNode& other)
    : attributes_(other.attributes_ ? std::make_unique<PXMLAttributes>(*other.attributes_) : nullptr),
      text_(heapCopy(other.text_.get())),
      name_(heapCopy(other.name_.get())),
      index_(other.index_),
      parent_(other.parent_),
      textLength_(other.textLength_) {}

PXMLNode& PXMLNode::operator=(const PXMLNode& other) {
    if (this != &other) *this = PXMLNode(other);
    return *this;
}

void PXMLNode::setName(const char* text) { name_ = heapCopy(text); }

void PXMLNode::setText(const char* text) { text_ = heapCopy(text); }

void PXMLNode::setAttributes(const PXMLAttributes& table) { attributes_ = std::make_unique<PXMLAttributes>(table); }

int PDynBuf::append(const char* data, int n) {
    if (capacity_ < length_ + n) {
        const int capacity = capacity_ + n + 2048;
        std::unique_ptr<char[]> grown(new char[static_cast<size_t>(capacity)]);
        if (length_ > 0) std::memcpy(grown.get(), data_.get(), static_cast<size_t>(length_));
        data_ = std::move(grown);
        capacity_ = capacity;
    }
    if (n > 0) std::memcpy(data_.get() + length_, data, static_cast<size_t>(n));
    length_ += n;
    return length_;
}

// --- parsing -----------------------------------------------------------------

void PXML::trimSpan(const char* text, int length, int& first, int& last) {
    first = 0;
    while (first < length && isBlank(text[first])) ++first;
    last = length - 1;
    while (last >= first && isBlank(text[last])) --last;
    if (first > last) {
        first = 0;
        last = -1;
    }
}

int PXML::parseTag(const char* content, int length, PXMLNode& node, PXMLAttributes& table) {
    auto endsName = [](char c) { return isBlank(c) || c == '/'; };
    int i = 0;
    while (i < length && !endsName(content[i])) ++i;
    node.name_ = heapCopy(i > 0 ? content : "", i);
    // The rows are gathered first, so that the table takes room for all of
    // them, and for their texts, at once.
    struct Row {
        std::string_view name;
        std::string value;
    };
    std::vector<Row> rows;
    const auto addRows = [&](int result) {
        size_t textBytes = 0;
        for (const Row& row : rows) textBytes += row.name.size() + row.value.size() + 2;
        if (textBytes <= INT_MAX) table.reserve(static_cast<int>(rows.size()), static_cast<int>(textBytes));
        for (const Row& row : rows) {
            table.add(row.name.data(), static_cast<int>(row.name.size()), row.value.c_str(),
                      static_cast<int>(row.value.size()));
        }
        return result;
    };
    for (;;) {
        while (i < length && (isBlank(content[i]) || content[i] == '/')) ++i;
        if (i >= length) return addRows(0);
        const int nameStart = i;
        while (i < length && !isBlank(content[i]) && content[i] != '=') ++i;
        if (i >= length) return addRows(-1);
        const int nameLength = i - nameStart;
        while (i < length && content[i] != '"' && content[i] != '\'') ++i;
        if (i >= length) return addRows(-1);
        const char quote = content[i++];
        const int valueStart = i;
        while (i < length && content[i] != quote) ++i;
        if (i >= length) return addRows(-1);
        rows.push_back({std::string_view(content + nameStart, static_cast<size_t>(nameLength)),
                        unescaped(content + valueStart, i - valueStart)});
        ++i;
    }
}

namespace {

// The scratch text without its outer blanks, tabs, CR and LF.
std::string_view trimmed(const PDynBuf& text) {
    if (text.getLength() == 0) return {};
    int first = 0;
    int last = -1;
    PXML::trimSpan(text.getData(), text.getLength(), first, last);
    return std::string_view(text.getData() + first, static_cast<size_t>(last - first + 1));
}

// About as many as the elements text opens, its tags found as the parser
// finds them: from a '<' to the next '>'.
size_t elementsIn(const char* text, const char* end) {
    size_t count = 0;
    for (const char* at = text; (at = static_cast<const char*>(std::memchr(at, '<', static_cast<size_t>(end - at))));) {
        const char* close = static_cast<const char*>(std::memchr(at + 1, '>', static_cast<size_t>(end - at - 1)));
        if (close == nullptr) break;
        if (at[1] != '/' && at[1] != '!' && at[1] != '?') ++count;
        at = close + 1;
    }
    return count;
}

}  // namespace

int PXML::parse(const char* text) {
    if (text == nullptr) return 0;
    const char* const end = text + std::strlen(text);
    // A description of many files would otherwise move its nodes at each
    // doubling.
    const size_t elements = elementsIn(text, end);
    if (elements <= static_cast<size_t>(INT_MAX - nodes_.getCount()))
        nodes_.reserve(nodes_.getCount() + static_cast<int>(elements));
    PDynBuf characterData;
    PDynBuf tagContent;
    const char* pos = text;
    int current = -1;
    int last = -1;
    for (;;) {
        characterData.clear();
        tagContent.clear();
        const char* textStart = pos;
        pos = static_cast<const char*>(std::memchr(pos, '<', static_cast<size_t>(end - pos)));
        if (pos == nullptr) return 0;

        if (std::strncmp(pos, "<!--", 4) == 0) {
            pos = afterComment(pos + 4, end);
            if (pos == nullptr) return 0;
            continue;
        }
        if (std::strncmp(pos, "<?", 2) == 0) {
            const char* close = std::strstr(pos + 2, "?>");
            if (close == nullptr) return 0;
            pos = close + 2;
            continue;
        }
        const char* close = static_cast<const char*>(std::memchr(pos + 1, '>', static_cast<size_t>(end - pos - 1)));
        if (close == nullptr) return 0;
        characterData.append(textStart, static_cast<int>(pos - textStart));
        tagContent.append(pos + 1, static_cast<int>(close - pos - 1));
        const bool closing = pos[1] == '/';
        const bool selfClosing = close[-1] == '/' && close - 1 > pos;
        pos = close + 1;

        if (!closing) {
            const std::string_view content = trimmed(tagContent);
            PXMLNode node;
            node.attributes_ = std::make_unique<PXMLAttributes>();
            parseTag(content.data(), static_cast<int>(content.size()), node, *node.attributes_);
            node.parent_ = current;
            node.index_ = nodes_.getCount();
            *nodes_.appendSlot() = std::move(node);
            current = last = nodes_.getCount() - 1;
        }
        if (!closing && !selfClosing) continue;
        // A closing tag with nothing open would climb above the top level.
        if (current < 0) return 0;
        PXMLNode& lastNode = nodes_[last];
        if (selfClosing) {
            lastNode.text_ = heapCopy("");
            lastNode.textLength_ = 0;
        } else if (!lastNode.text_) {
            const std::string_view data = trimmed(characterData);
            const std::string value = unescaped(data.data(), static_cast<int>(data.size()));
            lastNode.text_ = heapCopy(value.c_str(), static_cast<int>(value.size()));
            lastNode.textLength_ = static_cast<int>(value.size());
        }
        current = nodes_[current].parent_;
        if (current < 0) return 0;
    }
}

int PXML::load(const char* path) {
    PFileStream stream;
    if (const int error =
            stream.openFile(path, KUtils::kGenericRead, KUtils::kFileShareRead, PFileStream::kModeOpenExisting)) {
        return error;
    }
    return loadStream(&stream);
}

int PXML::loadStream(PStream* stream) {
    if (stream == nullptr) return 1;
    if (stream->getOpenCount() == 0 && stream->open() != 0) return 1;
    auto readAndParse = [&]() -> int {
        const int64_t size = stream->getSize();
        if (size < 0 || size > INT_MAX - 2) return -1;
        std::unique_ptr<char[]> buffer(new (std::nothrow) char[static_cast<size_t>(size) + 2]);
        if (!buffer) return -1;
        int got = 0;
        if (const int error = stream->read(buffer.get(), static_cast<int>(size), &got)) return error;
        if (got < size) return -3;
        buffer[static_cast<size_t>(size)] = '\0';
        parse(buffer.get());
        return 0;
    };
    const int result = readAndParse();
    (void)stream->close();
    return result;
}

// --- writing -----------------------------------------------------------------

// The children of every node, in index order, as linked lists.
struct PXML::ChildTable {
    explicit ChildTable(const PArray<PXMLNode>& nodes)
        : first(static_cast<size_t>(nodes.getCount()), -1), next(static_cast<size_t>(nodes.getCount()), -1) {
        std::vector<int> lastChild(static_cast<size_t>(nodes.getCount()), -1);
        for (int i = 0; i < nodes.getCount(); ++i) {
            const int parent = nodes[i].getParent();
            if (parent < 0 || parent >= nodes.getCount()) continue;
            int& tail = lastChild[static_cast<size_t>(parent)];
            (tail < 0 ? first[static_cast<size_t>(parent)] : next[static_cast<size_t>(tail)]) = i;
            tail = i;
        }
    }
    int firstChild(int node) const { return first[static_cast<size_t>(node)]; }
    int nextSibling(int node) const { return next[static_cast<size_t>(node)]; }

    std::vector<int> first;
    std::vector<int> next;
};

int PXML::writeFormatted(FILE* file, PStream* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = 1;
    if (file != nullptr) {
        result = std::vfprintf(file, format, args) < 0 ? 1 : 0;
    } else if (stream != nullptr) {
        va_list again;
        va_copy(again, args);
        char small[kFormatBufferSize];
        const int length = std::vsnprintf(small, sizeof small, format, args);
        if (length < 0) {
            result = 1;
        } else if (length < kFormatBufferSize) {
            int written = 0;
            result = stream->write(small, length, &written);
            if (result == 0 && written < length) result = -1;
        } else {
            std::vector<char> large(static_cast<size_t>(length) + 1);
            std::vsnprintf(large.data(), large.size(), format, again);
            int written = 0;
            result = stream->write(large.data(), length, &written);
            if (result == 0 && written < length) result = -1;
        }
        va_end(again);
    }
    va_end(args);
    return result;
}

int PXML::writeIndent(FILE* file, PStream* stream, int count) {
    return writeFormatted(file, stream, "%*s", count < 0 ? 0 : count, "");
}

int PXML::writeTree(int root, FILE* file, PStream* stream, int depth, const ChildTable& children) {
    auto writeStartTag = [&](int node, int indent) {
        const PXMLNode& record = nodes_[node];
        const char* name = record.getName() != nullptr ? record.getName() : "";
        if (writeIndent(file, stream, indent) != 0 || writeFormatted(file, stream, "<%s", name) != 0) return 1;
        if (const PXMLAttributes* table = record.getAttributes()) {
            for (int i = 0; i < table->getCount(); ++i) {
                const PXMLAttribute& row = table->getRow(i);
                const char* rowName = row.name != nullptr ? row.name : "";
                if (writeFormatted(file, stream, " %s=\"%s\"", rowName, escaped(row.value).c_str()) != 0) return 1;
            }
        }
        if (writeText(file, stream, ">") != 0) return 1;
        if (children.firstChild(node) >= 0 && writeText(file, stream, "\n") != 0) return 1;
        return 0;
    };
    auto writeEndTag = [&](int node, int indent) {
        const PXMLNode& record = nodes_[node];
        if (children.firstChild(node) >= 0) {
            if (writeIndent(file, stream, indent) != 0) return 1;
        } else if (record.getText() != nullptr && record.getText()[0] != '\0') {
            if (writeText(file, stream, escaped(record.getText()).c_str()) != 0) return 1;
        }
        const char* name = record.getName() != nullptr ? record.getName() : "";
        return writeFormatted(file, stream, "</%s>\n", name) != 0 ? 1 : 0;
    };

    // Iterative, so that deeply nested documents cannot exhaust the stack.
    struct Open {
        int node;
        int depth;
        int nextChild;
    };
    std::vector<Open> open;
    if (writeStartTag(root, depth) != 0) return 1;
    open.push_back({root, depth, children.firstChild(root)});
    while (!open.empty()) {
        Open& top = open.back();
        if (top.nextChild < 0) {
            if (writeEndTag(top.node, top.depth) != 0) return 1;
            open.pop_back();
            continue;
        }
        const int child = top.nextChild;
        const int childDepth = top.depth + 1;
        top.nextChild = children.nextSibling(child);
        if (writeStartTag(child, childDepth) != 0) return 1;
        open.push_back({child, childDepth, children.firstChild(child)});
    }
    return 0;
}

int PXML::writeNode(int node, FILE* file, PStream* stream, int depth) {
    if (!validIndex(node)) return 1;
    return writeTree(node, file, stream, depth, ChildTable(nodes_));
}

int PXML::writeTopLevel(FILE* file, PStream* stream) {
    const ChildTable children(nodes_);
    for (int i = 0; i < nodes_.getCount(); ++i) {
        if (nodes_[i].getParent() == -1 && writeTree(i, file, stream, 0, children) != 0) return 1;
    }
    return 0;
}

int PXML::save(const char* path) {
    FILE* file = KUtils::fopenUtf8(path, "wt");
    if (file == nullptr) return -1;
    int result = writeTopLevel(file, nullptr);
    if (std::ferror(file) != 0) result = 1;
    // The tail of the file is written only now: a failure here loses it.
    if (std::fclose(file) != 0) result = 1;
    return result;
}

int PXML::saveStream(PStream* stream) {
    if (stream == nullptr) return 1;
    if (stream->getOpenCount() == 0 && stream->open() != 0) return 1;
    int result = stream->writeString("") != 0 ? 1 : writeTopLevel(nullptr, stream);
    if (stream->close() != 0) result = 1;
    return result;
}

// --- lookups and changes -----------------------------------------------------

int PXML::findChild(int parent, const char* name, int nameLength, int after) const {
    for (int i = after < 0 ? 0 : after + 1; i < nodes_.getCount(); ++i) {
        if (nodes_[i].parent_ == parent && nameEquals(nodes_[i].getName(), name, nameLength)) return i;
    }
    return -1;
}

int PXML::find(const char* path, int after, PList<int>* list) {
    if (path == nullptr) return -1;
    if (after >= nodes_.getCount()) return -1;
    int parent = after < 0 ? -1 : nodes_[after].parent_;
    if (*path == '/') ++path;
    int result = -1;
    for (const char* segment = path;; ++segment) {
        const int length = segmentLength(segment);
        result = findChild(parent, segment, length, after);
        if (result >= 0) {
            parent = result;
            if (list != nullptr) list->append(result);
        }
        segment += length;
        if (*segment == '\0') return result;
    }
}

int PXML::findPath(int parent, const char* path) {
    if (path == nullptr || parent < -1 || parent >= nodes_.getCount()) return -1;
    if (*path == '/') ++path;
    int current = parent;
    for (const char* segment = path;; ++segment) {
        const int length = segmentLength(segment);
        current = findChild(current, segment, length, -1);
        if (current < 0) return -1;
        segment += length;
        if (*segment == '\0') return current;
    }
}

int PXML::findNext(const char* name, int after) {
    if (name == nullptr) return -1;
    for (int i = after < 0 ? 0 : after + 1; i < nodes_.getCount(); ++i) {
        const char* nodeName = nodes_[i].getName();
        if (nodeName != nullptr && std::strcmp(nodeName, name) == 0) return i;
    }
    return -1;
}

int PXML::findChild(int parent, const char* name, int after) {
    if (name == nullptr) return -1;
    return findChild(parent, name, static_cast<int>(std::strlen(name)), after);
}

int PXML::getChildren(int parent, PList<int>* list) {
    if (list == nullptr) return 0;
    for (int i = 0; i < nodes_.getCount(); ++i) {
        if (nodes_[i].parent_ == parent) list->append(i);
    }
    return 0;
}

const char* PXML::getAttribute(int node, const char* name) {
    if (!validIndex(node) || !nodes_[node].attributes_) return nullptr;
    return nodes_[node].attributes_->find(name);
}

int PXML::getNodePath(PList<int>* list, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return -2;
    buffer[0] = '\0';
    const int count = list != nullptr ? list->getCount() : 0;
    int length = 0;
    for (int i = 0; i < count; ++i) {
        const int node = list->getItems()[i];
        if (!validIndex(node)) return -1;
        const char* name = nodes_[node].getName() != nullptr ? nodes_[node].getName() : "";
        const int nameLength = static_cast<int>(std::strlen(name));
        const int separator = i > 0 ? 1 : 0;
        if (length + separator + nameLength + 1 > size) return -2;
        if (separator != 0) buffer[length++] = '/';
        std::memcpy(buffer + length, name, static_cast<size_t>(nameLength) + 1);
        length += nameLength;
    }
    return 0;
}

int PXML::getElementInt(const char* name, const char* gate, int* value) {
    if (findNext(gate, -1) < 0) return 0;
    const int node = findNext(name, -1);
    if (node < 0) return 0;
    *value = KUtils::parseInt(nodes_[node].getText());
    return 1;
}

int PXML::getElementInt64(const char* name, const char* gate, int64_t* value) {
    if (findNext(gate, -1) < 0) return 0;
    const int node = findNext(name, -1);
    if (node < 0) return 0;
    *value = KUtils::parseInt64(nodes_[node].getText());
    return 1;
}

int PXML::getElementText(const char* name, const char* gate, char* buffer, int size) {
    if (findNext(gate, -1) < 0) return 0;
    const int node = findNext(name, -1);
    if (node < 0) return 0;
    if (buffer == nullptr || size <= 0) return 1;
    std::memset(buffer, 0, static_cast<size_t>(size));
    const char* text = nodes_[node].getText();
    if (text != nullptr) KUtils::copyText(buffer, text, size);
    return 1;
}

int PXML::walk(int node, int userData, PList<int>* list) {
    if (!validIndex(node)) return 0;
    // Each entry is a node still to visit; the document may grow while it is
    // walked, so children are looked up as they are reached.
    std::vector<int> pending{node};
    while (!pending.empty()) {
        const int current = pending.back();
        pending.pop_back();
        if (list != nullptr) list->append(current);
        if (const int result = visit(node, current, userData, list)) return result;
        const size_t firstPending = pending.size();
        for (int i = current + 1; i < nodes_.getCount(); ++i) {
            if (nodes_[i].parent_ == current) pending.push_back(i);
        }
        std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(firstPending), pending.end());
    }
    return 0;
}

int PXML::visit(int, int, int, PList<int>*) { return 0; }

int PXML::appendNode(const char* name, int nameLength, int parent, const char* text, int textLength) {
    PXMLNode node;
    node.name_ = heapCopy(name, nameLength);
    node.text_ = heapCopy(text, textLength);
    node.textLength_ = textLength;
    node.attributes_ = std::make_unique<PXMLAttributes>();
    node.parent_ = parent;
    node.index_ = nodes_.getCount();
    *nodes_.appendSlot() = std::move(node);
    return nodes_.getCount() - 1;
}

int PXML::setText(int parent, const char* path, const char* text, bool createLast) {
    if (path == nullptr || parent < -1 || parent >= nodes_.getCount()) return -1;
    if (*path == '/') ++path;
    if (*path == '\0') return -1;
    int current = parent;
    for (const char* segment = path;; ++segment) {
        const int length = segmentLength(segment);
        const bool isLast = segment[length] == '\0';
        const int existing = isLast && createLast ? -1 : findChild(current, segment, length, -1);
        if (existing >= 0) {
            if (isLast) nodes_[existing].setText(text);
            current = existing;
        } else if (isLast) {
            current =
                appendNode(segment, length, current, text, text == nullptr ? 0 : static_cast<int>(std::strlen(text)));
        } else {
            current = appendNode(segment, length, current, "", 0);
        }
        segment += length;
        if (*segment == '\0') return current;
    }
}

int PXML::setAttribute(int node, const char* name, const char* value) {
    if (!validIndex(node) || name == nullptr) return -1;
    PXMLNode& record = nodes_[node];
    if (!record.attributes_) record.attributes_ = std::make_unique<PXMLAttributes>();
    record.attributes_->set(name, value);
    return 0;
}
