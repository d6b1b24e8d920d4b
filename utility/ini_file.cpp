#include "utility/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <random>
#include <string>

#include "platform/path_map.h"
#include "platform/system_call.h"
#include "utility/files.h"
#include "utility/line_list.h"
#include "utility/text.h"

namespace KUtils {

namespace {

constexpr plat::Facility kFiles = plat::Facility::files;

bool equalsIgnoringCase(const std::string& a, const char* b) { return compareTextNoCase(a.c_str(), b) == 0; }

// --- reading ---------------------------------------------------------------------

enum class LineKind { other, header, key };

// A header gives its section name, a key line its key.
LineKind classify(const char* line, std::string& name) {
    if (line == nullptr || line[0] == ';') return LineKind::other;
    if (line[0] == '[') {
        const char* close = std::strchr(line, ']');
        if (close == nullptr) return LineKind::other;
        name.assign(line + 1, close);
        return LineKind::header;
    }
    const char* equals = std::strchr(line, '=');
    if (equals == nullptr) return LineKind::other;
    name.assign(line, equals);
    return LineKind::key;
}

enum class ReadResult { read, missing, failed };

ReadResult readLines(const char* path, PLineList& lines) {
    FILE* stream = fopenUtf8(path, "rt");
    if (stream == nullptr) return errno == ENOENT ? ReadResult::missing : ReadResult::failed;
    const bool read = lines.read(stream);
    std::fclose(stream);
    return read ? ReadResult::read : ReadResult::failed;
}

// --- writing -----------------------------------------------------------------------

bool linuxPathOf(const char* path, std::string& linuxPath) {
#ifdef KUTILS_NATIVE_PATHS
    linuxPath = path;
    return true;
#else
    return plat::mapPath(path, linuxPath) == 0;
#endif
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file that path names once its symbolic links are followed (it need not
// exist); false for a link that cannot be read or a loop.
bool followLinks(std::string& path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info;
        if (plat::systemCall(kFiles, "lstat", [&] { return ::lstat(path.c_str(), &info); }) != 0) {
            return errno == ENOENT;
        }
        if (!S_ISLNK(info.st_mode)) return true;
        char target[PATH_MAX];
        const ssize_t length =
            plat::systemCall(kFiles, "readlink", [&] { return ::readlink(path.c_str(), target, sizeof target); });
        if (length < 0) return false;
        if (static_cast<size_t>(length) == sizeof target) {
            errno = ENAMETOOLONG;
            return false;
        }
        const std::string linked(target, static_cast<size_t>(length));
        path = linked[0] == '/' ? linked : folderOf(path) + linked;
    }
    errno = ELOOP;
    return false;
}

// A new file beside target, created exclusively so that nothing planted under
// its name is followed or reused; -1 with errno when none can be made.
int createFileBeside(const std::string& target, mode_t mode, std::string& tempPath) {
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::random_device random;
    const std::string folder = folderOf(target);
    // Room in the name for the added marks within the 255 bytes of a name.
    const std::string base = target.substr(folder.size(), 200);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix;
        for (int i = 0; i < 8; ++i) suffix += digits[random() % 36];
        tempPath = folder + "." + base + "." + suffix;
        const int descriptor = plat::systemCall(kFiles, "open", [&] {
            return ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        });
        if (descriptor >= 0 || errno != EEXIST) return descriptor;
    }
    return -1;
}

bool writeAll(int descriptor, const std::string& bytes) {
    const char* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t written = plat::systemCall(kFiles, "write", [&] { return ::write(descriptor, data, left); });
        if (written < 0) return false;
        data += written;
        left -= static_cast<size_t>(written);
    }
    return true;
}

// Gives the new file the old one's owner where we may and its mode, then the
// content; the old file is replaced only when all of it is on the disk.
bool fillAndReplace(int descriptor, const struct stat* old, const std::string& bytes, const std::string& tempPath,
                    const std::string& target) {
    bool written = true;
    if (old != nullptr) {
        if (old->st_uid != ::geteuid() || old->st_gid != ::getegid()) {
            // Only a privileged writer can give the file back to its owner;
            // anyone else keeps a file of their own. Before fchmod, which
            // would otherwise lose set-id bits to the change of owner.
            plat::systemCall(kFiles, "fchown", [&] { return ::fchown(descriptor, old->st_uid, old->st_gid); });
        }
        written = plat::systemCall(kFiles, "fchmod", [&] { return ::fchmod(descriptor, old->st_mode & 07777); }) == 0;
    }
    written = written && writeAll(descriptor, bytes) &&
              plat::systemCall(kFiles, "fsync", [&] { return ::fsync(descriptor); }) == 0;
    written = plat::closeDescriptor(kFiles, descriptor) == 0 && written;
    return written &&
           plat::systemCall(kFiles, "rename", [&] { return ::rename(tempPath.c_str(), target.c_str()); }) == 0;
}

// Writes the lines with CR LF ends, as a text-mode stream does, in place of
// the file that path names.
bool replaceFile(const char* path, const PLineList& lines) {
    std::string target;
    if (!linuxPathOf(path, target) || !followLinks(target)) return false;

    struct stat old;
    const bool exists = plat::systemCall(kFiles, "stat", [&] { return ::stat(target.c_str(), &old); }) == 0;
    if (!exists && errno != ENOENT) return false;

    std::string bytes;
    for (int i = 0; i < lines.getCount(); ++i) {
        if (lines.get(i) == nullptr) continue;
        bytes += lines.get(i);
        bytes += "\r\n";
    }

    std::string tempPath;
    // A new file gets the mode that creating it directly would give.
    const int descriptor = createFileBeside(target, exists ? 0600 : 0666, tempPath);
    if (descriptor < 0) return false;
    if (fillAndReplace(descriptor, exists ? &old : nullptr, bytes, tempPath, target)) return true;
    const int error = errno;
    ::unlink(tempPath.c_str());
    errno = error;
    return false;
}

// --- editing ---------------------------------------------------------------------

class IniEdit {
public:
    IniEdit(PLineList& lines, const char* section, const char* key, const char* value, const char* beforeKey)
        : lines_(lines), section_(section ? section : ""), key_(key), value_(value), beforeKey_(beforeKey) {}

