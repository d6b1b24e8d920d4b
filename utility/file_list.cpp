/*
 * Collects the names a folder search finds and hands them out by index or through a cursor. list
 * gathers them in smart pointers first and replaces the old array only at the end, so a failed
 * search leaves the earlier names alone. The list owns the array and each string in it, and clear
 * frees both.
 */
#include "utility/file_list.h"

#include <cstring>
#include <memory>
#include <string>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/native_files.h"
#include "platform/platform.h"
#include "utility/array.h"

namespace {

#ifdef KUTILS_NATIVE_PATHS
bool isFolderEnd(char c) { return c == '/'; }

int findFirst(const char* pattern, plat::FoundFile& found, std::unique_ptr<plat::FileSearch>& search) {
    return plat::native::findFirst(pattern, found, search);
}
#else
bool isFolderEnd(char c) { return c == '\\' || c == '/'; }

int findFirst(const char* pattern, plat::FoundFile& found, std::unique_ptr<plat::FileSearch>& search) {
    return plat::current().files().findFirst(pattern, found, search);
}
#endif

bool isListed(const std::string& name) { return name != "." && name.compare(0, 2, "..") != 0; }

}  // namespace

int PFileList::list(const char* pattern) {
    if (pattern == nullptr) return 0;
    plat::FoundFile found;
    std::unique_ptr<plat::FileSearch> search;
    if (findFirst(pattern, found, search) != plat::kErrorSuccess) return 0;
    size_t folderLength = std::strlen(pattern);
    while (folderLength > 0 && !isFolderEnd(pattern[folderLength - 1])) --folderLength;
    const std::string folder(pattern, folderLength);
    PArray<std::unique_ptr<char[]>> names(100);
    do {
        // continue in a do loop goes on to the condition, so findNext still moves the search
        // along.
        if (!isListed(found.name)) continue;
        const std::string item = folder + found.name;
        auto copy = std::make_unique<char[]>(item.size() + 1);
        std::memcpy(copy.get(), item.c_str(), item.size() + 1);
        *names.appendSlot() = std::move(copy);
    } while (search->findNext(found));
    auto** items = new char*[static_cast<size_t>(names.getCount())];
    for (int i = 0; i < names.getCount(); ++i) items[i] = names[i].release();
    // This also puts the cursor back to 0. A search that found nothing but "." still gets here and
    // gives an empty list with result 1.
    clear();
    items_ = items;
    count_ = names.getCount();
    return 1;
}

int PFileList::fill(const char* pattern) {
    // The old names are freed before pattern is read, so pattern must not point at an item of this
    // list.
    clear();
    return list(pattern);
}

void PFileList::clear() {
    for (int i = 0; i < count_; ++i) delete[] items_[i];
    delete[] items_;
    items_ = nullptr;
    count_ = 0;
    cursor_ = 0;
}

const char* PFileList::getItem(int index) const { return index >= 0 && index < count_ ? items_[index] : nullptr; }

const char* PFileList::next() {
    if (cursor_ >= count_) return nullptr;
    return items_[cursor_++];
}
