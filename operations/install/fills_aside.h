#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "engine/records.h"
#include "operations/install/file_writes.h"
#include "platform/threads.h"
#include "utility/console.h"

// A file the run created in a folder of its own, and its record's place in
// the action log.
struct CreatedFile {
    const FileEntry* entry = nullptr;
    std::string folder;
    std::string path;
    PFileConsole::RecordMark beforeRecord;
    PFileConsole::RecordMark afterRecord;
};

// Created files being filled each on a thread of its own while the run goes
// on, at most a given number at once, settled on the run's thread in the
// order they were started.
class FillsAside {
public:
    // The end of a created file's install once it is filled: whether it was
    // installed.
    using Settle = std::function<bool(const CreatedFile&, WriteOutcome)>;
    // Shows the progress of a created file the run waits for.
    using ShowBytes = std::function<void(const CreatedFile&, const FileBytes&)>;

    FillsAside(size_t most, Settle settle, ShowBytes show)
        : most_(most), settle_(std::move(settle)), show_(std::move(show)) {}

    // Starts filling the created file, once fewer than the most are filled:
    // false, the file left open with the caller, when no thread could start.
    bool start(const CreatedFile& created, const std::shared_ptr<const FileBytes>& written,
               std::unique_ptr<plat::File>& file, const FileFill& fill);
    // Whether a file at path is being filled.
    bool holds(const std::string& path) const;
    // Settles the files whose filling is done, oldest first; all of them,
    // waiting, when wait.
    void settle(bool wait);
    // Whether any file settled so far was not installed.
    bool failed() const { return failed_; }

private:
    struct Running {
        CreatedFile created;
        std::shared_ptr<const FileBytes> written;
        std::unique_ptr<plat::File> file;
        std::future<WriteOutcome> outcome;
        // Destroyed before the file: waits for the fill.
        plat::WorkerThread filling;
    };

    void settleOldest();

    const size_t most_;
    Settle settle_;
    ShowBytes show_;
    bool failed_ = false;
    // Last: its fills end before anything they use goes.
    std::deque<Running> running_;
};
