#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/action_log.h"
#include "engine/engine_log.h"
#include "utility/console.h"

// The TAB-separated fields of an undo payload.
inline std::vector<std::string> PayloadFields(const std::string& payload) {
    const std::vector<std::string_view> fields = SplitLogFields(payload);
    return {fields.begin(), fields.end()};
}

// The records of one change, written before it is made, so that a run
// ended part way leaves no change its log does not name; taken back when
// the change then fails. A console that cannot take records back (no action
// log file, so nothing a kill could lose) gets them once the change is made.
class RecordsFirst {
public:
    using Records = std::vector<std::pair<std::string_view, std::vector<std::string>>>;

    RecordsFirst(PConsole* actionLog, PConsole* engineLog)
        : actionLog_(actionLog), engineLog_(engineLog), file_(dynamic_cast<PFileConsole*>(actionLog)) {
        if (file_) mark_ = file_->markRecords();
    }

    // Writes the records, each a keyword and its fields: whether all of
    // them were, none left otherwise.
    bool write(const Records& records) {
        if (!file_) {
            held_ = records;
            return true;
        }
        written_ = true;
        // Such a change reaches the disk once it is made: its records go
        // there first.
        const ForcedRecords forced(*file_);
        if (writeAll(records)) return true;
        withdraw();
        return false;
    }

    // The change failed: its records go.
    void withdraw() {
        held_.clear();
        if (written_ && !file_->withdrawRecords(mark_))
            LogLine(engineLog_, "ERROR: The record of a change that was not made stays in the action log");
        written_ = false;
    }

    // The change was made: whether its records are all in the log.
    bool keep() {
        const Records held = std::move(held_);
        held_.clear();
        return held.empty() || writeAll(held);
    }

private:
    bool writeAll(const Records& records) {
        for (const auto& [keyword, fields] : records)
            if (!WriteLogFields(*actionLog_, engineLog_, keyword, fields)) return false;
        return true;
    }

    PConsole* actionLog_;
    PConsole* engineLog_;
    PFileConsole* file_;
    PFileConsole::RecordMark mark_{};
    bool written_ = false;
    Records held_;
};

// Makes the folder, its missing levels recorded in the action log before
// they are made and the record made true to what was made after (levels
// made on the way to a folder that failed are recorded like any): an
// uninstall removes them as any folder the installation made. Why it could
// not, else empty. Without an action log, nothing is recorded.
std::string MakeRecordedFolder(PConsole* actionLog, PConsole* engineLog, const std::string& folder);
