#include "utility/ini_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/native_files.h"
#include "platform/platform.h"
#include "utility/files.h"
#include "utility/text.h"

namespace KUtils {

namespace {

bool namesMatch(const std::string& a, const char* b) { return compareTextNoCase(a.c_str(), b) == 0; }

// --- reading ---------------------------------------------------------------------

enum class LineKind { other, header, key };

// A header gives its section name, a key line its key.
LineKind classify(const std::string& line, std::string& name) {
    if (line.empty() || line[0] == ';') return LineKind::other;
    if (line[0] == '[') {
        const size_t close = line.find(']');
        if (close == std::string::npos) return LineKind::other;
        name.assign(line, 1, close - 1);
        return LineKind::header;
    }
    const size_t equals = line.find('=');
    if (equals == std::string::npos) return LineKind::other;
    name.assign(line, 0, equals);
    return LineKind::key;
}

// The byte-order mark that an editor may put at the start of a UTF-8 file.
constexpr char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";

// The lines of an ini file, each with its own line end, so that an edit
// gives back every line it does not touch byte for byte. A new line gets the
// file's first line end (CR LF, as the system writes ini files, when it has
// none), and a file that did not end in a line end still does not. A UTF-8
// byte-order mark is kept apart, so that it is no part of the first line's
// header or key, and goes back in front.
class IniLines {
public:
    // Split at each LF, one CR before it counting to the line end.
    void split(const std::string& bytes) {
        size_t start = 0;
        if (bytes.compare(0, sizeof kUtf8ByteOrderMark - 1, kUtf8ByteOrderMark) == 0) {
            byteOrderMark_ = kUtf8ByteOrderMark;
            start = byteOrderMark_.size();
        }
        while (start < bytes.size()) {
            const size_t feed = bytes.find('\n', start);
            if (feed == std::string::npos) {
                lines_.push_back({bytes.substr(start), ""});
                break;
            }
            const bool crLf = feed > start && bytes[feed - 1] == '\r';
            const size_t length = feed - start - (crLf ? 1 : 0);
            lines_.push_back({bytes.substr(start, length), crLf ? "\r\n" : "\n"});
            start = feed + 1;
        }
        for (const Line& line : lines_) {
            if (line.end.empty()) continue;
            newEnd_ = line.end;
            break;
        }
        finalEnd_ = lines_.empty() || !lines_.back().end.empty();
        if (!finalEnd_) lines_.back().end = newEnd_;
    }

    std::string joined() const {
        std::string bytes = byteOrderMark_;
        for (const Line& line : lines_) bytes += line.text + line.end;
        if (!finalEnd_ && !lines_.empty()) bytes.resize(bytes.size() - lines_.back().end.size());
        return bytes;
    }

    int getCount() const { return static_cast<int>(lines_.size()); }
    const std::string& line(int index) const { return lines_[static_cast<size_t>(index)].text; }

