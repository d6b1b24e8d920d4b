#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/system_call.h"

// The files facility on Linux paths taken as they are: '/' is the only
// separator and there are no drive letters. The Linux platform ends here after
// mapping a path, and the cache loader, whose paths are native, calls these
// directly. Results are those of the same calls in platform/files.h.

namespace plat::native {

int open(const std::string& path, unsigned access, Disposition disposition, std::unique_ptr<File>& file);
int openPlainFile(const std::string& path, unsigned access, std::unique_ptr<File>& file);
int getInfo(const std::string& path, FileInfo& info);
int getIdentity(const std::string& path, FileIdentity& identity);
int createPrivateFile(const std::string& path);
int tryUnnamedFileIn(const std::string& folder);
int onlyOwnerMayChange(const std::string& path, bool& onlyOwner);
int openTrustedFile(const std::string& path, FILE*& stream, FileTrust& trust);
int createDirectory(const std::string& path, mode_t mode = 0777);
// As createDirectory, passing no symbolic link on any level above the new
// folder: 681 when one is there.
int createDirectoryWithoutLinks(const std::string& path, mode_t mode = 0777);
// Creates the folder and every missing folder above it; 0 when it exists as
// a folder afterwards.
int createDirectoryTree(const std::string& path, mode_t mode);
int copyFile(const std::string& from, const std::string& to);
int moveFile(const std::string& from, const std::string& to);
// The calls are counted under facility, which is the files facility unless a
// store replaces one of its own files.
int replaceFile(const std::string& path, const std::string& bytes, const ReplaceOptions& options,
                Facility facility = Facility::files);
int flushVolume(const std::string& path);
int flushVolumesEarly(const std::vector<std::string>& paths);
int lockForEdit(const std::string& path, std::unique_ptr<HeldLock>& lock);
int deleteFile(const std::string& path);
int removeDirectory(const std::string& path);
// The pattern is a folder up to its last '/' (the current folder without
// one) and a name pattern after it.
int findFirst(const std::string& pattern, FoundFile& found, std::unique_ptr<FileSearch>& search);
int openFolder(const std::string& path, std::unique_ptr<Folder>& folder);
int openFolderOf(const std::string& path, std::unique_ptr<Folder>& folder, std::string& name);
int setModificationTime(const std::string& path, uint64_t fileTime);
int getCurrentDirectory(std::string& path);
int setCurrentDirectory(const std::string& path);
int getModulePath(std::string& path);

// Whether a name matches a pattern of Windows wildcards: '*' any run of
// characters, '?' exactly one, letters compared without regard to ASCII case,
// and a final ".*" that may also match nothing (so "*.*" matches every name).
bool matchesWildcard(const char* pattern, const char* name);

// The error for a path that does not exist: 2 when its folder exists, else 3.
int missingError(const std::string& path);

// Opens path with the open(2) flags without destroying what stands there
// before the caller's whole open has succeeded: O_TRUNC is left out, for the
// caller to apply last (truncateOpened), and a file that O_CREAT would make
// is made with O_EXCL, so that created tells that this open made it and the
// caller can take it away again when a later step fails. Through a link at
// path no file is made. The descriptor, or -1 with errno.
int openKeepingWhatStands(const std::string& path, int flags, mode_t mode, bool& created);
// The same for a file to be written only: with read access too when the
// file allows it, so that closing it can look at its head. flags hold no
// access mode.
int openToWriteKeepingWhatStands(const std::string& path, int flags, mode_t mode, bool& created);
// Empties a file that openKeepingWhatStands opened and did not create (a pipe
// or a device stays as it is, as O_TRUNC leaves them): 0, or -1 with errno.
int truncateOpened(int descriptor);
// Removes the file that an open made when a later step of that open failed;
// errno is kept for the caller to report that failure.
void removeMadeByFailedOpen(const std::string& path);

// Gives the file open on the descriptor its execute bits (wherever it has read
// bits) when it is a regular file without any and starts with an ELF header
// or "#!"; one open for writing only shows no head and is left as it is. 0,
// or -1 with errno when the file could not be looked at or given its bits: a
// program that cannot run is no whole install of it.
int markExecutableIfProgram(int descriptor);
// Whether the file open on the descriptor starts as a program does yet has
// no execute bits, as one whose writer ended before it closed it: 0, or -1
// with errno.
int lacksProgramBits(int descriptor, bool& lacks);

}  // namespace plat::native
