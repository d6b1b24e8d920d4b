/*
 * Turns printed values into prefixed text and passes it to the virtual write, which sends it to a
 * file, a standard stream or a list of other consoles. The file console can also divert write into
 * a string, so that whole records reach the stream in one call. It tracks the file position and,
 * on request, a copy of the written bytes, with which it cuts off failed records, withdraws
 * earlier ones and rewrites the file. Marks taken before a withdrawal are adjusted when they are
 * used.
 */
#include "utility/console.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/errors.h"
#include "utility/time_stamp.h"

namespace {

// Room for "%4i:  " of any counter, the time stamp and its four blanks.
constexpr int kPrefixSize = 128;
constexpr char kAlertMark[] = "*** ALERT! ";

int textLength(const char* text) { return static_cast<int>(std::strlen(text)); }

// The whole formatted text, however long; "" when it cannot be formatted.
std::string formatted(const char* format, va_list args) {
    // Formatting uses up a va_list, so the measuring pass works on a copy and leaves args for the
    // second pass.
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length <= 0) return {};
    std::string text(static_cast<size_t>(length), '\0');
    // The extra byte is the string's own terminator, which vsnprintf overwrites with another zero.
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

// The bytes before the first zero byte, at most length of them.
int lengthToZero(const char* text, int length) {
    if (text == nullptr || length <= 0) return 0;
    // Bounded by length, so an unterminated text is not read past its end; "ab\0cd" with length 5
    // gives 2.
    return static_cast<int>(strnlen(text, static_cast<size_t>(length)));
}

}  // namespace

// --- PConsole ----------------------------------------------------------------

int PConsole::open(const char*, int) { return -1; }

int PConsole::close() { return -1; }

void PConsole::clear() {}

PReadableConsole* PConsole::getReadable() { return nullptr; }

// Each call uses up a line number when numbering is on, so it must run once per line. Counter 7
// gives "   7:  ", followed by the time stamp and its blanks if that flag is set too.
void PConsole::formatPrefix(char* buffer, int size) {
    buffer[0] = '\0';
    if ((flags_ & kLineNumber) != 0) KUtils::formatText(buffer, size, "%4i:  ", lineNumber_++);
    if ((flags_ & kTimeStamp) != 0) {
        const int used = textLength(buffer);
        KUtils::getTimeStamp(buffer + used, size - used);
        KUtils::appendText(buffer, "    ", size);
    }
}

void PConsole::writePrefix() {
    char prefix[kPrefixSize];
    formatPrefix(prefix, sizeof prefix);
    write(prefix, textLength(prefix));
}

void PConsole::writeText(const char* text) { write(text, textLength(text)); }

void PConsole::writeLineEnd() { write("\r\n", 2); }

// Makes a single write without a line end, for consoles such as PBufConsole that keep every write
// as a line of its own; printLine's three writes would become three lines there.
void PConsole::writeJoined(const char* text) {
    char prefix[kPrefixSize];
    formatPrefix(prefix, sizeof prefix);
    std::string line = prefix;
    line += text;
    write(line.data(), static_cast<int>(line.size()));
}

void PConsole::printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    printfV(format, args);
    va_end(args);
}

void PConsole::printfV(const char* format, va_list args) {
    // Checked before the prefix is made, so a disabled console does not use up line numbers.
    if (!enabled_) return;
    const std::string text = formatted(format, args);
    writePrefix();
    write(text.data(), static_cast<int>(text.size()));
    writeLineEnd();
}

void PConsole::alert(const char* format, ...) {
    if (!enabled_) return;
    va_list args;
    va_start(args, format);
    const std::string body = kAlertMark + formatted(format, args);
    va_end(args);
    writePrefix();
    write(body.data(), static_cast<int>(body.size()));
    writeLineEnd();
}

void PConsole::printLine(const char* text) {
    if (!enabled_) return;
    writePrefix();
    writeText(text != nullptr ? text : "");
    writeLineEnd();
}

