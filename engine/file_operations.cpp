#include "engine/file_operations.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/action_log.h"
#include "engine/engine_log.h"
#include "engine/installer.h"
#include "engine/text_operations.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/path_map.h"
#include "platform/platform.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/utf16.h"
#include "utility/files.h"
#include "utility/md5.h"
#include "utility/paths.h"

namespace {

constexpr int kPathBufferSize = kMaxPathChars + 1;
constexpr int kLinePiece = 8192;
constexpr uint32_t kDigestChunk = 65536;

char g_modulePath[kPathBufferSize] = "bla";

plat::Files& Files() { return plat::current().files(); }

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool FitsPath(const char* path) { return std::strlen(path) <= static_cast<size_t>(kMaxPathChars); }

std::string WithBackslashes(const char* path) {
    std::string text = path;
    for (char& c : text) {
        if (c == '/') c = '\\';
    }
    return text;
}

// Drops trailing separators, but not the one of a root ("C:\\", "/").
std::string WithoutTrailingSeparators(std::string path) {
    while (path.size() > 1 && IsPathSeparator(path.back()) && path[path.size() - 2] != ':') path.pop_back();
    return path;
}

bool IsDirectoryEntry(const plat::FoundFile& entry) { return (entry.info.attributes & plat::kAttributeDirectory) != 0; }

bool IsLinkEntry(const plat::FoundFile& entry) { return (entry.info.attributes & plat::kAttributeReparsePoint) != 0; }

// A directory that the emptiness walk may pass: neither read-only nor a link.
bool IsPlainDirectory(const plat::FoundFile& entry) {
    constexpr uint32_t kNotPlain = plat::kAttributeReadOnly | plat::kAttributeReparsePoint;
    return IsDirectoryEntry(entry) && (entry.info.attributes & kNotPlain) == 0;
}

// Whether the folder holds exactly "." and ".." and, when given, one more
// directory named child, each a plain directory.
bool HoldsOnly(const std::string& folder, const std::string* child) {
    plat::FoundFile found;
    std::unique_ptr<plat::FileSearch> search;
    if (Files().findFirst((folder + "\\*").c_str(), found, search) != plat::kErrorSuccess) return false;
    int seen = 0;
    do {
        const bool allowed = found.name == "." || found.name == ".." || (child && found.name == *child);
        if (!allowed || !IsPlainDirectory(found)) return false;
        ++seen;
    } while (search->findNext(found));
    return seen == (child ? 3 : 2);
}

// The folder "ProgramFilesDir" names; false when it cannot be read.
bool ReadProgramFilesDir(char* buffer, int size) {
    plat::Registry& registry = plat::current().registry();
    plat::RegistryKey key;
    if (registry.openKey(plat::rootKey(plat::RegistryRoot::localMachine),
                         "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", plat::kKeyRead, key) != plat::kErrorSuccess)
        return false;
    std::vector<uint8_t> data(2 * static_cast<size_t>(size));
    uint32_t type = 0;
    uint32_t bytes = static_cast<uint32_t>(data.size());
    if (registry.queryValue(key, "ProgramFilesDir", type, data.data(), bytes) != plat::kErrorSuccess) return false;
    return Installer::RegistryValueToText(buffer, size, data.data(), static_cast<int>(bytes), type) == 0;
}

// Whether the folder is one the platform made for itself: a drive's, the one
// "ProgramFilesDir" names, or the temporary folder. Emptied by an uninstall,
// it still belongs to the machine.
bool IsSystemFolder(const std::string& directory) {
    if (plat::holdsDrive(directory.c_str())) return true;
    char programFiles[kPathBufferSize];
    if (ReadProgramFilesDir(programFiles, sizeof programFiles) && plat::sameMappedPath(directory.c_str(), programFiles))
        return true;
    char temp[kPathBufferSize];
    return GetTempDir(temp, sizeof temp) == 0 && plat::sameMappedPath(directory.c_str(), temp);
}

// The directories to remove, bottom first: the path and each parent that
// would then hold nothing else. A directory without a parent is never one,
// nor a folder of the system's.
std::vector<std::string> FindEmptyDirectoryChain(const std::string& path) {
    std::vector<std::string> chain;
    std::string current = path;
    std::string child;
    for (;;) {
        if (!HoldsOnly(current, chain.empty() ? nullptr : &child) || IsSystemFolder(current)) break;
        const size_t separator = current.rfind('\\');
        if (separator == std::string::npos) break;
        chain.push_back(current);
        child = current.substr(separator + 1);
        current.resize(separator);
    }
    return chain;
}

bool IsSymbolicLink(const std::string& directory) {
    const size_t separator = directory.find_last_of("\\/");
    const std::string name = separator == std::string::npos ? directory : directory.substr(separator + 1);
    plat::FoundFile found;
    std::unique_ptr<plat::FileSearch> search;
    if (Files().findFirst(directory.c_str(), found, search) != plat::kErrorSuccess) return false;
    do {
        if (found.name == name) return IsLinkEntry(found);
    } while (search->findNext(found));
    return false;
}

int CreatePathDirectories(const char* path, int* created) {
    if (created) *created = 0;
    if (!path || !FitsPath(path)) return -1;
    std::string working = path;
    for (size_t j = 3; j < working.size(); ++j) {
        if (!IsPathSeparator(working[j])) continue;
        const std::string directory = working.substr(0, j);
        if (!KUtils::fileExists(directory.c_str())) {
            // Only a level this call made counts: one that was there after
            // all, unseen, is someone's.
            const int error = Files().createDirectory(directory.c_str());
            if (error == plat::kErrorSuccess) {
                if (created) ++*created;
            } else if (error != plat::kErrorAlreadyExists) {
                return -1;
            } else if (!KUtils::isDirectory(directory.c_str())) {
                // The system saw nothing fail, yet the level is no folder.
                plat::ownFailure(IsSymbolicLink(directory) ? plat::kErrorStoppedOnSymlink : plat::kErrorDirectory);
                return -1;
            }
        }
        working[j] = '\\';
    }
    return 0;
}

// Where the folder part of a path starts after its root ("X:\", "\\server\share\"
// or one separator), or npos for a path that is not absolute.
size_t AfterRoot(const std::string& path) {
    if (path.size() >= 3 && IsLetter(path[0]) && path[1] == ':' && IsPathSeparator(path[2])) return 3;
    if (path.size() >= 2 && IsPathSeparator(path[0]) && IsPathSeparator(path[1])) {
        size_t position = 2;
        for (int skipped = 0; skipped < 2 && position < path.size(); ++skipped) {
            while (position < path.size() && !IsPathSeparator(path[position])) ++position;
            while (position < path.size() && IsPathSeparator(path[position])) ++position;
        }
        return position;
    }
    if (!path.empty() && IsPathSeparator(path[0])) return 1;
    return std::string::npos;
}

// The folder names after the root, "." left out.
std::vector<std::string> FolderComponents(const std::string& path, size_t start) {
    std::vector<std::string> parts;
    for (const std::string_view level : KUtils::pathLevels(std::string_view(path).substr(start)))
        if (level != ".") parts.emplace_back(level);
    return parts;
}

constexpr char kWildcardCharacters[] = "*?|<>:\"";
// What the file system takes as one name.
constexpr size_t kMostNameBytes = 255;

// The first control character of text, C0, DEL and C1 alike, as "0x1B" or
// "U+009B"; a byte 0x80-0x9F that is no part of a UTF-8 character counts as
// C1, which an 8-bit terminal takes it for (a text of code page 1252 holds
// its quotes and dashes so). Empty when there is none.
std::string FirstControlCharacter(std::string_view text) {
    char shown[8];
    for (size_t at = 0; at < text.size();) {
        char32_t code = 0;
        const bool character = plat::decodeUtf8(text, at, code);
        if (!character) code = static_cast<unsigned char>(text[at++]);
        if (code >= 0x20 && code != 0x7F && (code < 0x80 || code >= 0xA0)) continue;
        std::snprintf(shown, sizeof shown, character && code >= 0x80 ? "U+%04X" : "0x%02X",
                      static_cast<unsigned>(code));
        return shown;
    }
    return std::string();
}

// Why a level of path, a folder on a drive, keeps the folder from being
// installed to: a file, a symbolic link (the uninstall passes none on its
// way to a file it removes), or a level that cannot be looked into. The
// levels below the first missing one are made by the install.
std::string ProblemOnTheWay(const std::string& path) {
    std::unique_ptr<plat::Folder> folder;
    if (const int error = Files().openFolder(path.substr(0, 3).c_str(), folder))
        return "The drive " + path.substr(0, 2) + " cannot be opened: " + plat::errorText(error) + ".";
    for (size_t start = 3; start < path.size();) {
        const size_t end = std::min(path.find_first_of("\\/", start), path.size());
        const std::string name = path.substr(start, end - start);
        const std::string level = "\"" + path.substr(0, end) + "\"";
        start = end + 1;
        if (name.empty()) continue;
        plat::FileInfo info;
        const int described = folder->describe(name.c_str(), info);
        if (described == plat::kErrorFileNotFound) return {};
        if (described != plat::kErrorSuccess)
            return level + " cannot be looked at: " + plat::errorText(described) + ".";
        if (info.attributes & plat::kAttributeReparsePoint)
            return level + " is a symbolic link: the installation's folder must be reached without one.";
        if (!(info.attributes & plat::kAttributeDirectory)) return level + " is a file, not a folder.";
        std::unique_ptr<plat::Folder> next;
        if (const int opened = folder->openFolder(name.c_str(), next))
            return level + " cannot be opened: " + plat::errorText(opened) + ".";
        folder = std::move(next);
    }
    return {};
}

constexpr char kRootFolderRefusal[] = "the folder is a root";
constexpr char kDriveRootRefusal[] = "the folder is a drive's root";
constexpr char kNotMadeBelowRoot[] = "the installation did not make the folder, which lies directly below a root";

// Why a wildcard deletion must not run, or null when it may.
const char* RefusalOf(const std::string& directory, const char* pattern) {
    if (std::strchr(pattern, '\\') || std::strchr(pattern, '/') || std::strstr(pattern, "..")) {
        return "the pattern holds a separator or \"..\"";
    }
    return WildcardFolderRefusal(directory);
}

// Names what a deletion left in the folder at path that it could not read:
// the matches of pattern there and below, which it cannot tell one by one.
void NoteUnreadFolder(const std::string& path, const char* pattern, int error, std::vector<LeftFile>* failed) {
    if (failed) failed->push_back({path + "\\" + pattern, plat::errorText(error)});
}

// Removes a folder that a deletion emptied, at path, with remove. One that
// cannot be looked into or removed may stay empty: it is named. One gone
// already is as removed.
template <typename Remove>
void RemoveEmptied(plat::Folder& emptied, const std::string& path, Remove remove, std::vector<LeftFile>* failed) {
    std::vector<plat::FoundFile> entries;
    int error = emptied.list("*", entries);
    if (error == plat::kErrorSuccess && !entries.empty()) return;
    if (error == plat::kErrorSuccess) error = remove();
    if (error == plat::kErrorSuccess || error == plat::kErrorFileNotFound || error == plat::kErrorPathNotFound) return;
    if (failed) failed->push_back({path, plat::errorText(error)});
}

// Names, each with reason, what a deletion that did not run leaves in the
// folder at path. With eachMatch the folder is looked into, never below, so
// that each match there is named: it lies too high for a walk through all
// below it. Otherwise the folder and the pattern are named.
void NoteRefusedMatches(const std::string& path, const char* pattern, const std::string& reason, bool eachMatch,
                        std::vector<LeftFile>* left, KeptFiles* kept) {
    if (!left) return;
    if (!eachMatch) {
        left->push_back({path + "\\" + pattern, reason});
        return;
    }
    std::unique_ptr<plat::Folder> folder;
    std::vector<plat::FoundFile> entries;
    int error = Files().openFolder(path.c_str(), folder);
    if (error == plat::kErrorFileNotFound || error == plat::kErrorPathNotFound) return;
    if (error == plat::kErrorSuccess) error = folder->list(pattern, entries);
    if (error != plat::kErrorSuccess) {
        left->push_back({path + "\\" + pattern, reason + "; the folder cannot be read: " + plat::errorText(error)});
        return;
    }
    const std::string prefix = IsPathSeparator(path.back()) ? path : path + "\\";
    for (const plat::FoundFile& entry : entries) {
        if (IsDirectoryEntry(entry) && !IsLinkEntry(entry)) continue;
        const std::string filePath = prefix + entry.name;
        if (!kept || !kept->keep(filePath)) left->push_back({filePath, reason});
    }
}

// The files of other installations as the Linux paths they map to, in
// lower case, so that a deletion tells which folder or file holds one
// whatever the separators and the case it meets them in; and as the
// identities of the file and of the folders that hold it, so that a path
// through a link tells them too.
class OthersGuard {
public:
    explicit OthersGuard(OtherInstallations* others) : others_(others) {
        if (!others_) return;
        for (const OtherInstallations::File& file : others_->files) {
            std::string mapped;
            if (plat::mapPath(file.path.c_str(), mapped) != plat::kErrorSuccess) continue;
            mapped_.emplace_back(Lowered(mapped), &file.installation);
            for (size_t end = mapped.size(); end != 0 && end != std::string::npos; end = mapped.rfind('/', end - 1)) {
                plat::FileIdentity identity;
                if (Files().getIdentity(mapped.substr(0, end).c_str(), identity) != plat::kErrorSuccess) continue;
                (end == mapped.size() ? files_ : folders_).push_back({identity, &file.installation});
            }
        }
    }

