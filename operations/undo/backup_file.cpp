#include "operations/undo/backup_file.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/installer_ui.h"
#include "operations/undo/held_folders.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "utility/paths.h"

namespace {

const char kHeader[] = "Orvik Software installer backup file.\n";
constexpr int kHeaderTextLength = sizeof kHeader - 1;
constexpr int kChunk = 32768;
// A name length field (path + NUL) the reader accepts.
constexpr int kNameLengthLimit = 1560;
constexpr const char* kAddSource = "BackupFile::addFile";
// The most of a record held before it is written.
constexpr size_t kRecordBuffer = size_t{1} << 20;

void PutLittleEndian(uint8_t* out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t GetLittleEndian(const uint8_t* in, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(in[i]) << (8 * i);
    return value;
}

bool WriteAll(PStream& stream, const void* data, int length) {
    int written = 0;
    return stream.write(data, length, &written) == 0 && written == length;
}

bool ReadAll(PStream& stream, void* buffer, int length) {
    int read = 0;
    return stream.read(buffer, length, &read) == 0 && read == length;
}

// A record's head: its path, and the size and checksum of its contents,
// which start at contentsStart.
struct RecordHead {
    std::string path;
    int64_t size = 0;
    uint32_t checksum = 0;
    int64_t contentsStart = 0;
};

enum class HeadReading {
    record,
    end,
    // Ended where a record would start: its run could not write the end.
    endMissing,
    damaged,
};

// Reads the head of the record where stream stands, in a file of total
// bytes, leaving the stream at the record's contents.
HeadReading ReadRecordHead(PFileStream& stream, int64_t total, RecordHead& head) {
    if (stream.tell() == total) return HeadReading::endMissing;
    uint8_t lengthBytes[2];
    if (!ReadAll(stream, lengthBytes, 2)) return HeadReading::damaged;
    const int nameLength = static_cast<int>(GetLittleEndian(lengthBytes, 2));
    if (nameLength == 0 || nameLength >= kNameLengthLimit) return HeadReading::damaged;
    char name[kNameLengthLimit];
    if (!ReadAll(stream, name, nameLength)) return HeadReading::damaged;
    if (nameLength == 1) return HeadReading::end;
    name[nameLength - 1] = '\0';
    uint8_t fields[12];
    if (!ReadAll(stream, fields, 12)) return HeadReading::damaged;
    head.path = name;
    head.size = static_cast<int64_t>(GetLittleEndian(fields, 8));
    head.checksum = static_cast<uint32_t>(GetLittleEndian(fields + 8, 4));
    head.contentsStart = stream.tell();
    return head.size < 0 || head.size > total - head.contentsStart ? HeadReading::damaged : HeadReading::record;
}

int OpenForReading(PFileStream& stream, const char* path) {
    return stream.openFile(path, KUtils::kGenericRead, KUtils::kFileShareRead, PFileStream::kModeOpenExisting);
}

void AddDetail(InstallerUI* ui, const std::string& text, int handled) {
    if (ui) ui->AddDetailLine(text.c_str(), handled % InstallerUI::kDetailFlushInterval == 0);
}

// Why the folder of a saved file could not be reached or made again: the
// restore passes no symbolic link.
std::string UnreachedFolderReason(int error) {
    if (error == plat::kErrorStoppedOnSymlink) return "a folder on its way is a symbolic link";
    if (error == plat::kErrorPathNotFound) return "its folder is missing";
    return "its folder cannot be opened: " + plat::errorText(error);
}

// Opens the folder that holds the last entry of path as openFolderOf does,
// and when a level of it is missing, goes down again from the top making each
// missing level in the one above, so that none is made where a symbolic link
// leads: 0, or the error that stopped it. made receives the paths of the
// levels made.
int OpenFolderMakingLevels(const std::string& path, std::unique_ptr<plat::Folder>& folder, std::string& name,
                           std::vector<std::string>& made) {
    plat::Files& files = plat::current().files();
    const int error = files.openFolderOf(path.c_str(), folder, name);
    const size_t root = KUtils::isDriveAbsolutePath(path.c_str())           ? 3
                        : !path.empty() && KUtils::isPathSeparator(path[0]) ? 1
                                                                            : 0;
    if (error != plat::kErrorPathNotFound || root == 0) return error;
    const auto pastSeparators = [&path](size_t at) {
        while (at < path.size() && KUtils::isPathSeparator(path[at])) ++at;
        return at;
    };
    size_t start = pastSeparators(root);
    const size_t firstEnd = path.find_first_of("\\/", start);
    if (firstEnd == std::string::npos) return error;
    std::unique_ptr<plat::Folder> current;
    std::string firstName;
    if (const int opened = files.openFolderOf(path.substr(0, firstEnd).c_str(), current, firstName)) return opened;
    for (size_t end = firstEnd; end != std::string::npos; end = path.find_first_of("\\/", start)) {
        const std::string level = path.substr(start, end - start);
        std::unique_ptr<plat::Folder> next;
        int opened = current->openFolder(level.c_str(), next);
        if (opened == plat::kErrorFileNotFound) {
            opened = current->createFolder(level.c_str());
            if (opened == plat::kErrorSuccess) {
                made.push_back(path.substr(0, end));
                opened = current->openFolder(level.c_str(), next);
            }
        }
        if (opened != plat::kErrorSuccess) return opened;
        current = std::move(next);
        start = pastSeparators(end);
    }
    folder = std::move(current);
    name = path.substr(start);
    return plat::kErrorSuccess;
}

// The detail line that names the levels a restore made for its file.
std::string MadeFoldersLine(const RestoreReport::Entry& entry) {
    std::string line = "Create ";
    for (size_t i = 0; i < entry.madeFolders.size(); ++i) line += (i > 0 ? ", " : "") + entry.madeFolders[i];
    return line + " for " + entry.path + ", whose folder was missing; " +
           (entry.madeFolders.size() > 1 ? "they stay" : "it stays");
}

// The checksum of an open file's contents, as FileChecksum gives it; false
// when the file could not be read whole.
bool ChecksumOf(plat::File& file, uint32_t& checksum) {
    int64_t size = 0;
    if (file.getSize(size) != plat::kErrorSuccess) return false;
    checksum = static_cast<uint32_t>(size);
    const std::unique_ptr<uint8_t[]> buffer(new uint8_t[kChunk]);
    for (;;) {
        uint32_t got = 0;
        if (file.read(buffer.get(), kChunk, got) != plat::kErrorSuccess) return false;
        if (got == 0) return true;
        // Every piece but the last is whole words, so the pieces fold as one.
        XorChecksum(checksum, buffer.get(), got);
    }
}

// Whether a restore may write the entry name of folder: it is missing, a
// plain file that still holds what one of checksums expects, one that holds the
// saved bytes already (holdsSaved tells), or one that otherBytes has written
// over, whose names links receives. Otherwise entry tells what stays: Left
// for contents the user changed (a symbolic link in the file's place among
// them, with otherBytesReason), Failed with its reason.
bool MayRestoreOver(plat::Folder& folder, const std::string& name, const std::vector<uint32_t>& checksums,
                    BackupFile::OtherBytes otherBytes, const std::string& otherBytesReason,
                    const std::function<bool(plat::Folder&, const std::string&)>& holdsSaved,
                    RestoreReport::Entry& entry, uint32_t& links, PConsole* logConsole) {
    plat::FileInfo info;
    const int described = folder.describe(name.c_str(), info);
    links = 0;
    if (described == plat::kErrorFileNotFound) return true;
    const char* path = entry.path.c_str();
    entry.mark = RestoreMark::Failed;
    if (described != plat::kErrorSuccess) {
        entry.reason = "its place cannot be looked at: " + plat::errorText(described);
        return false;
    }
    // A link holds none of the installation's bytes: other bytes, as a
    // changed file's.
    if ((info.attributes & plat::kAttributeReparsePoint) != 0) {
        entry.mark = RestoreMark::Left;
        entry.reason = otherBytesReason;
        if (logConsole) logConsole->printf("A symbolic link stands in place of %s; skipping", path);
        return false;
    }
    if ((info.attributes & plat::kAttributeDirectory) != 0) {
        entry.reason = "a folder stands in its place";
        return false;
    }
    links = info.links;
    if (otherBytes == BackupFile::OtherBytes::writtenOver ||
        (otherBytes == BackupFile::OtherBytes::writtenOverWhereCutShort && links > 1))
        return true;
    // An empty saved file comes back by the same rule: the file the
    // installation wrote over it is its to empty again.
    std::unique_ptr<plat::File> current;
    uint32_t currentChecksum = 0;
    const int opened = folder.openFile(name.c_str(), current);
    if (opened != plat::kErrorSuccess) {
        entry.reason = "the file in its place cannot be opened: " + plat::errorText(opened);
        return false;
    }
    if (!ChecksumOf(*current, currentChecksum) || current->describe(info) != plat::kErrorSuccess) {
        entry.reason = "the file in its place cannot be read: " + plat::lastFailureText();
        return false;
    }
    links = info.links;
    if (std::find(checksums.begin(), checksums.end(), currentChecksum) != checksums.end()) return true;
    // Given back already, by an undo that was ended before it gave the time.
    if (holdsSaved(folder, name)) return true;
    entry.mark = RestoreMark::Left;
    entry.reason = otherBytesReason;
    if (logConsole) logConsole->printf("Saved check sum different than existing one for %s; skipping", path);
    return false;
}

// Opens the plain file at path to read it, from its folder reached without
// passing a symbolic link, never waiting on what stands there.
int OpenPlainFile(const char* path, std::unique_ptr<plat::File>& file) {
    std::unique_ptr<plat::Folder> folder;
    std::string name;
    if (const int error = plat::current().files().openFolderOf(path, folder, name)) return error;
    return folder->openFile(name.c_str(), file);
}

// Whether the open file begins with the backup file's header text; its
// position goes back to the start afterwards (a file that cannot go back is
// read short, which fails its copy).
bool StartsAsBackupFile(plat::File& file) {
    char start[kHeaderTextLength];
    uint32_t got = 0;
    int64_t position = 0;
    const bool matches = file.read(start, kHeaderTextLength, got) == plat::kErrorSuccess && got == kHeaderTextLength &&
                         std::memcmp(start, kHeader, kHeaderTextLength) == 0;
    (void)file.seek(0, plat::SeekOrigin::begin, position);
    return matches;
}

}  // namespace

BackupFile::~BackupFile() { close(); }

int BackupFile::openForWrite(const char* path) {
    if (mode_ != kModeClosed) return -1;
    mode_ = kModeWrite;
    if (openFile(path, KUtils::kGenericWrite, 0, kModeCreateAlways) != 0) {
        error_ = 1;
        return -1;
    }
    if (WriteAll(*this, kHeader, kHeaderSize)) return 0;
    error_ = 1;
    return -1;
}

int BackupFile::openForRead(const char* path) {
    if (mode_ != kModeClosed) return -1;
    if (OpenForReading(*this, path) != 0) return -1;
    char header[kHeaderSize];
    if (!ReadAll(*this, header, kHeaderSize) || std::memcmp(header, kHeader, kHeaderSize) != 0) {
        (void)PFileStream::close();
        return -1;
    }
    mode_ = kModeRead;
    return 0;
}

KUtils::ErrorChain BackupFile::failAdd(int64_t recordStart, const char* format, ...) {
    error_ = 1;
    (void)seek(recordStart);
    KUtils::ErrorChain result;
    va_list args;
    va_start(args, format);
    result.pushV(kAddSource, -1, format, args);
    va_end(args);
    return result;
}

KUtils::ErrorChain BackupFile::addFile(const char* path, int pathBufferSize, uint32_t checksum, bool checksumGiven) {
    // The size of the file as it is opened, so that what is saved is what
    // the record says: a size looked up apart can be missed or stale.
    std::unique_ptr<plat::File> source;
    const int opened = OpenPlainFile(path, source);
    bool isBackupFile = false;
    return addRecord(path, pathBufferSize, opened, source.get(), checksumGiven ? &checksum : nullptr, isBackupFile);
}

KUtils::ErrorChain BackupFile::addOpenFile(const char* path, int pathBufferSize, plat::File& source,
                                           bool& isBackupFile) {
    return addRecord(path, pathBufferSize, plat::kErrorSuccess, &source, nullptr, isBackupFile);
}

KUtils::ErrorChain BackupFile::addRecord(const char* path, int pathBufferSize, int opened, plat::File* source,
                                         const uint32_t* givenChecksum, bool& isBackupFile) {
    KUtils::ErrorChain result;
    isBackupFile = false;
    if (mode_ != kModeWrite) {
        result.push(kAddSource, -1, "Not in write mode");
        return result;
    }
    if (error_) {
        result.push(kAddSource, -1, "There is a previous error");
        return result;
    }
    const int64_t recordStart = tell();
    const int pathLength =
        path && pathBufferSize > 0 ? static_cast<int>(strnlen(path, static_cast<size_t>(pathBufferSize))) : 0;
    // An empty name would read as the end record, a longer one as damage.
    // Nothing is written for it, so the adds after it still go on.
    if (pathLength == 0 || pathLength + 1 >= kNameLengthLimit) {
        result.push(kAddSource, -1, "Error writing file name");
        return result;
    }
    if (opened == plat::kErrorSuccess && StartsAsBackupFile(*source)) {
        isBackupFile = true;
        return result;
    }

    // The record goes out in large writes: the head with the first bytes,
    // then a piece at a time.
    std::vector<uint8_t> pending;
    pending.reserve(kRecordBuffer);
    int64_t flushedEnd = recordStart;
    const auto put = [&pending](const void* data, size_t length) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        pending.insert(pending.end(), bytes, bytes + length);
    };
    const auto flush = [&] {
        const bool written = pending.empty() || WriteAll(*this, pending.data(), static_cast<int>(pending.size()));
        flushedEnd += static_cast<int64_t>(pending.size());
        pending.clear();
        return written;
    };
    uint8_t nameLength[2];
    PutLittleEndian(nameLength, static_cast<uint64_t>(pathLength + 1), 2);
    put(nameLength, 2);
    put(path, static_cast<size_t>(pathLength));
    put("", 1);
    if (opened != plat::kErrorSuccess)
        return failAdd(recordStart, "Error opening file: %s", plat::errorText(opened).c_str());
    int64_t size = 0;
    if (const int error = source->getSize(size))
        return failAdd(recordStart, "Error reading the file's size: %s", plat::errorText(error).c_str());
    uint8_t sizeBytes[8];
    PutLittleEndian(sizeBytes, static_cast<uint64_t>(size), 8);
    put(sizeBytes, 8);
    // Taken from the bytes copied unless given: it precedes them, and is
    // filled in once they are.
    uint32_t checksum = givenChecksum ? *givenChecksum : static_cast<uint32_t>(size);
    const int64_t checksumAt = flushedEnd + static_cast<int64_t>(pending.size());
    uint8_t checksumBytes[4];
    PutLittleEndian(checksumBytes, checksum, 4);
    put(checksumBytes, 4);