// Each call writes a prefix, so a line built from several print calls has one in front of each
// part.
void PConsole::print(const char* text) {
    if (!enabled_) return;
    writePrefix();
    writeText(text != nullptr ? text : "");
}

// text must not be null here: it is appended to a std::string without the "" that printLine puts
// in its place.
void PConsole::printJoined(const char* text) {
    if (!enabled_) return;
    writeJoined(text);
}

void PConsole::printfJoined(const char* format, ...) {
    if (!enabled_) return;
    va_list args;
    va_start(args, format);
    const std::string text = formatted(format, args);
    va_end(args);
    writeJoined(text.c_str());
}

// Has its own prefix, a number without padding and no time stamp: counter 7 and value 42 give "7:
// 42".
void PConsole::printInt(int value) {
    if (!enabled_) return;
    char text[kPrefixSize];
    if ((flags_ & kLineNumber) != 0) {
        KUtils::formatText(text, sizeof text, "%i:  ", lineNumber_++);
        writeText(text);
    }
    KUtils::formatText(text, sizeof text, "%i", value);
    writeText(text);
}

void PConsole::printIntLine(int value) {
    // printInt checks this as well, but without the check here a disabled console would still
    // write the line end.
    if (!enabled_) return;
    printInt(value);
    writeLineEnd();
}

void PConsole::putChar(char c) { write(&c, 1); }

// --- PFileConsole ------------------------------------------------------------

PFileConsole::~PFileConsole() { closeStream(); }

int PFileConsole::open(const char* path, int mode) {
    closeStream();
    writeFailed_ = false;
    writeFailure_.clear();
    // Copying is switched off by each open, so keepCopy has to be called again afterwards.
    keepsCopy_ = false;
    copy_.clear();
    withdrawn_.clear();
    stream_ = std::make_unique<PFileStream>();
    const bool append = mode == PFileStream::kLogAppend;
    const int error = stream_->openLog(path, append ? PFileStream::kLogAppend : 0);
    // A file created anew starts empty; an appended one ends where it ends.
    position_ = error == 0 && !append ? 0 : kUnknownPosition;
    return error;
}

int PFileConsole::close() {
    // Records reach the system as they are written, which keeps them past the
    // end of the program; the disk gets them all at once, here.
    const bool forced = !stream_ || stream_->flush() == 0;
    const int error = closeStream();
    // An error from closing wins over a failed flush. Without a stream, forced is true and
    // closeStream's invalid handle error is returned.
    if (error != 0) return error;
    return forced ? 0 : plat::kErrorIoDevice;
}

int PFileConsole::closeStream() {
    if (!stream_) return plat::kErrorInvalidHandle;
    const int error = stream_->close();
    stream_.reset();
    position_ = kUnknownPosition;
    return error;
}

void PFileConsole::write(const char* text, int length) {
    // While a record is being collected, the pieces printLine writes end up in its string and the
    // stream is not touched.
    if (record_) {
        if (length > 0) record_->append(text, static_cast<size_t>(length));
        return;
    }
    writeThrough(text, length);
}

void PFileConsole::writeThrough(const char* text, int length) {
    if (!stream_) return;
    // The copy takes the bytes before the write and keeps them if it fails, so rewriteFromCopy can
    // still bring them into the file.
    if (keepsCopy_ && length > 0) copy_.append(text, static_cast<size_t>(length));
    const plat::FailureMark mark;
    int written = 0;
    if (stream_->write(text, length, &written) != 0 || written != length) {
        failWrite(mark);
        // After a failed or short write the count can't be relied on; position asks the stream
        // again when it is next needed.
        position_ = kUnknownPosition;
    } else if (position_ != kUnknownPosition) {
        position_ += written;
    }
}

void PFileConsole::failWrite(const plat::FailureMark& mark) {
    writeFailed_ = true;
    // Keeps the reason of the first failure; later ones do not replace it until open or
    // rewriteFromCopy clears it.
    if (writeFailure_.empty()) writeFailure_ = mark.reasonSince();
}

int64_t PFileConsole::position() {
    if (position_ == kUnknownPosition && stream_) position_ = stream_->tell();
    return position_;
}