    void run() {
        if (scan()) return;
        if (key_ == nullptr || value_ == nullptr) return;
        if (current_ != section_) lines_.append(("[" + std::string(section_) + "]").c_str());
        if (beforeKey_ != nullptr && beforeIndex_ >= 0) {
            lines_.insert(beforeIndex_, newLine().c_str());
        } else {
            lines_.append(newLine().c_str());
        }
    }

private:
    std::string newLine() const { return std::string(key_) + "=" + value_; }

    // True when the change is made.
    bool scan() {
        std::string name;
        for (int i = 0; i < lines_.getCount();) {
            switch (classify(lines_.get(i), name)) {
            case LineKind::other: ++i; break;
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
            if (equalsIgnoringCase(name, section_)) {
                lines_.remove(i);
            } else {
                ++i;
            }
            return false;
        }
        if (value_ != nullptr && equalsIgnoringCase(previous_, section_)) {
            // The section ended without the key.
            const int at = beforeKey_ != nullptr && beforeIndex_ >= 0 ? beforeIndex_ : insertion_ + 1;
            lines_.insert(std::min(at, i), newLine().c_str());
            return true;
        }
        insertion_ = i++;
        return false;
    }

    // Moves i past the line unless it was removed.
    bool atKeyLine(int& i, const std::string& lineKey) {
        if (!equalsIgnoringCase(current_, section_)) {
            ++i;
            return false;
        }
        if (key_ == nullptr) {
            lines_.remove(i);
            return false;
        }
        if (beforeKey_ != nullptr && lineKey == beforeKey_) beforeIndex_ = insertion_ = i;
        if (lineKey != key_) {
            insertion_ = i++;
            return false;
        }
        if (value_ == nullptr || beforeKey_ != nullptr) {
            lines_.remove(i);
            return beforeKey_ == nullptr;
        }
        lines_.replace(i, newLine().c_str());
        return true;
    }

    PLineList& lines_;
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

int findValue(const PLineList& lines, const char* section, const char* key, const char* defaultValue, char* buffer,
              int size) {
    std::string name;
    std::string current;
    if (section != nullptr) {
        for (int i = 0; i < lines.getCount(); ++i) {
            switch (classify(lines.get(i), name)) {
            case LineKind::other: break;
            case LineKind::header: current = name; break;
            case LineKind::key:
                if (current == section && name == key) {
                    return copyValue(std::strchr(lines.get(i), '=') + 1, buffer, size);
                }
                break;
            }
        }
    }
    return defaultValue != nullptr ? copyValue(defaultValue, buffer, size) : 0;
}

// The keys of the sections of that name, or with a null section the names of
// all sections.
int listNames(const PLineList& lines, const char* section, char* buffer, int size) {
    if (size <= 0) return 0;
    ItemWriter items(buffer, size);
    std::string name;
    std::string current;
    for (int i = 0; i < lines.getCount(); ++i) {
        switch (classify(lines.get(i), name)) {
        case LineKind::other: break;
        case LineKind::header:
            current = name;
            if (section == nullptr) items.add(name);
            break;
        case LineKind::key:
            if (section != nullptr && equalsIgnoringCase(current, section)) items.add(name);
            break;
        }
    }
    return items.finish();
}

}  // namespace

int setIniValue(const char* path, const char* section, const char* key, const char* value, const char* beforeKey) {
    if (path == nullptr) return 0;
    PLineList lines;
    if (readLines(path, lines) == ReadResult::failed) return 0;
    IniEdit(lines, section, key, value, beforeKey).run();
    return replaceFile(path, lines) ? 1 : 0;
}

int getIniValue(const char* path, const char* section, const char* key, const char* defaultValue, char* buffer,
                int size) {
    if (path == nullptr || buffer == nullptr) return 0;
    PLineList lines;
    if (readLines(path, lines) != ReadResult::read) return 0;
    if (key != nullptr) return findValue(lines, section, key, defaultValue, buffer, size);
    return listNames(lines, section, buffer, size);
}

}  // namespace KUtils