    int64_t read = 0;
    const std::unique_ptr<uint8_t[]> buffer(new uint8_t[kChunk]);
    while (read < size) {
        uint32_t got = 0;
        const auto asked = static_cast<uint32_t>(std::min<int64_t>(kChunk, size - read));
        if (const int error = source->read(buffer.get(), asked, got))
            return failAdd(recordStart, "Error copying stream (%i): %s", error, plat::errorText(error).c_str());
        if (got == 0) break;
        read += got;
        // Every piece but the last is whole words, so the pieces fold as one.
        if (!givenChecksum) XorChecksum(checksum, buffer.get(), got);
        put(buffer.get(), got);
        if (pending.size() >= kRecordBuffer && !flush())
            return failAdd(recordStart, "Error writing the record: %s", plat::lastFailureText().c_str());
    }
    if (read != size)
        return failAdd(recordStart, "Copy stream mismatch: wanted %lld bytes, read %lld", static_cast<long long>(size),
                       static_cast<long long>(read));
    PutLittleEndian(checksumBytes, checksum, 4);
    if (checksumAt >= flushedEnd) {
        std::memcpy(pending.data() + (checksumAt - flushedEnd), checksumBytes, 4);
    } else if (!flush() || seek(checksumAt) != 0 || !WriteAll(*this, checksumBytes, 4) || seek(flushedEnd) != 0) {
        return failAdd(recordStart, "Error writing check sum");
    }
    if (!flush()) return failAdd(recordStart, "Error writing the record: %s", plat::lastFailureText().c_str());
    return result;
}