void PFileConsole::keepCopy() { keepsCopy_ = true; }

// Makes the file equal to the copy, which holds only what was written since keepCopy; anything the
// file held before that is replaced.
int PFileConsole::rewriteFromCopy() {
    if (!stream_ || !keepsCopy_) return plat::kErrorInvalidHandle;
    // Set first because each early return below leaves the stream at an uncertain place.
    position_ = kUnknownPosition;
    if (const int error = stream_->seek(0)) return error;
    if (const int error = stream_->write(copy_.data(), static_cast<int>(copy_.size()), nullptr)) return error;
    // Must follow the write: it removes what a longer file still has behind the copied bytes.
    if (const int error = stream_->truncate()) return error;
    position_ = static_cast<int64_t>(copy_.size());
    writeFailed_ = false;
    writeFailure_.clear();
    return 0;
}

bool PFileConsole::printRecord(const char* text) {
    if (!stream_) return false;
    const int64_t start = position();
    // One write for the whole line: a line written in pieces costs a call
    // for each.
    std::string line;
    record_ = &line;
    printLine(text);
    // record_ points to a local string, so it has to be reset before this method returns.
    record_ = nullptr;
    return writeRecords(line, start);
}

// ends receives the mark behind each record, worked out before anything is written: from position
// 100, lines of 12 and 20 bytes give 112 and 132. The marks hold only if the whole write succeeds,
// so they are cleared otherwise.
bool PFileConsole::printRecords(const std::vector<std::string>& texts, std::vector<RecordMark>& ends) {
    ends.clear();
    if (!stream_) return false;
    const RecordMark start = markRecords();
    std::string lines;
    record_ = &lines;
    for (const std::string& text : texts) {
        printLine(text.c_str());
        RecordMark end = start;
        end.position += static_cast<int64_t>(lines.size());
        if (keepsCopy_) end.copied += lines.size();
        ends.push_back(end);
    }
    record_ = nullptr;
    if (writeRecords(lines, start.position)) return true;
    ends.clear();
    return false;
}

bool PFileConsole::writeRecords(const std::string& lines, int64_t start) {
    // The flag is set aside so that only a failure of this write decides the result; an earlier
    // failure is merged back in below.
    const bool failedBefore = writeFailed_;
    writeFailed_ = false;
    if (!lines.empty()) writeThrough(lines.data(), static_cast<int>(lines.size()));
    if (forceEachRecord_ && !writeFailed_ && !lines.empty()) {
        const plat::FailureMark mark;
        if (stream_->flush() != 0) failWrite(mark);
    }
    // An unknown start or a disabled console counts as failure too, since the caller's record is
    // then not known to be in the file.
    const bool whole = start >= 0 && isEnabled() && !writeFailed_;
    writeFailed_ = failedBefore || !whole;
    // Should the cut fail too, the partial lines stay, for readers to refuse.
    if (!whole && start >= 0) cutBack(start);
    return whole;
}

PFileConsole::RecordMark PFileConsole::markRecords() {
    RecordMark mark;
    mark.position = stream_ ? position() : -1;
    mark.copied = copy_.size();
    // Notes how many withdrawals the mark already reflects, so that moved applies only the later
    // ones.
    mark.withdrawals = withdrawn_.size();
    return mark;
}

// Shifts a mark back by each span withdrawn since it was taken. With a span at 100 of length 40, a
// mark at 180 moves to 140 and one at 120 stays. Spans must be applied in order, as each is given
// in the offsets that held at its time.
PFileConsole::RecordMark PFileConsole::moved(RecordMark mark) const {
    for (size_t span = mark.withdrawals; span < withdrawn_.size(); ++span) {
        const auto [start, length] = withdrawn_[span];
        if (mark.copied < start + length) continue;
        mark.copied -= length;
        if (mark.position >= 0) mark.position -= static_cast<int64_t>(length);
    }
    mark.withdrawals = withdrawn_.size();
    return mark;
}