    // Passes over the folder at path, with all below it, when it holds a
    // file of another installation: true then.
    bool passesOverFolder(const std::string& path) { return passOver(path, true); }
    // Passes over the file at path when it is one of another installation.
    bool passesOverFile(const std::string& path) { return passOver(path, false); }

private:
    static std::string Lowered(std::string text) {
        for (char& c : text)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return text;
    }

    bool passOver(const std::string& path, bool folder) {
        if (mapped_.empty()) return false;
        std::string mapped;
        if (plat::mapPath(path.c_str(), mapped) != plat::kErrorSuccess) return false;
        const std::string* installation = nullptr;
        std::string lowered = Lowered(mapped);
        if (folder) lowered += '/';
        for (const auto& [file, name] : mapped_) {
            if (folder ? file.compare(0, lowered.size(), lowered) != 0 : file != lowered) continue;
            installation = name;
            break;
        }
        plat::FileIdentity identity;
        if (!installation && Files().getIdentity(mapped.c_str(), identity) == plat::kErrorSuccess) {
            for (const Held& held : folder ? folders_ : files_) {
                if (held.identity.volume != identity.volume || held.identity.index != identity.index) continue;
                installation = held.installation;
                break;
            }
        }
        if (!installation) return false;
        const std::string reason =
            (folder ? "it holds the installation of " : "it is a file of the installation of ") + *installation;
        std::vector<LeftFile>& passed = others_->passedOver;
        if (std::none_of(passed.begin(), passed.end(), [&](const LeftFile& left) { return left.path == path; }))
            passed.push_back({path, reason});
        return true;
    }