bool BackupFile::withdrawRecords(int64_t mark) {
    if (mode_ != kModeWrite || tell() == mark) return true;
    // The next add, or the end record that close writes, ends the file there.
    return mark >= kHeaderSize && seek(mark) == 0;
}

int BackupFile::close() {
    int result = 0;
    // A file without its end record reads as damaged.
    bool endWritten = true;
    if (mode_ == kModeWrite) {
        const uint8_t endRecord[3] = {1, 0, 0};
        // A failed add left the position at its record's start: end there.
        const int64_t end = tell();
        endWritten = WriteAll(*this, endRecord, 3);
        // Without its end record the file still ends after its last whole
        // record, which a revert of the run reads (see restore).
        if (endWritten || seek(end) == 0) (void)truncate();
    }
    if (mode_ != kModeClosed) result = PFileStream::close();
    if (!endWritten && result == 0) result = -1;
    mode_ = kModeClosed;
    error_ = 0;
    return result;
}

RestoreReport::Entry BackupFile::restoreRecord(const RestorablePaths& restorable, const std::string& path, int64_t size,
                                               const std::vector<uint32_t>& checksums, const LoggedFileTime* time,
                                               PConsole* logConsole, HeldFolders& folders) {
    RestoreReport::Entry entry{path, RestoreMark::Failed, "", {}};
    const char* name = path.c_str();
    if (restorable.count(path) == 0) {
        entry.mark = RestoreMark::Refused;
        entry.reason = "the action log does not record it";
        if (logConsole) logConsole->printf("The action log does not record %s; it is not restored", name);
        return entry;
    }
    const auto walk = [&entry](const char* walked, std::unique_ptr<plat::Folder>& folder, std::string& entryName) {
        return OpenFolderMakingLevels(walked, folder, entryName, entry.madeFolders);
    };
    const int reached = folders.actInFolderOf(name, walk, [&](plat::Folder& folder, const std::string& entryName) {
        uint32_t links = 0;
        if (!MayRestoreOver(
                folder, entryName, checksums, otherBytes_, otherBytesReason_,
                [&](plat::Folder& place, const std::string& placeName) {
                    return holdsContents(place, placeName, size);
                },
                entry, links, logConsole))
            return 0;
        if (const int error = restoreContents(folder, entryName, size, links > 1, time)) {
            entry.reason = plat::errorText(error);
        } else {
            entry.mark = RestoreMark::Restored;
        }
        return 0;
    });
    if (logConsole)
        for (const std::string& made : entry.madeFolders)
            logConsole->printf("Made the missing folder %s", made.c_str());
    if (reached != plat::kErrorSuccess) entry.reason = UnreachedFolderReason(reached);
    if (logConsole && entry.mark == RestoreMark::Restored && size != 0) logConsole->printf("Restored %s", name);
    if (logConsole && entry.mark == RestoreMark::Restored && size == 0)
        logConsole->printf("Zero saved size for %s; creating blank file", name);
    if (logConsole && entry.mark == RestoreMark::Failed)
        logConsole->printf("FAILED to restore %s: %s", name, entry.reason.c_str());
    return entry;
}