    void insert(int index, const std::string& text) { lines_.insert(lines_.begin() + index, Line{text, newEnd_}); }
    void append(const std::string& text) { lines_.push_back({text, newEnd_}); }
    // The line keeps its own end.
    void replace(int index, const std::string& text) { lines_[static_cast<size_t>(index)].text = text; }
    void remove(int index) { lines_.erase(lines_.begin() + index); }

private:
    struct Line {
        std::string text;
        std::string end;
    };
    std::vector<Line> lines_;
    std::string byteOrderMark_;
    std::string newEnd_ = "\r\n";
    bool finalEnd_ = true;
};

enum class ReadResult { read, missing, failed };

// Opens the plain file at path with access; never waits on what stands
// there, and refuses what is not a plain file.
int openPlainFile(const char* path, unsigned access, std::unique_ptr<plat::File>& file) {
#ifdef KUTILS_NATIVE_PATHS
    return plat::native::openPlainFile(path, access, file);
#else
    return plat::current().files().openPlainFile(path, access, file);
#endif
}

// Opens the file with access and reads it whole as bytes, so that every byte
// the edit does not touch survives it.
ReadResult readFile(const char* path, unsigned access, std::unique_ptr<plat::File>& file, std::string& bytes) {
    const int opened = openPlainFile(path, access, file);
    if (opened == plat::kErrorFileNotFound || opened == plat::kErrorPathNotFound) return ReadResult::missing;
    if (opened != plat::kErrorSuccess) return ReadResult::failed;
    char piece[65536];
    for (;;) {
        uint32_t got = 0;
        if (file->read(piece, sizeof piece, got) != plat::kErrorSuccess) return ReadResult::failed;
        if (got == 0) return ReadResult::read;
        bytes.append(piece, got);
    }
}

ReadResult readLines(const char* path, IniLines& lines) {
    std::unique_ptr<plat::File> file;
    std::string bytes;
    const ReadResult read = readFile(path, plat::kAccessRead, file, bytes);
    if (read == ReadResult::read) lines.split(bytes);
    return read;
}

// --- writing -----------------------------------------------------------------------

int lockForEdit(const char* path, std::unique_ptr<plat::HeldLock>& lock) {
#ifdef KUTILS_NATIVE_PATHS
    return plat::native::lockForEdit(path, lock);
#else
    return plat::current().files().lockForEdit(path, lock);
#endif
}

// Writes bytes over the open file where it stands, so that it stays the
// file it is under every name it has; a write that fails puts the earlier
// bytes back as far as it can.
bool rewriteInPlace(plat::File& file, const std::string& bytes, const std::string& earlier) {
    const auto writeWhole = [&file](const std::string& text) {
        int64_t position = 0;
        uint32_t written = 0;
        return file.seek(0, plat::SeekOrigin::begin, position) == plat::kErrorSuccess &&
               (text.empty() ||
                (file.write(text.data(), static_cast<uint32_t>(text.size()), written) == plat::kErrorSuccess &&
                 written == text.size())) &&
               file.truncate() == plat::kErrorSuccess;
    };
    if (writeWhole(bytes) && file.flush() == plat::kErrorSuccess) return true;
    static_cast<void>(writeWhole(earlier));
    return false;
}

// The lines in place of the file at path, or of none; a symbolic link stays.
bool replaceFile(const char* path, const IniLines& lines) {
    const plat::ReplaceOptions options{0666, true, true};
#ifdef KUTILS_NATIVE_PATHS
    return plat::native::replaceFile(path, lines.joined(), options) == 0;
#else
    return plat::current().files().replaceFile(path, lines.joined(), options) == 0;
#endif
}

// A CR or LF would start a line of its own in the file.
bool breaksLines(const char* text) { return text != nullptr && std::strpbrk(text, "\r\n") != nullptr; }

// --- editing ---------------------------------------------------------------------

class IniEdit {
public:
    IniEdit(IniLines& lines, const char* section, const char* key, const char* value, const char* beforeKey)
        : lines_(lines), section_(section ? section : ""), key_(key), value_(value), beforeKey_(beforeKey) {}

    void run() {
        if (scan()) return;
        if (key_ == nullptr || value_ == nullptr) return;
        if (!namesMatch(current_, section_)) lines_.append("[" + std::string(section_) + "]");
        if (beforeKey_ != nullptr && beforeIndex_ >= 0) {
            lines_.insert(beforeIndex_, newLine());
        } else {
            lines_.append(newLine());
        }
    }

private:
    std::string newLine() const { return std::string(key_) + "=" + value_; }

    // True when the change is made.
    bool scan() {
        std::string name;
        for (int i = 0; i < lines_.getCount();) {
            switch (classify(lines_.line(i), name)) {
                case LineKind::other:
                    ++i;
                    break;
                case LineKind::header:
                    if (atHeader(i, name)) return true;
                    break;
                case LineKind::key:
                    if (atKeyLine(i, name)) return true;
                    break;
            }
        }
        return false;
    }