    // A file or folder of another installation, as the system identifies it.
    struct Held {
        plat::FileIdentity identity;
        const std::string* installation;
    };
    OtherInstallations* others_;
    std::vector<std::pair<std::string, const std::string*>> mapped_;
    std::vector<Held> files_;
    std::vector<Held> folders_;
};

// Deletes the matching entries below the open folder, whose path is path,
// never passing a link, and with removeEmpty the folders below it that end
// up empty. Each file that stays is added to failed, when given, as is each
// folder that could not be read (NoteUnreadFolder). What belongs to another
// installation is passed over (OthersGuard).
int DeleteMatchesIn(plat::Folder& folder, const std::string& path, const char* pattern, int removeEmpty,
                    std::vector<LeftFile>* failed, KeptFiles* kept, OthersGuard& others) {
    int count = 0;
    std::vector<plat::FoundFile> entries;
    if (const int error = folder.list("*", entries)) {
        NoteUnreadFolder(path, pattern, error, failed);
        return count;
    }
    for (const plat::FoundFile& entry : entries) {
        if (!IsDirectoryEntry(entry) || IsLinkEntry(entry)) continue;
        const std::string childPath = path + "\\" + entry.name;
        if (others.passesOverFolder(childPath)) continue;
        std::unique_ptr<plat::Folder> child;
        const int opened = folder.openFolder(entry.name.c_str(), child);
        // One that went or became a link since it was listed is no folder
        // of the deletion's.
        if (opened == plat::kErrorFileNotFound || opened == plat::kErrorPathNotFound ||
            opened == plat::kErrorStoppedOnSymlink || opened == plat::kErrorDirectory)
            continue;
        if (opened != plat::kErrorSuccess) {
            NoteUnreadFolder(childPath, pattern, opened, failed);
            continue;
        }
        count += DeleteMatchesIn(*child, childPath, pattern, removeEmpty, failed, kept, others);
        if (removeEmpty)
            RemoveEmptied(
                *child, childPath, [&] { return folder.removeFolder(entry.name.c_str()); }, failed);
    }
    if (const int error = folder.list(pattern, entries)) {
        NoteUnreadFolder(path, pattern, error, failed);
        return count;
    }
    for (const plat::FoundFile& entry : entries) {
        if (IsDirectoryEntry(entry) && !IsLinkEntry(entry)) continue;
        const std::string filePath = path + "\\" + entry.name;
        if ((kept && kept->keep(filePath)) || others.passesOverFile(filePath)) continue;
        if (const int error = folder.deleteFile(entry.name.c_str())) {
            if (failed) failed->push_back({filePath, plat::errorText(error)});
        } else {
            ++count;
        }
    }
    return count;
}

}  // namespace