int BackupFile::restoreContents(plat::Folder& folder, const std::string& name, int64_t size, bool inPlace,
                                const LoggedFileTime* time) {
    std::unique_ptr<plat::File> target;
    if (inPlace) {
        if (const int error = folder.openFileToChange(name.c_str(), target)) return error;
        int error = copyContents(*target, size);
        if (error == plat::kErrorSuccess) error = target->truncate();
        if (error == plat::kErrorSuccess && time) error = target->setModificationTime(time->seconds, time->nanoseconds);
        if (error == plat::kErrorSuccess) error = target->flush();
        const int closed = target->close();
        return error != plat::kErrorSuccess ? error : closed;
    }
    std::string newName;
    if (const int error = folder.createBeside(name.c_str(), target, newName)) return error;
    int error = copyContents(*target, size);
    if (error == plat::kErrorSuccess && time) error = target->setModificationTime(time->seconds, time->nanoseconds);
    if (error == plat::kErrorSuccess) error = target->flush();
    const int closed = target->close();
    if (error == plat::kErrorSuccess) error = closed;
    if (error == plat::kErrorSuccess) error = folder.renameOver(newName.c_str(), name.c_str());
    // Gone already when the rename was made and only the folder could not be
    // forced to the disk.
    if (error != plat::kErrorSuccess) (void)folder.deleteFile(newName.c_str());
    return error;
}

