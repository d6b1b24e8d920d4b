#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class ErrorList;
class Installer;
class InstallerUI;

// Shortcut kinds, as the description's "Type" names them.
constexpr int kSymlinkShortcut = 1;
constexpr int kFileShortcut = 2;
constexpr int kInternetShortcut = 3;
constexpr int kUninstallShortcut = 4;

// The longest shortcut path a save takes, in UTF-16 units. A longer one is
// refused rather than cut, so that the file saved is the file recorded.
constexpr int kMaxShortcutPathUnits = 519;

// A ".lnk" file at linkPath that opens target; a null arguments or
// workingDir is not written at all. 1 when it was saved.
int CreateFileShortcut(const char* linkPath, const char* target, const char* description, const char* arguments,
                       const char* workingDir);
// An internet shortcut to address; one without a scheme is taken as "http://".
// 1 when it was saved.
int CreateInternetShortcut(const char* linkPath, const char* address);
// A ".lnk" file that starts program, which may be given between double
// quotes as on a command line, with arguments. 1 when it was saved.
int CreateUninstallShortcut(const char* linkPath, const char* program, const char* description, const char* arguments);
// The uninstall shortcut of the engine's product: 0 when its command cannot
// be built.
int MakeUninstallShortcut(Installer& engine, const char* linkPath, const char* description);
// 1 when the file was deleted.
int RemoveShortcutFile(const char* path);

struct ShortcutRequest {
    int kind = 0;
    const char* linkPath = nullptr;
    const char* target = nullptr;
    const char* description = nullptr;
    const char* arguments = nullptr;
    const char* workingDir = nullptr;
};

// Creates a shortcut of a kind the system makes (file, internet or uninstall)
// and, on success, writes "CREATE", a TAB and the link path into record. The
// change's detail line goes to ui, and to errorList when it failed. 1, or 0;
// also when the record would not hold the whole path.
int CreateShortcutOfKind(Installer& engine, const ShortcutRequest& request, char* record, int recordSize,
                         InstallerUI* ui, ErrorList* errorList);
// Whether a shortcut file can be saved at the path: the system's shortcut
// files hold a path of at most kMaxShortcutPathUnits UTF-16 units.
bool ShortcutPathFits(const char* linkPath);
// Why a shortcut was not made: its path does not fit, or the system gave no
// reason of its own for a save that failed.
inline constexpr char kShortcutPathTooLong[] = "its path is longer than a shortcut file can hold";
inline constexpr char kShortcutNotWritten[] = "the shortcut file could not be written";
// The bytes the shortcut of request would have, made at a temporary path of
// the engine's: false when it could not be made or read there.
bool StagedShortcutBytes(Installer& engine, const ShortcutRequest& request, std::string& bytes);
// The detail line "Create  shortcut <path>" or its failed form, which ends
// in why, for a shortcut refused before it was asked for.
void ReportShortcutCreation(InstallerUI* ui, ErrorList* errorList, const char* linkPath, bool done,
                            const std::string& why);
// Deletes the file of a SHORTCUT payload "CREATE<TAB>path": 1, or 0 when it
// cannot be deleted. A payload of another kind gives 1 and no line.
int RemoveShortcutRecord(const char* payload, InstallerUI* ui, ErrorList* errorList);

// What stands at a shortcut's path before the shortcut is made.
enum class ShortcutPlace {
    free,      // nothing, or a folder, where no shortcut can be made
    own,       // a shortcut the run made, or the product's earlier installation
    foreign,   // someone else's file, which is saved before it is replaced
    replaced,  // a file the run replaced by a shortcut already
};

// Tells whose file stands at a shortcut's path, files known by what the file
// system tells them apart by: the run's own shortcuts, those that the
// product's earlier installation recorded as made, and the files the run
// replaced.
class ShortcutOwnership {
public:
    // earlierRecords gives the records of the product's earlier installation
    // when they are first needed.
    explicit ShortcutOwnership(std::function<std::vector<std::string>()> earlierRecords)
        : earlierRecords_(std::move(earlierRecords)) {}

    ShortcutPlace placeOf(const char* linkPath);
    void noteMade(const char* linkPath);
    void noteReplaced(const char* linkPath);

private:
    using FileKey = std::pair<uint64_t, uint64_t>;
    const std::set<FileKey>& earlierShortcuts();

    std::function<std::vector<std::string>()> earlierRecords_;
    bool earlierRead_ = false;
    std::set<FileKey> earlier_;
    std::set<FileKey> made_;
    std::set<FileKey> replaced_;
};