    // Moves i past the header unless it was removed.
    bool atHeader(int& i, const std::string& name) {
        previous_ = current_;
        current_ = name;
        if (key_ == nullptr) {
            insertion_ = i;
            if (namesMatch(name, section_)) {
                lines_.remove(i);
            } else {
                ++i;
            }
            return false;
        }
        if (value_ != nullptr && namesMatch(previous_, section_)) {
            // The section ended without the key.
            const int at = beforeKey_ != nullptr && beforeIndex_ >= 0 ? beforeIndex_ : insertion_ + 1;
            lines_.insert(std::min(at, i), newLine());
            return true;
        }
        insertion_ = i++;
        return false;
    }

    // Moves i past the line unless it was removed.
    bool atKeyLine(int& i, const std::string& lineKey) {
        if (!namesMatch(current_, section_)) {
            ++i;
            return false;
        }
        if (key_ == nullptr) {
            lines_.remove(i);
            return false;
        }
        if (beforeKey_ != nullptr && namesMatch(lineKey, beforeKey_)) beforeIndex_ = insertion_ = i;
        if (!namesMatch(lineKey, key_)) {
            insertion_ = i++;
            return false;
        }
        if (value_ == nullptr || beforeKey_ != nullptr) {
            lines_.remove(i);
            return beforeKey_ == nullptr;
        }
        // The key keeps its spelling, so that writing the old value back
        // gives the line as it was.
        lines_.replace(i, lineKey + "=" + value_);
        return true;
    }

    IniLines& lines_;
    const char* section_;
    const char* key_;
    const char* value_;
    const char* beforeKey_;
    std::string current_;
    std::string previous_;
    int insertion_ = 0;
    int beforeIndex_ = -1;
};

// --- looking up ----------------------------------------------------------------------

// Appends NUL-terminated items to a buffer, each cut to the room left, two
// bytes always kept for its NUL and the list's final one.
class ItemWriter {
public:
    ItemWriter(char* buffer, int size) : buffer_(buffer), size_(size) {}

    void add(const std::string& item) {
        const int room = size_ - stored_ - 2;
        if (room <= 0) return;
        const int length = std::min(room, static_cast<int>(item.size()));
        std::memcpy(buffer_ + stored_, item.data(), static_cast<size_t>(length));
        buffer_[stored_ + length] = '\0';
        stored_ += length + 1;
    }