bool BackupFile::holdsContents(plat::Folder& folder, const std::string& name, int64_t size) {
    std::unique_ptr<plat::File> current;
    int64_t currentSize = 0;
    if (folder.openFile(name.c_str(), current) != plat::kErrorSuccess ||
        current->getSize(currentSize) != plat::kErrorSuccess || currentSize != size)
        return false;
    const int64_t contentsStart = tell();
    const std::unique_ptr<uint8_t[]> saved(new uint8_t[kChunk]);
    const std::unique_ptr<uint8_t[]> standing(new uint8_t[kChunk]);
    bool same = true;
    for (int64_t left = size; same && left > 0;) {
        const int asked = static_cast<int>(std::min<int64_t>(kChunk, left));
        int got = 0;
        uint32_t standingGot = 0;
        same = read(saved.get(), asked, &got) == 0 && got == asked &&
               current->read(standing.get(), static_cast<uint32_t>(asked), standingGot) == plat::kErrorSuccess &&
               standingGot == static_cast<uint32_t>(asked) && std::memcmp(saved.get(), standing.get(), got) == 0;
        left -= asked;
    }
    return seek(contentsStart) == 0 && same;
}

int BackupFile::copyContents(plat::File& target, int64_t size) {
    const std::unique_ptr<uint8_t[]> buffer(new uint8_t[kChunk]);
    for (int64_t left = size; left > 0;) {
        const int asked = static_cast<int>(std::min<int64_t>(kChunk, left));
        int got = 0;
        if (const int error = read(buffer.get(), asked, &got)) return error;
        // The restore checked that the contents lie within the backup.
        if (got != asked) return plat::kErrorInvalidData;
        uint32_t written = 0;
        if (const int error = target.write(buffer.get(), static_cast<uint32_t>(got), written)) return error;
        left -= got;
    }
    return plat::kErrorSuccess;
}