bool PFileConsole::withdrawRecords(const RecordMark& end) {
    const RecordMark mark = moved(end);
    // The copy is cut even when there is no stream, so a later cut of the file is not needed for
    // the two to agree on the text kept.
    if (mark.copied < copy_.size()) copy_.resize(mark.copied);
    return stream_ && mark.position >= 0 && cutBack(mark.position);
}

// Removes the records between two marks. If the second is at the file's end, a cut is enough;
// otherwise the later records move forward, which needs the copy. With records ending at 10, 30
// and 45, withdrawing the second writes the third's 15 bytes at offset 10 and ends the file at 25.
bool PFileConsole::withdrawRecords(const RecordMark& first, const RecordMark& last) {
    const RecordMark from = moved(first);
    const RecordMark to = moved(last);
    if (stream_ && to.position >= 0 && to.position == position()) return withdrawRecords(from);
    if (!stream_ || !keepsCopy_ || from.position < 0 || from.copied > to.copied || to.copied > copy_.size())
        return false;
    // Taken before the erase, which shifts the offsets that to.copied refers to.
    const std::string later = copy_.substr(to.copied);
    copy_.erase(from.copied, to.copied - from.copied);
    // Recorded as soon as the copy changes, so older marks still match the copy if the file update
    // below fails.
    withdrawn_.emplace_back(from.copied, to.copied - from.copied);
    position_ = kUnknownPosition;
    const plat::FailureMark mark;
    int written = 0;
    const auto length = static_cast<int>(later.size());
    if (stream_->seek(from.position) != 0 || stream_->write(later.data(), length, &written) != 0 || written != length ||
        stream_->truncate() != 0) {
        failWrite(mark);
        return false;
    }
    position_ = from.position + length;
    return true;
}

// truncate takes no length and cuts where the seek has put the stream, so the order matters. The
// caller must have checked stream_.
bool PFileConsole::cutBack(int64_t position) {
    position_ = kUnknownPosition;
    if (stream_->seek(position) != 0 || stream_->truncate() != 0) return false;
    position_ = position;
    return true;
}

int PFileConsole::flush() { return stream_ ? stream_->flush() : -1; }

// stream_ stays set after a failed open, so the open count is asked as well.
bool PFileConsole::isOpen() const { return stream_ && stream_->getOpenCount() != 0; }

// --- PStdOutConsole, PStdErrConsole ------------------------------------------

int PStdOutConsole::open(const char*, int) { return 0; }

int PStdOutConsole::close() { return 0; }

// Output ends at the first zero byte, even if length goes further; a null text writes nothing.
void PStdOutConsole::write(const char* text, int length) {
    std::fwrite(text, 1, static_cast<size_t>(lengthToZero(text, length)), stdout);
}

int PStdErrConsole::open(const char*, int) { return 0; }

int PStdErrConsole::close() { return 0; }

void PStdErrConsole::write(const char* text, int length) {
    std::fwrite(text, 1, static_cast<size_t>(lengthToZero(text, length)), stderr);
}

// --- PMultiConsole -----------------------------------------------------------

int PMultiConsole::open(const char* path, int mode) {
    // Results of the single consoles are dropped and -1 is returned regardless, so callers can't
    // tell from it whether one opened.
    for (int i = 0; i < consoles_.getCount(); ++i) static_cast<void>((*consoles_.getItem(i))->open(path, mode));
    return -1;
}

int PMultiConsole::close() {
    for (int i = 0; i < consoles_.getCount(); ++i) (*consoles_.getItem(i))->close();
    return -1;
}

void PMultiConsole::write(const char* text, int length) {
    // Calls write directly, so the prefix comes from this console's flags and counter, not from
    // those of the listed ones.
    for (int i = 0; i < consoles_.getCount(); ++i) (*consoles_.getItem(i))->write(text, length);
}

void PMultiConsole::addConsole(PConsole* console) { consoles_.append(console); }

PConsole* PMultiConsole::getConsole(int index) {
    if (index < 0 || index >= consoles_.getCount()) return nullptr;
    return *consoles_.getItem(index);
}
