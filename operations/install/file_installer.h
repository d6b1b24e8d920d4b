#pragma once

#include <memory>
#include <set>
#include <string>

#include "engine/records.h"

class BackupFile;
class InstallerUI;
class PayloadReadAhead;
class PFileConsole;
class SavedFiles;
class Wini;

// Whether the entry's file, when it is created where nothing was, is
// written as the payload gives its pieces.
bool IsWrittenInPieces(const FileEntry& entry);

// Installs the file entries of one run: each file's folder made and
// recorded, its old bytes saved (to backup with BackupExisting, else to
// saved, for the run's revert alone), its record written before it is
// changed, and a change that is not made taken out of the action log again.
class FileInstaller {
public:
    // The payload files come from readAhead when given, else from the engine.
    FileInstaller(Wini& engine, InstallerUI* ui, PFileConsole& actionLog, BackupFile& backup, SavedFiles& saved,
                  PayloadReadAhead* readAhead);
    // Waits for the files still being filled.
    ~FileInstaller();
    FileInstaller(const FileInstaller&) = delete;
    FileInstaller& operator=(const FileInstaller&) = delete;

    // Entry index of count; false when it failed.
    bool install(const FileEntry& entry, int index, int count);
    // Waits for the files filled aside: whether all of them were installed.
    bool finishFillsAside();
    // Whether any file was saved to the backup file.
    bool filesSaved() const;
    // The folders the run wrote files to.
    const std::set<std::string>& writtenFolders() const;
    // Waits for the flushes begun while the files were written: the Win32
    // error of the first that failed, with a folder of its, or 0.
    int earlyFlushFailure(std::string& folder);

private:
    class EarlierInstallation;
    class Run;
    std::unique_ptr<Run> run_;
};