void SetModulePath(const char* path) { KUtils::copyText(g_modulePath, path, kPathBufferSize); }

const char* GetModulePath() { return g_modulePath; }

FILE* OpenFileUtf8(const char* path, const char* mode) {
    if (!path || !mode) return nullptr;
    return KUtils::fopenUtf8(path, mode);
}

FILE* OpenPipeUtf8(const char* command, const char* mode) {
    return plat::current().processes().openPipe(command, mode);
}

int ClosePipe(FILE* pipe) { return plat::current().processes().closePipe(pipe); }

int MoveFileUtf8(const char* oldPath, const char* newPath) {
    if (!oldPath || !newPath) return -1;
    return KUtils::moveFile(oldPath, newPath) ? 0 : -1;
}

int RemoveFileUtf8(const char* path) { return DeleteFileUtf8(path); }

bool SameFileBytes(const char* first, const char* second) {
    using Stream = std::unique_ptr<FILE, int (*)(FILE*)>;
    constexpr size_t kComparedPiece = 65536;
    const Stream a(OpenFileUtf8(first, "rb"), std::fclose);
    const Stream b(OpenFileUtf8(second, "rb"), std::fclose);
    if (!a || !b) return false;
    const std::unique_ptr<char[]> pieceA(new char[kComparedPiece]);
    const std::unique_ptr<char[]> pieceB(new char[kComparedPiece]);
    for (;;) {
        const size_t gotA = std::fread(pieceA.get(), 1, kComparedPiece, a.get());
        const size_t gotB = std::fread(pieceB.get(), 1, kComparedPiece, b.get());
        if (gotA != gotB || std::ferror(a.get()) || std::ferror(b.get())) return false;
        if (gotA == 0) return true;
        if (std::memcmp(pieceA.get(), pieceB.get(), gotA) != 0) return false;
    }
}

