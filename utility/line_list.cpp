/*
 * Holds a text as a list of lines without their ends, filled from a stream or a byte string and
 * joined again with an end after each line. Both ways of filling clear the list first. Edits then
 * work by index on that list, and later indexes shift when a line is inserted or removed.
 */
#include "utility/line_list.h"

#include <cstdlib>
#include <utility>

namespace {

std::string textOrEmpty(const char* text) { return text ? text : ""; }

}  // namespace

bool PLineList::read(FILE* stream) {
    clear();
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t length;
    while ((length = getline(&line, &capacity, stream)) >= 0) {
        // A CR before the '\n' stays in the line here, while split drops it.
        if (length > 0 && line[length - 1] == '\n') --length;
        lines_.append(std::string(line, static_cast<size_t>(length)));
    }
    std::free(line);
    // getline gives -1 at the end and on a read error alike; the stream's error flag tells them
    // apart.
    return !std::ferror(stream);
}

bool PLineList::write(FILE* stream) const {
    for (const std::string& line : lines_) {
        if (std::fwrite(line.data(), 1, line.size(), stream) != line.size() || std::fputc('\n', stream) == EOF) {
            return false;
        }
    }
    return true;
}

void PLineList::split(const std::string& bytes) {
    clear();
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        size_t length = end - start;
        // Only a CR directly before a '\n' goes: "a\r\nb\r" gives "a" and "b\r".
        if (end < bytes.size() && length > 0 && bytes[end - 1] == '\r') --length;
        lines_.append(bytes.substr(start, length));
        start = end + 1;
    }
}

std::string PLineList::joined(const char* lineEnd) const {
    std::string bytes;
    for (const std::string& line : lines_) {
        bytes += line;
        bytes += lineEnd;
    }
    return bytes;
}

const char* PLineList::append(const char* text) {
    lines_.append(textOrEmpty(text));
    return lines_[getCount() - 1].c_str();
}

const char* PLineList::insert(int index, const char* text) {
    const int count = getCount();
    if (index < 0 || index > count) return nullptr;
    lines_.resize(count + 1);
    // Runs downwards so that no line is overwritten before it has moved: inserting at 1 among 3
    // lines moves 2 to 3, then 1 to 2.
    for (int i = count; i > index; --i) lines_[i] = std::move(lines_[i - 1]);
    lines_[index] = textOrEmpty(text);
    return lines_[index].c_str();
}

void PLineList::replace(int index, const char* text) {
    if (index < 0 || index >= getCount()) return;
    lines_[index] = textOrEmpty(text);
}

void PLineList::remove(int index) {
    const int count = getCount();
    if (index < 0 || index >= count) return;
    for (int i = index; i + 1 < count; ++i) lines_[i] = std::move(lines_[i + 1]);
    lines_[count - 1] = std::string();
    lines_.resize(count - 1);
}