int BackupFile::restore(const RestorablePaths& restorable, PConsole* logConsole, InstallerUI* ui, RestoreReport* report,
                        const SavedFileTimes* times) {
    if (mode_ != kModeRead) return -1;
    if (ui) ui->SetProgress(0);
    if (seek(kHeaderSize) != 0) return -1;
    const int64_t total = getSize();
    // The records are read before any is restored: a file the run wrote
    // more than once has a record each time, and only all of them together
    // tell what the installation may have left there.
    std::vector<RecordHead> records;
    HeadReading reading = HeadReading::record;
    for (RecordHead head; (reading = ReadRecordHead(*this, total, head)) == HeadReading::record;) {
        if (seek(head.contentsStart + head.size) != 0) {
            reading = HeadReading::damaged;
            break;
        }
        records.push_back(std::move(head));
    }
    // A path's first record holds the bytes that were there before the run;
    // each record's checksum is of what the run wrote over the bytes it holds.
    std::unordered_map<std::string, std::vector<uint32_t>> checksumsOf;
    for (const RecordHead& record : records) checksumsOf[record.path].push_back(record.checksum);

    int handled = 0;
    // Each folder is reached once for all its files.
    HeldFolders folders;
    for (const RecordHead& record : records) {
        std::vector<uint32_t>& checksums = checksumsOf[record.path];
        if (checksums.empty()) continue;
        if (ui) ui->KeepAliveQuiet();
        if (seek(record.contentsStart) != 0) return -1;
        const auto time = times ? times->find(record.path) : SavedFileTimes::const_iterator();
        const LoggedFileTime* savedTime = times && time != times->end() ? &time->second : nullptr;
        RestoreReport::Entry entry =
            restoreRecord(restorable, record.path, record.size, checksums, savedTime, logConsole, folders);
        checksums.clear();
        const char* detail = "FAILED to restore ";
        if (entry.mark == RestoreMark::Restored) detail = "Restore ";
        if (entry.mark == RestoreMark::Left) detail = "Left ";
        if (!entry.madeFolders.empty()) AddDetail(ui, MadeFoldersLine(entry), handled);
        const bool leftFor = entry.mark == RestoreMark::Left && !entry.reason.empty();
        AddDetail(ui, detail + entry.path + (leftFor ? ": " + entry.reason : ""), handled++);
        const int64_t done = record.contentsStart + record.size;
        if (ui && record.size != 0)
            ui->SetProgress(total > 0 ? static_cast<int>((done * 100 + total - 1) / total) : 100);
        if (report) report->entries.push_back(std::move(entry));
    }
    if (reading == HeadReading::endMissing) return 1;
    if (reading != HeadReading::end) return -1;
    if (ui) ui->AddDetailLine(nullptr, 1);
    if (report) report->reachedEnd = true;
    return 0;
}

