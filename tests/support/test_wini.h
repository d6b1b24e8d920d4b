#pragma once

#include <string>

#include "engine/file_operations.h"
#include "operations/windows/wini.h"
#include "tests/support/log_capture.h"
#include "tests/support/memory_payload.h"

// A Wini that reads a description text as a run does before its front end
// starts, without one. Its engine log is kept in engineLog, and tests reach
// the engine's records through the accessors.
class TestWini : public Wini {
public:
    TestWini() : Wini(0, 0, 0) {
        SetLog(&engineLog);
        SetPayloadSource(&payload);
    }

    // The whole XML text of the description: 0, or -1 when a stage failed.
    int Load(const std::string& description) {
        payload.files["install.xml"] = description;
        if (LoadDescription(&engineLog) != 0) return -1;
        if (ReadDescriptionSections(&engineLog, 0) != 0) return -1;
        return PrepareVariables(nullptr, &engineLog, 0);
    }

    PXML& description() { return description_; }
    // As the install run does once it has put its action log in place: the
    // temporary names its log and backup had, which the lock's file gives,
    // are free again.
    void placedItsLog() {
        logPlaced_ = true;
        for (std::string* name : {&lockedLogName_, &lockedBackupName_}) {
            char path[kPathSize] = {};
            if (MakeTempFileName(path, sizeof path) == 0) DeleteFileUtf8(path);
            *name = path;
        }
    }
    std::string lockedLogName() const { return lockedLogName_; }
    std::string lockedBackupName() const { return lockedBackupName_; }
    // As a failed install run is, before the pages that revert it.
    void revertedItsRun() { failed_.install = 1; }
    // As an install run that did its work is.
    void didItsInstallWork() { installWorkDone_ = true; }
    using Wini::FailInstalledRun;
    using Wini::ReportRunSucceeded;
    PArray<DialogDesc>& dialogs() { return dialogs_; }
    PArray<FileSet>& fileSets() { return fileSets_; }
    PArray<FileEntry>& fileEntries() { return fileEntries_; }
    ColourTheme& theme() { return colourTheme_; }
    PArray<PTriple<CharString, CharString, CharString>>& backupSets() { return uninstalledBackups_; }
    PArray<PPair<CharString, CharString>>& setAsideFiles() { return copiedBackupFiles_; }

    MemoryPayload payload;
    LogCapture engineLog;
};
