/*
 * Inserts groups of lines into a text file after the lines they are matched with, and takes them
 * out again on undo. A description file is parsed into pairs of match and insert groups, and the
 * target is copied to a temporary file that serves as both input and fallback. Lines stream from
 * that copy through a sliding window to the output, which either replaces the target whole or is
 * written over it in place. Pairs are sought in order in a single forward pass, so a modifier
 * serves one apply or one undo.
 */
#include "operations/install/file_modification.h"

#include <algorithm>
#include <cctype>
#include <climits>

#include "engine/action_log.h"
#include "engine/engine_log.h"
#include "engine/file_operations.h"
#include "engine/installer.h"
#include "engine/installer_ui.h"
#include "operations/windows/change_report.h"
#include "platform/errors.h"
#include "platform/platform.h"
#include "utility/files.h"
#include "utility/text.h"

namespace {

constexpr ChangePrefixes kModifyingLine{"Modifying ", "FAILED : Modifying "};
constexpr ChangePrefixes kUndoingLine{"Undoing modifications to ", "FAILED : Undoing modifications to "};
// Why a modification was not made when the system gives no reason of its own.
constexpr char kNotRewritten[] = "the file could not be rewritten";
// What a temporary name may take, its NUL included.
constexpr int kTempPathSize = 1024;
// The line end of the system's text files, for a target that has none.
constexpr const char* kSystemLineEnd = "\r\n";
// The text written to the target at once, at most about.
constexpr size_t kWritePiece = 65536;

// Reads a count as scanf's "%d" does, passing over white space and empty
// lines first, then passes over the rest of its line. False when no count
// can be read there.
bool ReadGroupCount(FILE* file, int& count) {
    int c = std::getc(file);
    while (c != EOF && std::isspace(c)) c = std::getc(file);
    const bool negative = c == '-';
    if (c == '-' || c == '+') c = std::getc(file);
    if (c == EOF || !std::isdigit(c)) return false;
    long long value = 0;
    for (; c != EOF && std::isdigit(c); c = std::getc(file)) {
        // Once past INT_MAX the value stops growing, so a long run of digits cannot overflow it:
        // 99999999999 is read to its end and comes out as INT_MAX.
        if (value <= INT_MAX) value = value * 10 + (c - '0');
    }
    count = static_cast<int>(negative ? -std::min<long long>(value, INT_MAX) : std::min<long long>(value, INT_MAX));
    while (c != EOF && c != '\n') c = std::getc(file);
    return true;
}

// The line end of the file's first line, or the system's for a file
// without one: false when the file cannot be read.
bool FirstLineEnd(const char* path, std::string& end) {
    // Binary mode matters here: text mode on Windows would turn "\r\n" into "\n" and hide the
    // difference being looked for.
    FILE* file = OpenFileUtf8(path, "rb");
    if (!file) return false;
    end = kSystemLineEnd;
    int previous = EOF;
    for (int c = std::getc(file); c != EOF; previous = c, c = std::getc(file)) {
        if (c != '\n') continue;
        end = previous == '\r' ? "\r\n" : "\n";
        break;
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    return !failed;
}

// Line ends are left out of the comparison. The sizes are compared first because this form of
// std::equal reads as many lines from the group as the window holds.
bool SameLines(const std::deque<TargetLine>& window, const LineGroup& group) {
    return window.size() == group.lines.size() &&
           std::equal(window.begin(), window.end(), group.lines.begin(),
                      [](const TargetLine& line, const std::string& wanted) { return line.text == wanted; });
}

// Whether the file at path holds the group's lines one after the other,
// whatever their line ends; false when it cannot be read.
bool HoldsGroup(const std::string& path, const LineGroup& group) {
    FILE* file = OpenFileUtf8(path.c_str(), "rb");
    if (!file) return false;
    std::deque<std::string> window;
    std::string line;
    bool held = false;
    // Keeps the last group.lines.size() lines in the window and compares after each new one. The
    // four-iterator std::equal also compares lengths, so nothing matches before the window is
    // full.
    for (int c = std::getc(file); !held; c = std::getc(file)) {
        if (c != EOF && c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        // A file ending in a line break has no further line after it, while an unended last line
        // still goes through the comparison below before the loop stops.
        if (c == EOF && line.empty()) break;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        window.push_back(std::move(line));
        line.clear();
        if (window.size() > group.lines.size()) window.pop_front();
        held = std::equal(window.begin(), window.end(), group.lines.begin(), group.lines.end());
        if (c == EOF) break;
    }
    std::fclose(file);
    return held;
}

}  // namespace

// A failed open is not reported here; it leaves file_ null, which parse() turns into false.
FileModificationSpec::FileModificationSpec(const char* specPath) : file_(OpenFileUtf8(specPath, "rt")) {}

FileModificationSpec::~FileModificationSpec() {
    if (file_) std::fclose(file_);
}

// Appends to the group as it reads, so after a failure the group may be partly filled; parse()
// then drops it. A count of 0 is valid and gives an empty group, a negative one is refused.
bool FileModificationSpec::readLines(int count, LineGroup& group) {
    if (count < 0) return false;
    std::string line;
    for (int i = 0; i < count; ++i) {
        if (!Installer::ReadLogLine(file_, line)) return false;
        group.lines.push_back(line);
    }
    return true;
}

// Reads pairs until no further count is found. For example, the lines "1", "A", "2", "B", "C" give
// one pair: match A, insert B and C. A pair cut short fails the whole parse, and so does a file
// without any pair. The file is not rewound, so this is to be called once per object.
bool FileModificationSpec::parse() {
    if (!file_) return false;
    matchGroups_.clear();
    insertGroups_.clear();
    int count = 0;
    while (ReadGroupCount(file_, count)) {
        LineGroup match;
        LineGroup insert;
        if (!readLines(count, match) || !ReadGroupCount(file_, count) || !readLines(count, insert)) return false;
        matchGroups_.push_back(std::move(match));
        insertGroups_.push_back(std::move(insert));
    }
    // A read error is not the end of the file.
    return !std::ferror(file_) && !matchGroups_.empty();
}

// Each step depends on the one before, and an early return leaves copied_ or writing_ false, which
// makes apply() and undo() refuse. reason_ is filled only when opening or describing the target
// fails.
FileModifier::FileModifier(Installer& engine, const char* targetPath)
    : engine_(engine), targetPath_(targetPath ? targetPath : "") {
    char name[kTempPathSize];
    if (!targetPath || engine.MakeTempFileName(name, sizeof name) != 0) return;
    tempPath_ = name;
    if (const int error =
            plat::current().files().openPlainFile(targetPath, plat::kAccessRead | plat::kAccessWrite, target_)) {
        reason_ = plat::errorText(error);
        return;
    }
    plat::FileInfo info;
    if (const int error = target_->describe(info)) {
        reason_ = plat::errorText(error);
        return;
    }
    // A target with several hard links is written in place, so that its other names go on sharing
    // the same content; otherwise the new content is gathered in memory and replaces the file.
    replaceWhole_ = info.links <= 1;
    copied_ = copyTarget();
    // The line end is taken from the copy, as reading the target for it has already moved to its
    // end.
    if (!copied_ || !FirstLineEnd(name, lineEnd_)) return;
    input_ = OpenFileUtf8(name, "rb");
    int64_t position = 0;
    // The copying left the target's position at its end; an in-place rewrite has to start from the
    // first byte.
    writing_ = input_ && target_->seek(0, plat::SeekOrigin::begin, position) == 0;
}

FileModifier::~FileModifier() {
    // A rewrite that never finished leaves the target cut short.
    if (writing_ && !replaceWhole_) restoreTarget();
    // Closed only after the restore above, which writes through this handle.
    if (target_) (void)target_->close();
    if (input_) std::fclose(input_);
    if (!tempPath_.empty() && !keepCopy_ && RemoveFileUtf8(tempPath_.c_str()) != 0)
        LogLine(engine_.GetLog(), "WARNING: The temporary copy %s of %s could not be removed", tempPath_.c_str(),
                targetPath_.c_str());
}

// Splits a line into text and line end so that each can be written back unchanged. "a\r\n" gives
// "a" with "\r\n"; an unended last line gives an empty end. False means that nothing is left,
// while an empty line in the middle of the file still returns true.
bool FileModifier::readLine(TargetLine& line) {
    line.text.clear();
    line.end.clear();
    for (int c = std::getc(input_); c != EOF; c = std::getc(input_)) {
        if (c != '\n') {
            line.text += static_cast<char>(c);
            continue;
        }
        const bool crLf = !line.text.empty() && line.text.back() == '\r';
        if (crLf) line.text.pop_back();
        line.end = crLf ? "\r\n" : "\n";
        return true;
    }
    return !line.text.empty();
}

void FileModifier::write(const std::string& bytes) {
    if (replaceWhole_) {
        output_ += bytes;
        return;
    }
    unwritten_ += bytes;
    if (unwritten_.size() >= kWritePiece) writeUnwritten();
}

// After the first failure later pieces are discarded, not written, since a gap would shift
// everything behind it. writeFailed_ stays set and finish() acts on it. A short write counts as a
// failure too.
void FileModifier::writeUnwritten() {
    if (!writeFailed_ && !unwritten_.empty()) {
        uint32_t written = 0;
        writeFailed_ = target_->write(unwritten_.data(), static_cast<uint32_t>(unwritten_.size()), written) != 0 ||
                       written != unwritten_.size();
    }
    unwritten_.clear();
}

// Holds back the line's own end until the next line or finish() writes it. Until then
// insertGroup() and dropWindow() can still change how the last written line ends.
void FileModifier::writeLine(const TargetLine& line) {
    write(pendingEnd_);
    write(line.text);
    pendingEnd_ = line.end;
    wroteLine_ = true;
}

void FileModifier::writeWindow() {
    for (const TargetLine& line : window_) writeLine(line);
    window_.clear();
}

// False when the input ends first; the lines read so far stay in the window and must still be
// written by the caller.
bool FileModifier::fillWindow(size_t count) {
    TargetLine line;
    while (window_.size() < count) {
        if (!readLine(line)) return false;
        window_.push_back(line);
    }
    return true;
}

// Moves forward one line at a time, writing each line that falls out of the window. When found,
// the matching lines are still in the window, unwritten; otherwise everything up to the end of the
// input has been written. The window must be empty on entry, which both callers ensure, and an
// empty group then matches at the current place.
bool FileModifier::findGroup(const LineGroup& group) {
    bool found = fillWindow(group.lines.size());
    while (found && !SameLines(window_, group)) {
        writeLine(window_.front());
        window_.pop_front();
        found = fillWindow(group.lines.size());
    }
    if (!found) writeWindow();
    return found;
}

void FileModifier::insertGroup(const LineGroup& group) {
    if (group.lines.empty()) return;
    // Only the target's last line can lack a line end; it keeps lacking one.
    const bool afterUnendedLine = wroteLine_ && pendingEnd_.empty();
    // With "b" as the unended last line and x, y inserted after it in a "\r\n" file, b gets
    // "\r\n", x gets "\r\n" and y gets none: "b\r\nx\r\ny".
    if (afterUnendedLine) pendingEnd_ = lineEnd_;
    const std::string end = wroteLine_ ? pendingEnd_ : lineEnd_;
    for (size_t i = 0; i < group.lines.size(); ++i) {
        const bool last = i + 1 == group.lines.size();
        writeLine({group.lines[i], afterUnendedLine && last ? std::string() : end});
    }
}

// The line before the dropped ones takes over the end of the last of them. That reverses
// insertGroup() at the end of a file: from "b\r\nx\r\ny" dropping x and y leaves "b", again
// without a line end.
void FileModifier::dropWindow() {
    if (wroteLine_ && !window_.empty()) pendingEnd_ = window_.back().end;
    window_.clear();
}

bool FileModifier::apply(const FileModificationSpec& modification) {
    if (!copied_ || !writing_) return false;
    for (size_t pair = 0; pair < modification.matchGroups().size(); ++pair) {
        // A failed search has consumed the rest of the input, so no later pair could be found
        // either. The groups already inserted stay, and the result is still written by finish().
        if (!findGroup(modification.matchGroups()[pair])) break;
        writeWindow();
        insertGroup(modification.insertGroups()[pair]);
    }
    return finish();
}

bool FileModifier::undo(const FileModificationSpec& modification) {
    if (!copied_ || !writing_) return false;
    const size_t pairs = modification.matchGroups().size();
    std::vector<size_t> unfollowed;
    size_t pair = 0;
    for (; pair < pairs; ++pair) {
        if (!findGroup(modification.matchGroups()[pair])) break;
        writeWindow();
        const LineGroup& inserted = modification.insertGroups()[pair];
        // Reads as many lines as were inserted; if they are not the same lines, the window is
        // written back unchanged below and the pair is remembered.
        const bool whole = fillWindow(inserted.lines.size());
        if (whole && SameLines(window_, inserted)) {
            dropWindow();
        } else {
            unfollowed.push_back(pair);
        }
        writeWindow();
        if (!whole) {
            // This pair was already added to unfollowed above, so the loop after this one must
            // start at the next.
            ++pair;
            break;
        }
    }
    // A match the user changed or took out is followed by nothing.
    for (; pair < pairs; ++pair) unfollowed.push_back(pair);
    if (!finish()) return false;
    // Only lines that stand elsewhere are left: a group that is nowhere was
    // never inserted, or was taken out already, by a run ended part way.
    for (const size_t left : unfollowed) {
        const LineGroup& match = modification.matchGroups()[left];
        const LineGroup& inserted = modification.insertGroups()[left];
        // The temporary copy still holds the target as it was before the undo, so it can be
        // searched after the target has been rewritten.
        if (!inserted.lines.empty() && !match.lines.empty() && HoldsGroup(tempPath_, inserted))
            unfollowed_.push_back(match.lines.back());
    }
    return true;
}

// Copies the rest of the input, writes the held-back line end and makes the result take effect.
// Here the two ways part: replacing leaves the old file as it is until the end, while writing in
// place has to be rolled back from the copy on failure.
bool FileModifier::finish() {
    TargetLine line;
    while (readLine(line)) writeLine(line);
    write(pendingEnd_);
    writeUnwritten();
    const bool readFailed = std::ferror(input_) != 0;
    if (replaceWhole_) {
        writing_ = false;
        // The handle is given up before the file under it is replaced, and reset so that the
        // destructor does not close it again.
        static_cast<void>(target_->close());
        target_.reset();
        const plat::ReplaceOptions options{0666, true, true};
        return !readFailed && plat::current().files().replaceFile(targetPath_.c_str(), output_, options) == 0;
    }
    // Truncating is needed whenever the new content is shorter, as after an undo; otherwise the
    // tail of the old text would remain behind it.
    const bool whole = !writeFailed_ && !readFailed && target_->truncate() == 0 && target_->flush() == 0;
    if (whole) writing_ = false;
    if (!whole) restoreTarget();
    return whole;
}

bool FileModifier::copyTarget() {
    FILE* copy = OpenFileUtf8(tempPath_.c_str(), "wb");
    if (!copy) return false;
    char piece[65536];
    uint32_t got = 0;
    bool copied = true;
    do {
        copied = target_->read(piece, sizeof piece, got) == 0 && std::fwrite(piece, 1, got, copy) == got;
    } while (copied && got > 0);
    // The close is checked as well, because buffered bytes may only reach the disk, or fail to, at
    // that point.
    return std::fclose(copy) == 0 && copied;
}

// Writes the copy back over the target from the start and cuts off what a longer, partial rewrite
// left behind. writing_ is cleared first, so the destructor does not try a second time.
void FileModifier::restoreTarget() {
    writing_ = false;
    FILE* copy = OpenFileUtf8(tempPath_.c_str(), "rb");
    int64_t position = 0;
    bool restored = copy && target_->seek(0, plat::SeekOrigin::begin, position) == 0;
    char piece[65536];
    for (size_t got = 0; restored && copy && (got = std::fread(piece, 1, sizeof piece, copy)) > 0;) {
        uint32_t written = 0;
        restored = target_->write(piece, static_cast<uint32_t>(got), written) == 0 && written == got;
    }
    restored = restored && !std::ferror(copy) && target_->truncate() == 0 && target_->flush() == 0;
    if (copy) std::fclose(copy);
    if (restored) return;
    // The copy may now be the only place with the earlier content, so the destructor must not
    // remove it.
    keepCopy_ = true;
    LogLine(engine_.GetLog(), "ERROR: %s could not be put back; its earlier content is kept in %s", targetPath_.c_str(),
            tempPath_.c_str());
}

bool CopyFileBytes(const char* source, const char* destination) {
    return source && destination && KUtils::copyFileStreams(source, destination) != 0;
}

bool ModifyTextFile(Installer& engine, const FileModificationRequest& request, std::string& payload, InstallerUI* ui,
                    ErrorList* errorList) {
    // Cleared first and set only after success, so the caller gets no record for a change that was
    // not made.
    payload.clear();
    const std::string target = request.target ? request.target : "";
    std::string reason;
    bool done = true;
    const plat::FailureMark mark;
    const char* refusal = nullptr;
    if (request.kind == kAddAfter) {
        const std::string specPath = request.specPath ? request.specPath : "";
        // Built and checked before the target is touched. The undo cuts the record at tabs, so a
        // tab inside a path would make it read the wrong fields.
        const std::string record = JoinPayload({"ADDAFTER", target, specPath});
        if (!request.target || !request.specPath || BreaksLogRecord(target) || BreaksLogRecord(specPath))
            refusal = "its path or its description's holds a tab or line break";
        else if (record.size() > request.recordLimit)
            refusal = kRecordTooLong;
        done = !refusal;
        if (done) {
            FileModificationSpec modification(specPath.c_str());
            done = modification.parse();
            if (!done && mark.reasonSince().empty()) refusal = "its description of the change cannot be read";
            if (done) {
                FileModifier modifier(engine, target.c_str());
                done = modifier.apply(modification);
                // Copied out while the modifier exists; its destructor runs at the end of this
                // block, before the outcome is reported.
                reason = modifier.reason();
            }
        }
        if (done) payload = record;
    }
    if (ui) ui->KeepAliveQuiet();
    ReportChange(ui, errorList, kModifyingLine, target, done,
                 reason.empty() ? ChangeFailure(refusal, mark, kNotRewritten) : reason);
    return done;
}

bool UndoTextFileModification(Installer& engine, char* payload, InstallerUI* ui, ErrorList* errorList,
                              std::vector<std::string>* left) {
    char empty[] = "";
    // The fields are taken in the order they were joined: kind, target, and what then remains at
    // the cursor is the path of the description.
    char* cursor = payload ? payload : empty;
    const char* kind = CutTabField(cursor);
    const char* target = CutTabField(cursor);
    const plat::FailureMark mark;
    const char* refusal = nullptr;
    bool done = KUtils::compareTextNoCase(kind, "ADDAFTER") == 0;
    if (!done) refusal = "the action log records no change of a kind the installer knows";
    std::string reason;
    std::vector<std::string> unfollowed;
    if (done) {
        FileModificationSpec modification(cursor);
        done = modification.parse();
        if (!done && mark.reasonSince().empty()) refusal = "its description of the change cannot be read";
        if (done) {
            FileModifier modifier(engine, target);
            done = modifier.undo(modification);
            reason = modifier.reason();
            if (done) unfollowed = modifier.unfollowedMatches();
        }
    }
    if (ui) ui->KeepAliveQuiet();
    ReportChange(ui, errorList, kUndoingLine, target, done,
                 reason.empty() ? ChangeFailure(refusal, mark, kNotRewritten) : reason);
    // Lines left in place do not make the undo fail. They are always logged, and go to left when
    // given, else to errorList.
    for (const std::string& match : unfollowed) {
        const std::string line =
            "Left the lines inserted after \"" + match + "\" in " + target + ": they no longer follow it";
        LogLine(engine.GetLog(), "Uninstall: %s", line.c_str());
        if (ui) ui->AddDetailLine(line.c_str(), 0);
        if (left) {
            left->push_back(line);
        } else if (errorList) {
            errorList->Add(line.c_str());
        }
    }
    return done;
}
