#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "utility/char_string.h"

namespace plat {
class File;
}

// Tests and operations on files and folders by UTF-8 name, through the
// platform's files facility (platform/files.h), which also says how names are
// mapped to Linux paths. A null name fails like a missing one.
//
// The cache loader's flavour (built with KUTILS_NATIVE_PATHS) passes the names
// of isDirectory, createDirectoryTree and fopenUtf8, and the patterns of
// PFileList, to Linux unchanged: '/' is the only separator there, '\' an
// ordinary character, and there are no drive letters.

namespace KUtils {

// 1 when the name is an existing file or folder, else 0.
int fileExists(const char* path);
// 1 when nothing is at path, as far as the system can tell, else 0: a path
// that cannot be looked at (an I/O error, a folder that may not be read) is
// not missing, so that nothing is passed over as gone that may be there.
int isMissing(const char* path);
// 1 when the name is an existing folder, else 0.
int isDirectory(const char* path);
// Creates one folder: 1 when it was created or a folder of that name exists,
// 0 otherwise (a file of that name included).
[[nodiscard]] int createDirectory(const char* path);
// Creates every folder up to the path's last separator, so a file's path gets
// its folders and a folder path needs a trailing separator to be created
// itself. 1, or 0 for a null, empty or too long (260 or more) path or when a
// folder cannot be created.
[[nodiscard]] int createDirectoryTree(const char* path);
// Each 1 on success, 0 on failure. copyFile replaces an existing target;
// moveFile fails when the target exists.
[[nodiscard]] int copyFile(const char* from, const char* to);
[[nodiscard]] int moveFile(const char* from, const char* to);
int deleteFile(const char* path);
// Copies through the C run-time's streams ("rb" to "wb") in pieces of 1024
// bytes. 1, or 0 when either file cannot be opened (a source that cannot be
// opened leaves the target alone) or a read, a write or the closing of the
// target fails.
[[nodiscard]] int copyFileStreams(const char* from, const char* to);
// The C run-time's fopen with its text mode (platform/text_stdio.h); null with
// errno on failure.
[[nodiscard]] FILE* fopenUtf8(const char* path, const char* mode);
// Opens an existing file to read by its descriptor, with no buffer of its
// own between the system and the caller's reads: 0, or the Win32 error with
// errno set.
[[nodiscard]] int openToRead(const char* path, std::unique_ptr<plat::File>& file);

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
// Closes its stream when it goes.
using FileHandle = std::unique_ptr<FILE, FileCloser>;

// Times in seconds since 1970; 0 when the name cannot be read.
int64_t getFileModificationTime(const char* path);
int64_t getFileAccessTime(const char* path);
// Sets only the last-write time, of files and folders alike: 1 or 0.
[[nodiscard]] int setFileModificationTime(const char* path, int64_t seconds);
// Flushes the stream and forces its file to the disk: 0, or -1 on failure.
[[nodiscard]] int commitFile(FILE* stream);

// A null handle when the current folder cannot be read.
CharString getCurrentDirectory();
// Makes the folder of the named file the current folder and copies its full
// path, ending in a separator, into output (at most size - 1 chars; nothing
// for a null output or size <= 0). 1, or 0 with a zero-length output for a
// null or empty name, a full path beyond 1000 chars or a folder path of 260
// chars or more, or a folder that cannot be made current.
int setWorkingDirectoryToFile(const char* path, char* output, int size);
// Creates a new, empty file named prefix + a letter + the last five decimal
// digits of the thread id + suffix: the first letter from 'a' to 'z' whose
// name does not exist. The file is created exclusively and never through a
// symbolic link. out is the name, or a null handle when no file could be
// created. A null prefix or suffix counts as empty.
void makeTempName(CharString& out, const char* prefix, const char* suffix);

// The running program's file: 1, or 0 with a zero-length buffer.
int getModulePath(char* buffer, int size);
// The same cut after its last separator, which stays.
int getModuleDirectory(char* buffer, int size);
// The platform's private temporary folder without its final separator;
// returns its length. When it cannot be had (or does not fit), "C:" as far as
// it fits and the bytes copied; 0 when size <= 0.
int getTempPath(char* buffer, int size);

}  // namespace KUtils