int DeleteFileUtf8(const char* path) {
    if (!path) return -1;
    return Files().deleteFile(path) == plat::kErrorSuccess ? 0 : -1;
}

int DeleteFileWithoutLinks(const char* path) {
    if (!path) return plat::kErrorInvalidParameter;
    std::unique_ptr<plat::Folder> folder;
    std::string name;
    if (const int error = Files().openFolderOf(path, folder, name)) return error;
    return folder->deleteFile(name.c_str());
}

int RemoveDirectoryUtf8(const char* path) {
    if (!path) return -1;
    return Files().removeDirectory(path) == plat::kErrorSuccess ? 0 : -1;
}

int StandingFileDigest(const char* path, std::string& digest) {
    std::unique_ptr<plat::Folder> folder;
    std::string name;
    if (const int error = Files().openFolderOf(path, folder, name)) return error;
    std::unique_ptr<plat::File> file;
    const int opened = folder->openFile(name.c_str(), file);
    if (opened == plat::kErrorStoppedOnSymlink) {
        digest.clear();
        return plat::kErrorSuccess;
    }
    if (opened != plat::kErrorSuccess) return opened;
    MD5Context context;
    context.init();
    std::vector<unsigned char> buffer(kDigestChunk);
    for (;;) {
        uint32_t read = 0;
        if (const int error = file->read(buffer.data(), kDigestChunk, read)) return error;
        if (read == 0) break;
        context.update(buffer.data(), read);
    }
    unsigned char bytes[16];
    context.final(bytes);
    digest = FormatFileDigest(bytes);
    return plat::kErrorSuccess;
}

