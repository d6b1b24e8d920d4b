#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"

class ErrorList;
class Installer;
class InstallerUI;

// Changes to text files of other programs: after a group of consecutive
// lines, a group of lines is inserted, and an undo takes exactly those lines
// out again. The modification file is read in the run-time's text mode. The
// target is read and written as bytes, each of its lines keeping its own line
// end, so that a rewrite changes only the lines it inserts or takes out and
// an undo gives back the bytes the target had. Lines are held whole,
// whatever their length.

// The only kind of modification: insert after the match group.
constexpr int kAddAfter = 1;

struct LineGroup {
    std::vector<std::string> lines;
};

// A line of a target: its text and the line end it had, "\r\n" or "\n", or
// none for a last line without one.
struct TargetLine {
    std::string text;
    std::string end;
};

// A modification file: pairs of line groups, a match group and the group
// inserted after it. Each group is a line starting with its count (the rest
// of that line ignored) and then exactly that many lines.
class FileModificationSpec {
public:
    explicit FileModificationSpec(const char* specPath);
    ~FileModificationSpec();
    FileModificationSpec(const FileModificationSpec&) = delete;
    FileModificationSpec& operator=(const FileModificationSpec&) = delete;

    // Reads every pair: true when the whole file was complete pairs and
    // there was at least one.
    bool parse();

    const std::vector<LineGroup>& matchGroups() const { return matchGroups_; }
    const std::vector<LineGroup>& insertGroups() const { return insertGroups_; }

private:
    bool readLines(int count, LineGroup& group);

    FILE* file_ = nullptr;
    std::vector<LineGroup> matchGroups_;
    std::vector<LineGroup> insertGroups_;
};

// One target being rewritten from a temporary copy of itself. A file of one
// name is replaced whole, written beside it and renamed over it with its
// mode and owner, which a run ended part way cannot leave half written; one
// of more names is rewritten where it stands, so that every name of it
// follows the change and its undo. Only a plain file is opened, never
// waiting on what stands there. A rewrite that cannot be completed puts the
// copy back, so the target is either changed as asked or left as it was; the
// copy is kept while it is the only whole version of the target.
class FileModifier {
public:
    FileModifier(Installer& engine, const char* targetPath);
    ~FileModifier();
    FileModifier(const FileModifier&) = delete;
    FileModifier& operator=(const FileModifier&) = delete;

    // Each pair's insert group goes after the first match of its match
    // group, searched from where the previous pair ended. True also when a
    // match group was never found. The inserted lines end as the line before
    // them does; after a last line without a line end, that line gets the
    // target's line end and the last inserted line none.
    bool apply(const FileModificationSpec& modification);
    // Drops each pair's insert group where it directly follows its match,
    // giving the line before it the line end of the group's last line. A
    // group that no longer follows its match stays, and is never taken out
    // further down: an identical line there may be the user's.
    bool undo(const FileModificationSpec& modification);
    // The last line of each match that its insert group no longer follows,
    // found or not (the user may have changed it), where that group stands
    // elsewhere in the target.
    const std::vector<std::string>& unfollowedMatches() const { return unfollowed_; }
    // Why the target could not be opened: the system's words, or empty.
    const std::string& reason() const { return reason_; }

private:
    bool readLine(TargetLine& line);
    // Writes bytes to the target, a piece at a time.
    void write(const std::string& bytes);
    void writeUnwritten();
    // A line's end is written when the next line follows, so that the line
    // before an insertion can still be given one.
    void writeLine(const TargetLine& line);
    void writeWindow();
    void insertGroup(const LineGroup& group);
    void dropWindow();
    // Fills the window up to count lines: false when the input ended first.
    bool fillWindow(size_t count);
    // Slides the window over the input until it equals the group: false
    // when the input ended first (the window is then written).
    bool findGroup(const LineGroup& group);
    // Copies the rest of the input and closes the target; on any failure
    // the target gets its copy back.
    bool finish();
    void restoreTarget();
    // Copies the target's bytes into the temporary copy: false when either
    // fails.
    bool copyTarget();

    Installer& engine_;
    std::string targetPath_;
    std::string tempPath_;
    std::string reason_;
    FILE* input_ = nullptr;
    // The target, open to be read and rewritten where it stands.
    std::unique_ptr<plat::File> target_;
    // Whether the target is replaced whole by output_, rather than rewritten.
    bool replaceWhole_ = false;
    std::string output_;
    // Whether the target is being rewritten, and not yet whole.
    bool writing_ = false;
    std::deque<TargetLine> window_;
    // The target's first line end, for lines that follow one without any.
    std::string lineEnd_;
    // The end of the last line written, not yet written itself.
    std::string pendingEnd_;
    // Text for the target not yet written.
    std::string unwritten_;
    bool wroteLine_ = false;
    bool copied_ = false;
    bool writeFailed_ = false;
    bool keepCopy_ = false;
    std::vector<std::string> unfollowed_;
};

// One modification asked for: the names as the caller has them, and how
// long its payload may be.
struct FileModificationRequest {
    const char* target = nullptr;
    const char* specPath = nullptr;
    int kind = kAddAfter;
    size_t recordLimit = SIZE_MAX;
};

// Copies source to destination byte for byte, replacing what destination
// held: false when either cannot be opened or a read or write fails.
bool CopyFileBytes(const char* source, const char* destination);

// Applies one modification of kind (kAddAfter; other kinds do nothing and
// succeed) and gives the action-log payload "ADDAFTER", target and specPath.
// A modification whose payload would not fit in recordLimit bytes or would
// break the log's record fails untouched. The
// detail line "Modifying <target>" or its "FAILED : " form goes to ui, a
// failed one also to errorList.
bool ModifyTextFile(Installer& engine, const FileModificationRequest& request, std::string& payload, InstallerUI* ui,
                    ErrorList* errorList);

// Undoes one MODIFYFILE payload, cut into its fields in place; the detail
// line is "Undoing modifications to <target>" or its "FAILED : " form.
// Inserted lines that no longer follow their match stay, each group named
// in a detail line "Left the lines inserted after "MATCH" in <target>: they
// no longer follow it", which goes to left when given, else to errorList.
bool UndoTextFileModification(Installer& engine, char* payload, InstallerUI* ui, ErrorList* errorList,
                              std::vector<std::string>* left = nullptr);