int ExpectStandingFiles(const char* backupPath) {
    PFileStream backup;
    if (backup.openFile(backupPath, KUtils::kGenericRead | KUtils::kGenericWrite, 0, PFileStream::kModeOpenExisting) !=
        0)
        return -1;
    char header[BackupFile::kHeaderSize];
    if (!ReadAll(backup, header, BackupFile::kHeaderSize) || std::memcmp(header, kHeader, BackupFile::kHeaderSize) != 0)
        return -1;
    const int64_t total = backup.getSize();
    // Each folder is walked to once; one the uninstall took away stays so.
    HeldFolders folders(true);
    for (;;) {
        RecordHead head;
        const HeadReading reading = ReadRecordHead(backup, total, head);
        if (reading == HeadReading::end) return backup.close() == 0 ? 0 : -1;
        if (reading != HeadReading::record) return -1;
        // Only a plain file is read, reached without passing a symbolic link
        // and opened without blocking; the restore leaves anything else.
        std::unique_ptr<plat::File> standing;
        uint32_t checksum = 0;
        if (folders.openFile(head.path.c_str(), standing) == plat::kErrorSuccess && ChecksumOf(*standing, checksum)) {
            uint8_t checksumBytes[4];
            PutLittleEndian(checksumBytes, checksum, 4);
            if (backup.seek(head.contentsStart - 4) != 0 || !WriteAll(backup, checksumBytes, 4)) return -1;
        }
        if (backup.seek(head.contentsStart + head.size) != 0) return -1;
    }
}

bool IsBackupFile(const char* path) {
    std::unique_ptr<plat::File> file;
    return OpenPlainFile(path, file) == plat::kErrorSuccess && StartsAsBackupFile(*file);
}

uint32_t FileChecksum(const char* path) {
    std::unique_ptr<plat::File> file;
    int64_t size = 0;
    if (OpenPlainFile(path, file) != plat::kErrorSuccess || file->getSize(size) != plat::kErrorSuccess) return 0;
    uint32_t accumulator = static_cast<uint32_t>(size);
    const std::unique_ptr<uint8_t[]> buffer(new uint8_t[kChunk]);
    for (;;) {
        uint32_t read = 0;
        if (file->read(buffer.get(), kChunk, read) != plat::kErrorSuccess || read == 0) break;
        XorChecksum(accumulator, buffer.get(), read);
        if (read < static_cast<uint32_t>(kChunk)) break;
    }
    return accumulator;
}

void XorChecksum(uint32_t& accumulator, const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t i = 0;
    for (; i + 4 <= length; i += 4) accumulator ^= static_cast<uint32_t>(GetLittleEndian(bytes + i, 4));
    for (; i < length; ++i) accumulator ^= bytes[i];
}

uint32_t ContentChecksum(const void* data, size_t length) {
    uint32_t accumulator = static_cast<uint32_t>(length);
    XorChecksum(accumulator, data, length);
    return accumulator;
}
