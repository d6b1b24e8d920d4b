#include "utility/line_list.h"

#include <cstdlib>
#include <utility>

namespace {

CharString copyOf(const char* text) { return CharString(text ? text : ""); }

}  // namespace

bool PLineList::read(FILE* stream) {
    clear();
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t length;
    while ((length = getline(&line, &capacity, stream)) >= 0) {
        if (length > 0 && line[length - 1] == '\n') line[length - 1] = '\0';
        append(line);
    }
    std::free(line);
    return !std::ferror(stream);
}

bool PLineList::write(FILE* stream) const {
    for (const CharString& line : lines_) {
        if (line.isNull()) continue;
        if (std::fputs(line.c_str(), stream) < 0 || std::fputc('\n', stream) == EOF) return false;
    }
    return true;
}

const char* PLineList::append(const char* text) {
    lines_.append(copyOf(text));
    return lines_[getCount() - 1].c_str();
}

const char* PLineList::insert(int index, const char* text) {
    const int count = getCount();
    if (index < 0 || index > count) return nullptr;
    lines_.resize(count + 1);
    for (int i = count; i > index; --i) lines_[i] = std::move(lines_[i - 1]);
    lines_[index] = copyOf(text);
    return lines_[index].c_str();
}

void PLineList::replace(int index, const char* text) {
    if (index < 0 || index >= getCount()) return;
    lines_[index] = copyOf(text);
}

void PLineList::remove(int index) {
    const int count = getCount();
    if (index < 0 || index >= count) return;
    for (int i = index; i + 1 < count; ++i) lines_[i] = std::move(lines_[i + 1]);
    lines_[count - 1].release();
    lines_.resize(count - 1);
}