int ReadWholeFile(const char* path, int* length, RefBuffer<>& buffer) {
    if (!path) return -1;
    std::unique_ptr<plat::File> file;
    if (Files().open(path, plat::kAccessRead, plat::Disposition::openExisting, file) != plat::kErrorSuccess) return -1;
    int64_t size = 0;
    if (file->getSize(size) != plat::kErrorSuccess || size < 0 || size > INT_MAX) return -1;
    RefBuffer<> bytes;
    bytes.allocate(static_cast<int>(size));
    for (int64_t done = 0; done < size;) {
        uint32_t got = 0;
        if (file->read(bytes.data + done, static_cast<uint32_t>(size - done), got) != plat::kErrorSuccess || got == 0)
            return -1;
        done += got;
    }
    buffer = std::move(bytes);
    if (length) *length = static_cast<int>(size);
    return 0;
}

int WriteTextFile(const char* path, const char* text) {
    if (!path || !text) return -1;
    FILE* file = OpenFileUtf8(path, "wt");
    if (!file) return -1;
    const size_t length = std::strlen(text);
    const bool written = std::fwrite(text, 1, length, file) == length;
    const bool closed = std::fclose(file) == 0;
    return written && closed ? 0 : -1;
}

int ReadTextLines(const char* path, KUtils::TextList& list) {
    if (!path) return -1;
    FILE* file = OpenFileUtf8(path, "rt");
    if (!file) return -1;
    char piece[kLinePiece];
    bool continuing = false;
    while (std::fgets(piece, sizeof piece, file)) {
        size_t length = std::strlen(piece);
        const bool ended = length > 0 && piece[length - 1] == '\n';
        while (length > 0 && (piece[length - 1] == '\n' || piece[length - 1] == '\r')) piece[--length] = '\0';
        if (continuing) {
            list[list.getCount() - 1].append(piece);
        } else {
            list.append(CharString(piece));
        }
        continuing = !ended;
    }
    std::fclose(file);
    return list.getCount();
}

int WriteTextLines(const char* path, const KUtils::TextList& list, int append) {
    if (!path || list.getCount() == 0) return -1;
    FILE* file = OpenFileUtf8(path, append ? "at" : "wt");
    if (!file) return -1;
    int written = 0;
    for (const CharString& line : list) {
        const char* text = line.c_str() ? line.c_str() : "";
        if (std::fputs(text, file) < 0 || std::fputc('\n', file) == EOF) break;
        ++written;
    }
    std::fclose(file);
    return written;
}

