#pragma once

#include <cstdint>
#include <string>

#include "operations/undo/backup_file.h"

class Wini;

// The earlier bytes of the files an install run writes over without keeping
// them in its backup file (entries without BackupExisting), so that the
// run's revert gives them back: a temporary backup file of the same format,
// made at the first file saved and named in the installation lock's file
// before it, so that the next run restores them after a kill. It never goes
// to the installation's folder: a run that succeeds deletes it.
class SavedFiles {
public:
    explicit SavedFiles(Wini& engine) : engine_(engine) {}
    SavedFiles(const SavedFiles&) = delete;
    SavedFiles& operator=(const SavedFiles&) = delete;

    // Saves the bytes of the file at path, whose checksum will be checksum
    // once the run has written it: empty, or why nothing was saved.
    std::string save(const std::string& path, uint32_t checksum);
    // Where the next saved file starts, for withdraw; before the first, where
    // the first will.
    int64_t mark() { return path_.empty() ? BackupFile::kHeaderSize : file_.markRecords(); }
    // Takes the files saved since mark out again: whether it could.
    bool withdraw(int64_t mark) { return file_.withdrawRecords(mark); }
    // Forces the files saved so far to the disk: 0, or -1 when it could not.
    [[nodiscard]] int force() { return path_.empty() ? 0 : file_.flush(); }
    // Writes the end record: whether it could, or nothing was saved.
    bool close();
    // The file's path; empty while nothing was saved.
    const std::string& path() const { return path_; }

private:
    Wini& engine_;
    BackupFile file_;
    std::string path_;
    // Why the file could not be made: every later save fails with it.
    std::string unmade_;
};
