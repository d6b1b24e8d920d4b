#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "utility/ref_buffer.h"
#include "utility/text.h"

class PConsole;

// File and directory operations of the engine on UTF-8 paths in the
// system's form, through the utility library and the platform layer. Results
// are 0 for success and -1 for failure unless stated otherwise. Paths longer
// than kMaxPathChars are refused, never cut.

constexpr int kMaxPathChars = 1559;

// The running program's path; "bla" until it is set. Cut to 1559 characters.
void SetModulePath(const char* path);
const char* GetModulePath();

// Mode texts as the C run-time takes them ("rb", "wt", "at", ...). Null on
// failure.
FILE* OpenFileUtf8(const char* path, const char* mode);
// Pipes to commands, as the C run-time opens them: the command runs through
// the system's shell, so it is a shell command and its paths are the
// machine's own. A stream connected to the command's standard output (mode
// "r", "rt", "rb") or standard input ("w", "wt", "wb"); null on failure.
FILE* OpenPipeUtf8(const char* command, const char* mode);
// Closes the stream and waits for its command: the command's exit status,
// or -1.
int ClosePipe(FILE* pipe);
// Fails when the new path exists.
int MoveFileUtf8(const char* oldPath, const char* newPath);
int RemoveFileUtf8(const char* path);
int DeleteFileUtf8(const char* path);
// Deletes the file from its folder, reached without passing a symbolic link
// (a link that others put on the way would lead the deletion to their
// choice): the platform's error, 681 for a link on the way.
int DeleteFileWithoutLinks(const char* path);
// Removes one empty directory.
int RemoveDirectoryUtf8(const char* path);

// Whether the two files hold the same bytes; false when either cannot be
// read.
bool SameFileBytes(const char* first, const char* second);
// The MD5 of the file at path as an MD5 record spells it, read from its
// folder without passing a symbolic link: 0, or the error that stopped it
// (681 for a link on the way). A symbolic link in the file's place, which no
// installation makes, holds none of its bytes: its digest is empty.
int StandingFileDigest(const char* path, std::string& digest);
// The whole file as bytes; length and buffer are written only on success.
// Files of more than INT_MAX bytes are refused.
int ReadWholeFile(const char* path, int* length, RefBuffer<>& buffer);
// Whether a file that could not be opened or looked at with the Win32 error
// is not there, on a drive that is: lost, where a drive taken away would
// bring it back. Only when the deepest level there is a folder reached
// without a link, and the next level is not there at all; a file in a
// folder's place or a link to nothing may give the path back. The thread's
// last failure stays the one judged.
bool IsGoneFromPresentDrive(const char* path, int error);
// Writes the text in text mode. -1 for a null argument, a failed open or a
// short write.
int WriteTextFile(const char* path, const char* text);
// The file's lines, without CR and LF, appended to list. The list's count,
// or -1 for a null path or a failed open.
int ReadTextLines(const char* path, KUtils::TextList& list);
// Writes each item and a line end, appending when append is set. The number
// of lines written (up to the first failed write), or -1 for a null path, an
// empty list or a failed open.
int WriteTextLines(const char* path, const KUtils::TextList& list, int append);

// Creates every missing directory of the path that a separator ends (so a
// directory path needs a trailing separator to be created itself), never
// touching the first three characters (a drive prefix). created, when given,
// receives the number made. Stops at the first that cannot be made.
int CreateDirectories(const char* path, int* created);
// The same without the count.
int EnsureDirectories(const char* path);
// How many directories CreateDirectories would make for the path now: the
// levels below the deepest one that is not surely missing.
int MissingDirectoryLevels(const char* path);
// The deepest directory of path (which a separator ends) that exists, with
// its trailing separator: where CreateDirectories stopped. Empty when none.
std::string DeepestExistingDirectory(std::string path);
// Why a folder that a person gave cannot be installed to, as one sentence:
// it must be an absolute path on one of the platform's drives, at most
// kMaxPathChars long, without control characters (C1 ones too, also as a
// byte 0x80-0x9F that no UTF-8 character holds), the characters that
// Windows keeps for patterns and devices (* ? | < > " and ':' after the
// drive), a '[' before a ']' (which the install takes for a variable left
// unexpanded), a "." or ".." level or a name of more than 255 bytes; no level
// on its way may be a file or a symbolic link, nor one that cannot be
// looked into. Empty when it can be installed to. What the product puts
// there is judged by Installer::DirectoryAnswerProblem.
std::string FolderAnswerProblem(std::string_view folder);
// Why DeleteFilesByPattern refuses to delete in folder, whatever the
// pattern and whoever made the folder (see there), or null when it may
// delete there.
const char* WildcardFolderRefusal(const std::string& folder);
// Whether folder lies directly below a root ("C:\Games", "/srv", or a name
// in a drive's folder reached by its Linux path): one that a wildcard
// deletion goes into only when the installation made it.
bool LiesDirectlyBelowRoot(const std::string& folder);
// Removes the directory when it is empty, and then each parent that held
// nothing but the removed child, one level at a time from the bottom, never
// a directory that holds anything else. The number of levels removed; 0 when
// the directory is missing, not empty or cannot be removed.
int DeleteDirectoryTree(const char* path);
// Deletes the files matching pattern ('*' and '?') in directory and,
// depth first, in its subdirectories; with removeEmpty also each directory
// that is empty afterwards, directory included. Symbolic links are never
// followed. Refused with -1, and a line on log when one is given: an empty,
// relative or root directory, one with a ".." component, one that is a
// symbolic link, and a pattern holding a separator or "..". Passed over with
// 0, and a line on log, in a directory directly below a root that
// folderMade does not say the installation made. The number of files
// deleted, or -1 when directory does not exist or cannot be opened or an
// argument is null. Each matching file that could not be deleted is added to
// failed, when given, with the system's reason, as is each empty folder that
// removeEmpty could not remove, and each folder that could not be read, as
// its path, '\' and the pattern: the matches there and below, which stay. So
// is what a refusal leaves: each match in a folder refused for lying too high
// (those below it are no deletion's), else the folder and the pattern. What
// a deletion passed over leaves goes to passedOver instead, when given: each
// match in the directory itself, or the directory and the pattern when it
// cannot be read. A match that kept names stays, and is neither.
struct LeftFile {
    std::string path;
    std::string reason;
};
// Files that a wildcard deletion leaves on purpose, and those of them that
// it matched.
struct KeptFiles {
    std::vector<std::string> paths;
    std::vector<std::string> matched;

    // Whether path (in any case) is one of paths; it is then noted matched.
    bool keep(const std::string& path);
};
// The files of other installations, which a wildcard deletion never
// reaches (their action logs, backup files and uninstall programs), each
// with the name of its installation, and what deletions passed over for
// them, each once: a folder below the deletion's own that holds one, with
// all below it ("it holds the installation of NAME"), and one of them in
// the deletion's own folder ("it is a file of the installation of NAME").
struct OtherInstallations {
    struct File {
        std::string path;
        std::string installation;
    };
    std::vector<File> files;
    std::vector<LeftFile> passedOver;
};
int DeleteFilesByPattern(const char* directory, const char* pattern, int removeEmpty, PConsole* log = nullptr,
                         std::vector<LeftFile>* failed = nullptr, KeptFiles* kept = nullptr, bool folderMade = false,
                         std::vector<LeftFile>* passedOver = nullptr, OtherInstallations* others = nullptr);
// The platform's temporary folder without trailing separators: 0, or 1.
int GetTempDir(char* buffer, int size);