int CreateDirectories(const char* path, int* created) { return CreatePathDirectories(path, created); }

int EnsureDirectories(const char* path) { return CreatePathDirectories(path, nullptr); }

int MissingDirectoryLevels(const char* path) {
    if (!path || !FitsPath(path)) return 0;
    const std::string working = path;
    int missing = 0;
    // A level that could not be looked at is not counted: the count is
    // recorded before the levels are made, and a revert would take it away.
    for (size_t j = 3; j < working.size(); ++j)
        if (IsPathSeparator(working[j]) && (missing > 0 || KUtils::isMissing(working.substr(0, j).c_str()))) ++missing;
    return missing;
}

std::string DeepestExistingDirectory(std::string path) {
    while (!path.empty() && !KUtils::fileExists(path.c_str())) {
        path.pop_back();
        const size_t separator = path.find_last_of("\\/");
        path.resize(separator == std::string::npos ? 0 : separator + 1);
    }
    return path;
}

const char* WildcardFolderRefusal(const std::string& folder) {
    const std::string directory = WithoutTrailingSeparators(folder);
    if (directory.empty()) return "no folder was given";
    if (!FitsPath(directory.c_str())) return "the folder's path is too long";
    const size_t start = AfterRoot(directory);
    if (start == std::string::npos) return "the folder's path is relative";
    const std::vector<std::string> parts = FolderComponents(directory, start);
    for (const std::string& part : parts) {
        if (part == "..") return "the folder's path holds \"..\"";
    }
    if (parts.empty()) return kRootFolderRefusal;
    if (plat::holdsDrive(directory.c_str())) return kDriveRootRefusal;
    if (IsSymbolicLink(directory)) return "the folder is a symbolic link";
    return nullptr;
}

bool LiesDirectlyBelowRoot(const std::string& folder) {
    // Judged as the platform reports the place, so that a drive's folder
    // reached by its Linux path is below the drive's root, as its name is.
    std::string linuxPath;
    const std::string directory = WithoutTrailingSeparators(
        plat::mapPath(folder.c_str(), linuxPath) == plat::kErrorSuccess ? plat::reportedPath(linuxPath) : folder);
    const size_t start = AfterRoot(directory);
    return start != std::string::npos && FolderComponents(directory, start).size() == 1;
}

std::string FolderAnswerProblem(std::string_view folder) {
    if (folder.empty()) return "No folder was given.";
    if (folder.size() > static_cast<size_t>(kMaxPathChars))
        return "The folder is longer than " + std::to_string(kMaxPathChars) + " characters.";
    if (const std::string control = FirstControlCharacter(folder); !control.empty())
        return "A folder cannot hold a tab, a line break or another control character (the answer holds " + control +
               ").";
    const std::string path(folder);
    // Windows names no file with these, so neither the install nor the
    // uninstall's wildcards could tell the folder apart from a pattern.
    for (size_t j = 0; j < path.size(); ++j) {
        if (std::strchr(kWildcardCharacters, path[j]) == nullptr || (path[j] == ':' && j == 1)) continue;
        return std::string("A folder cannot hold the character '") + path[j] +
               "': none of * ? | < > \" may appear in it, nor ':' after the drive.";
    }
    // The install takes a path holding a '[' before a ']' for one whose
    // variable was left unexpanded, and writes nothing there.
    if (const size_t open = path.find('['); open != std::string::npos && path.find(']', open) != std::string::npos)
        return "A folder cannot hold a '[' before a ']': the installer would take the text between them for a "
               "variable.";
    if (!plat::isOnDrive(path.c_str())) {
        const bool drivePath = path.size() > 2 && path[1] == ':' && KUtils::isPathSeparator(path[2]);
        if (drivePath) return "There is no drive " + path.substr(0, 2) + " on this computer.";
        return "\"" + path + "\" is not an absolute path on a drive, such as C:\\Program Files.";
    }
    // Every level is named as it is: a "." or ".." would make the folder's
    // path another text than the one its files are recorded and removed by.
    for (const std::string_view part : KUtils::pathLevels(path)) {
        if (part == "." || part == "..")
            return "\"" + path + "\" holds a \"" + std::string(part) + "\" level: name the folder without it.";
        if (part.size() > kMostNameBytes)
            return "A folder name may have at most " + std::to_string(kMostNameBytes) + " bytes; one has " +
                   std::to_string(part.size()) + ".";
    }
    return ProblemOnTheWay(path);
}