    int finish() {
        if (stored_ < size_) buffer_[stored_] = '\0';
        return stored_;
    }

private:
    char* buffer_;
    int size_;
    int stored_ = 0;
};

int copyValue(const std::string& text, char* buffer, int size) {
    if (size <= 0) return 0;
    const int length = std::clamp(size - 2, 0, static_cast<int>(text.size()));
    std::memcpy(buffer, text.data(), static_cast<size_t>(length));
    buffer[length] = '\0';
    return length + 1;
}

int findValue(const IniLines& lines, const char* section, const char* key, const char* defaultValue, char* buffer,
              int size) {
    std::string name;
    std::string current;
    if (section != nullptr) {
        for (int i = 0; i < lines.getCount(); ++i) {
            switch (classify(lines.line(i), name)) {
                case LineKind::other:
                    break;
                case LineKind::header:
                    current = name;
                    break;
                case LineKind::key:
                    if (namesMatch(current, section) && namesMatch(name, key)) {
                        const std::string& line = lines.line(i);
                        return copyValue(line.substr(line.find('=') + 1), buffer, size);
                    }
                    break;
            }
        }
    }
    return defaultValue != nullptr ? copyValue(defaultValue, buffer, size) : 0;
}

// The keys of the sections of that name, or with a null section the names of
// all sections.
int listNames(const IniLines& lines, const char* section, char* buffer, int size) {
    if (size <= 0) return 0;
    ItemWriter items(buffer, size);
    std::string name;
    std::string current;
    for (int i = 0; i < lines.getCount(); ++i) {
        switch (classify(lines.line(i), name)) {
            case LineKind::other:
                break;
            case LineKind::header:
                current = name;
                if (section == nullptr) items.add(name);
                break;
            case LineKind::key:
                if (section != nullptr && namesMatch(current, section)) items.add(name);
                break;
        }
    }
    return items.finish();
}

}  // namespace

int setIniValue(const char* path, const char* section, const char* key, const char* value, const char* beforeKey) {
    if (path == nullptr || breaksLines(section) || breaksLines(key) || breaksLines(value)) return 0;
    std::unique_ptr<plat::HeldLock> lock;
    const int locked = lockForEdit(path, lock);
    // Nor from one whose folder is not there.
    if (locked == plat::kErrorPathNotFound && value == nullptr) return 1;
    if (locked != 0) return 0;
    std::unique_ptr<plat::File> file;
    std::string earlier;
    const ReadResult read = readFile(path, plat::kAccessRead | plat::kAccessWrite, file, earlier);
    if (read == ReadResult::failed) return 0;
    // Nothing to take away from a file that is not there: none is made for it.
    if (read == ReadResult::missing && value == nullptr) return 1;
    IniLines lines;
    lines.split(earlier);
    IniEdit(lines, section, key, value, beforeKey).run();
    if (read == ReadResult::missing) return replaceFile(path, lines) ? 1 : 0;
    const std::string edited = lines.joined();
    if (edited == earlier) return 1;
    plat::FileInfo info;
    if (file->describe(info) != plat::kErrorSuccess) return 0;
    // A file of one name is replaced whole, which a killed run cannot leave
    // half written; one of more names is changed where it stands, so that
    // every name of it follows.
    if (info.links <= 1) {
        static_cast<void>(file->close());
        return replaceFile(path, lines) ? 1 : 0;
    }
    // Forced to the disk, the edit stands however the close goes: it is
    // the change made, and must be recorded so.
    const bool rewritten = rewriteInPlace(*file, edited, earlier);
    static_cast<void>(file->close());
    return rewritten ? 1 : 0;
}

namespace {

bool findKeyValue(const IniLines& lines, const char* section, const char* key, std::string& value) {
    const char* wanted = section ? section : "";
    std::string name;
    std::string current;
    for (int i = 0; i < lines.getCount(); ++i) {
        switch (classify(lines.line(i), name)) {
            case LineKind::other:
                break;
            case LineKind::header:
                // The writer adds a missing key where the first of the section's
                // runs ends, so no later run is looked at.
                if (namesMatch(current, wanted)) return false;
                current = name;
                break;
            case LineKind::key:
                if (namesMatch(current, wanted) && namesMatch(name, key)) {
                    const std::string& line = lines.line(i);
                    value = line.substr(line.find('=') + 1);
                    return true;
                }
                break;
        }
    }
    return false;
}

}  // namespace

int findIniValue(const char* path, const char* section, const char* key, std::string& value) {
    if (path == nullptr || key == nullptr) return 0;
    IniLines lines;
    if (readLines(path, lines) != ReadResult::read) return 0;
    return findKeyValue(lines, section, key, value) ? 1 : 0;
}

int inspectIniKey(const char* path, const char* section, const char* key, IniKeyFound& found) {
    found = IniKeyFound{};
    if (path == nullptr || key == nullptr) return 0;
    IniLines lines;
    const ReadResult read = readLines(path, lines);
    if (read == ReadResult::failed) return 0;
    if (read == ReadResult::missing) return 1;
    found.file = true;
    const char* wanted = section ? section : "";
    found.section = *wanted == '\0';
    std::string name;
    for (int i = 0; i < lines.getCount() && !found.section; ++i)
        found.section = classify(lines.line(i), name) == LineKind::header && namesMatch(name, wanted);
    found.key = findKeyValue(lines, section, key, found.value);
    return 1;
}

int getIniValue(const char* path, const char* section, const char* key, const char* defaultValue, char* buffer,
                int size) {
    if (path == nullptr || buffer == nullptr) return 0;
    IniLines lines;
    if (readLines(path, lines) != ReadResult::read) return 0;
    if (key != nullptr) return findValue(lines, section, key, defaultValue, buffer, size);
    return listNames(lines, section, buffer, size);
}

}  // namespace KUtils
