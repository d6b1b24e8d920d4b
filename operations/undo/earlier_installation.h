#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "operations/windows/uninstall_entry.h"

class Installer;

// The changes of the records in an installation's action log, read from
// where it stands to its end, that only its uninstall undoes and no saved
// set brings back, each named once for the user.
std::vector<std::string> ChangesOnlyTheUninstallUndoes(FILE* log);
// The line above those changes, for the installation named.
std::string NotPutBackHeading(const std::string& name);

// What an earlier installation of the product needs to be uninstalled again,
// kept while this run uninstalls it to install anew: its uninstall entry, also
// in a file for a run ended part way, and copies, in the private temporary folder, of its action log and backup file,
// which its uninstall may delete. A revert that gives the earlier
// installation its files back puts these back with them; the copies that are
// still kept go with the object.
class KeptEarlierInstallation {
public:
    KeptEarlierInstallation() = default;
    ~KeptEarlierInstallation();
    KeptEarlierInstallation(const KeptEarlierInstallation&) = delete;
    KeptEarlierInstallation& operator=(const KeptEarlierInstallation&) = delete;

    // Keeps the uninstall entry name and copies of the installation's action
    // log, which belongs at logPath and is read from logCopy (the copy made
    // of the log as it was judged), and of the backup file that the log
    // names, when there is one its uninstall may use: an empty text, or what
    // could not be kept.
    std::string Keep(Installer& engine, const char* name, const char* logPath, const char* logCopy);
    // Keeps the uninstall entry alone, of an installation whose action log
    // is gone: an empty text, or what could not be kept.
    std::string KeepEntryOnly(Installer& engine, const char* name);
    // Moves the copies back to their paths, never over a file that stands
    // there already unless it holds the same bytes, and writes the entry back
    // as it was: each thing that could not be put back, named; a copy that
    // could not be put back stays where it is named.
    std::vector<std::string> PutBack();
    bool EntryRestored() const { return entryRestored_; }
    // What of the installation, as its action log records it, a revert
    // does not put back once its uninstall undid it: each registry key and
    // value but the entry, environment variable, ini value, changed text
    // file and firewall exception, named for the user.
    const std::vector<std::string>& NotPutBack() const { return notPutBack_; }
    const std::string& Name() const { return entry_.name; }

private:
    struct KeptFile {
        std::string path;
        // Empty once the copy is back at path, or left for the user.
        std::string copy;
    };
    // Copies the file at path to a new temporary file, with its permissions
    // and time, kept for it.
    bool KeepCopy(Installer& engine, const std::string& path);
    // Writes the saved entry to a new temporary file that the lock's file
    // names: a run ended part way gives it back from there.
    bool KeepEntry(Installer& engine);

    SavedUninstallEntry entry_;
    std::string entryFile_;
    std::vector<KeptFile> files_;
    bool entryRestored_ = false;
    std::vector<std::string> notPutBack_;
};