int DeleteDirectoryTree(const char* path) {
    if (!path || !*path || !FitsPath(path)) return 0;
    std::string directory = WithBackslashes(path);
    while (!directory.empty() && directory.back() == '\\') directory.pop_back();
    if (directory.empty()) return 0;
    int removed = 0;
    for (const std::string& level : FindEmptyDirectoryChain(directory)) {
        if (RemoveDirectoryUtf8(level.c_str()) != 0) break;
        ++removed;
    }
    return removed;
}

bool KeptFiles::keep(const std::string& path) {
    const auto same = [&](const std::string& other) {
        return KUtils::compareTextNoCase(other.c_str(), path.c_str()) == 0 ||
               plat::sameMappedPath(other.c_str(), path.c_str());
    };
    if (std::none_of(paths.begin(), paths.end(), same)) return false;
    if (std::none_of(matched.begin(), matched.end(), same)) matched.push_back(path);
    return true;
}

int DeleteFilesByPattern(const char* directory, const char* pattern, int removeEmpty, PConsole* log,
                         std::vector<LeftFile>* failed, KeptFiles* kept, bool folderMade,
                         std::vector<LeftFile>* passedOver, OtherInstallations* others) {
    if (!directory || !pattern) return -1;
    const std::string folder = WithoutTrailingSeparators(directory);
    if (const char* refusal = RefusalOf(folder, pattern)) {
        LogLine(log, "WARNING: Deleting \"%s\" in \"%s\" refused: %s", pattern, directory, refusal);
        const bool tooHigh = refusal == kRootFolderRefusal || refusal == kDriveRootRefusal;
        NoteRefusedMatches(folder, pattern, std::string("the wildcard deletion was refused: ") + refusal, tooHigh,
                           failed, kept);
        return -1;
    }
    // Standing before the installation, such a folder is shared: it holds
    // the user's own files, or another product's.
    if (!folderMade && LiesDirectlyBelowRoot(folder)) {
        LogLine(log, "WARNING: Deleting \"%s\" in \"%s\" passed over: %s", pattern, directory, kNotMadeBelowRoot);
        NoteRefusedMatches(folder, pattern,
                           "the wildcard deletion \"" + std::string(pattern) + "\" in \"" + folder +
                               "\" was passed over: " + kNotMadeBelowRoot,
                           true, passedOver, kept);
        return 0;
    }
    std::unique_ptr<plat::Folder> opened;
    if (const int error = Files().openFolder(folder.c_str(), opened)) {
        // A folder that is not there holds nothing to delete.
        if (error != plat::kErrorFileNotFound && error != plat::kErrorPathNotFound) {
            LogLine(log, "ERROR: Deleting \"%s\" in \"%s\" failed: the folder cannot be opened (%d)", pattern,
                    directory, error);
            NoteUnreadFolder(folder, pattern, error, failed);
        }
        return -1;
    }
    OthersGuard guard(others);
    const int count = DeleteMatchesIn(*opened, folder, pattern, removeEmpty, failed, kept, guard);
    if (removeEmpty)
        RemoveEmptied(
            *opened, folder, [&] { return Files().removeDirectory(folder.c_str()); }, failed);
    return count;
}

int GetTempDir(char* buffer, int size) {
    if (!buffer || size <= 0) return 1;
    std::string path;
    if (Files().getTempPath(path) != plat::kErrorSuccess) return 1;
    path = WithoutTrailingSeparators(path);
    if (path.size() >= static_cast<size_t>(size)) return 1;
    KUtils::copyText(buffer, path.c_str(), size);
    return 0;
}
