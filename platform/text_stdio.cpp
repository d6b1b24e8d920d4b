/*
 * Makes stdio streams whose reads, writes, seeks and closes run through callbacks here, so that
 * text mode can translate line ends between the caller and the file. An open parses the mode, gets
 * a descriptor, wraps it with a StreamState by way of fopencookie and empties an existing file
 * last. From then on the state belongs to the stream, and closeStream frees it. A map under a
 * mutex links streams to descriptors: adoptStdioStream enters them, commitStream looks them up and
 * closeStream removes them. Read, write and close failures are also passed to win32Error.
 */
#include "platform/text_stdio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <unordered_map>

#include "platform/errors.h"
#include "platform/native_files.h"
#include "platform/system_call.h"

namespace plat {

namespace {

constexpr char kEndOfText = 0x1A;

struct OpenMode {
    int flags = 0;
    bool reading = false;
    bool writing = false;
    bool text = true;
    const char* stdioMode = "r";  // the mode the stream is made with
};

// Takes the letters after the first in any order and writes to parsed only once the mode is
// accepted. "r+b" gives O_RDWR, the stdio mode "r+" and text false; "rbt" and "rx" are refused.
bool parseMode(const char* mode, OpenMode& parsed) {
    if (mode == nullptr || mode[0] == '\0') return false;
    bool update = false;
    bool binary = false;
    bool textual = false;
    bool exclusive = false;
    for (const char* c = mode + 1; *c != '\0'; ++c) {
        switch (*c) {
            case '+':
                update = true;
                break;
            case 'b':
                binary = true;
                break;
            case 't':
                textual = true;
                break;
            case 'x':
                exclusive = true;
                break;
            case 'c':
            case 'n':
            case 'N':
            case 'S':
            case 'R':
            case 'T':
            case 'D':
                break;
            default:
                return false;
        }
    }
    if (binary && textual) return false;
    if (exclusive && mode[0] != 'w') return false;
    switch (mode[0]) {
        case 'r':
            parsed.flags = update ? O_RDWR : O_RDONLY;
            parsed.stdioMode = update ? "r+" : "r";
            break;
        case 'w':
            parsed.flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC | (exclusive ? O_EXCL : 0);
            parsed.stdioMode = update ? "w+" : "w";
            break;
        case 'a':
            parsed.flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
            parsed.stdioMode = update ? "a+" : "a";
            break;
        default:
            return false;
    }
    parsed.reading = mode[0] == 'r' || update;
    parsed.writing = mode[0] != 'r' || update;
    parsed.text = !binary;
    return true;
}

struct StreamState {
    int fd;
    bool text;
    bool wrote = false;
    bool endOfText = false;  // a 0x1A byte was read
    int aheadByte = -1;      // a byte read after a CR to see whether LF follows
    // Set after fopencookie returns; closeStream needs it as the key into the map.
    FILE* stream = nullptr;
};

// The descriptors behind the open streams, for commitStream: a stream of
// fopencookie has none of its own.
std::mutex descriptorsMutex;
std::unordered_map<FILE*, int> descriptors;

ssize_t readRaw(StreamState& state, char* buffer, size_t size) {
    return systemCall(Facility::files, "read", [&] { return ::read(state.fd, buffer, size); });
}

// Text mode: the raw bytes are read into the caller's buffer and translated in
// place, which only ever shortens them.
ssize_t readText(StreamState& state, char* buffer, size_t size) {
    // Once 0x1A was met the stream stays at its end until a seek clears the flag.
    if (state.endOfText || size == 0) return 0;
    size_t got = 0;
    if (state.aheadByte >= 0) {
        buffer[got++] = static_cast<char>(state.aheadByte);
        state.aheadByte = -1;
    }
    if (got < size) {
        const ssize_t n = readRaw(state, buffer + got, size - got);
        if (n < 0) {
            // Puts the byte back, so that a failed read does not lose it.
            if (got > 0) state.aheadByte = static_cast<unsigned char>(buffer[0]);
            return -1;
        }
        got += static_cast<size_t>(n);
    }
    size_t out = 0;
    for (size_t i = 0; i < got; ++i) {
        const char c = buffer[i];
        if (c == kEndOfText) {
            state.endOfText = true;
            break;
        }
        if (c == '\r' && i + 1 < got && buffer[i + 1] == '\n') continue;
        // A CR at the end of the buffer cannot be judged alone, so one more byte is read. With a
        // size of 2 and "a", CR, LF in the file the result is "a" and LF; with "b" in place of LF
        // it is "a" and CR, and "b" waits in aheadByte for the next read.
        if (c == '\r' && i + 1 == got) {
            char next;
            if (readRaw(state, &next, 1) == 1) {
                if (next == '\n') {
                    buffer[out++] = '\n';
                    continue;
                }
                state.aheadByte = static_cast<unsigned char>(next);
            }
        }
        buffer[out++] = c;
    }
    return static_cast<ssize_t>(out);
}

ssize_t readStream(void* cookie, char* buffer, size_t size) {
    auto& state = *static_cast<StreamState*>(cookie);
    const ssize_t got = state.text ? readText(state, buffer, size) : readRaw(state, buffer, size);
    // Kept as the thread's last failure, so that a report of the read that
    // failed can give the reason.
    if (got < 0) win32Error(errno);
    return got;
}

bool writeRaw(StreamState& state, const char* data, size_t length) {
    return writeAll(Facility::files, state.fd, data, length) == 0;
}

bool writeText(StreamState& state, const char* data, size_t size) {
    char translated[8192];
    size_t used = 0;
    for (size_t i = 0; i < size; ++i) {
        // Leaves room for the two bytes that a line feed becomes; at 8191 bytes used the buffer is
        // written out first.
        if (used + 2 > sizeof translated) {
            if (!writeRaw(state, translated, used)) return false;
            used = 0;
        }
        if (data[i] == '\n') translated[used++] = '\r';
        translated[used++] = data[i];
    }
    return writeRaw(state, translated, used);
}

// Reports 0 on failure: a stream of fopencookie takes a write result below
// the size asked for as an error.
ssize_t writeStream(void* cookie, const char* data, size_t size) {
    auto& state = *static_cast<StreamState*>(cookie);
    const bool written = state.text ? writeText(state, data, size) : writeRaw(state, data, size);
    // Set even after a failure, since part of the data may have reached the file.
    state.wrote = true;
    if (!written) win32Error(errno);
    // The caller's size, not the translated one: "a", LF counts as 2 although 3 bytes went out.
    return written ? static_cast<ssize_t>(size) : 0;
}

int seekStream(void* cookie, off64_t* offset, int whence) {
    auto& state = *static_cast<StreamState*>(cookie);
    // With "a", CR, "b" read for a size of 2, the descriptor stands at 3 but the caller at 2, so
    // an offset of 0 from the current position becomes -1.
    off64_t target = *offset;
    // The byte read ahead belongs after the current position.
    if (whence == SEEK_CUR && state.aheadByte >= 0) --target;
    const off64_t position = systemCall(Facility::files, "lseek", [&] { return ::lseek64(state.fd, target, whence); });
    if (position < 0) return -1;
    // Dropped only after the seek succeeded; the byte is read from the file again when reached.
    state.aheadByte = -1;
    state.endOfText = false;
    *offset = position;
    return 0;
}

int closeStream(void* cookie) {
    auto* state = static_cast<StreamState*>(cookie);
    {
        // Removed before the descriptor is closed, so that commitStream cannot find a number the
        // system has given to another file.
        std::lock_guard<std::mutex> lock(descriptorsMutex);
        descriptors.erase(state->stream);
    }
    // Must run while the descriptor is open. Its errno is saved because the close may overwrite
    // it, and it is reported only when the close succeeds.
    const int marked = state->wrote && !state->text ? native::markExecutableIfProgram(state->fd) : 0;
    const int markError = errno;
    const int result = closeDescriptor(Facility::files, state->fd);
    delete state;
    if (result == 0 && marked != 0) {
        errno = markError;
        win32Error(errno);
        return -1;
    }
    if (result != 0) win32Error(errno);
    return result;
}

FILE* openStream(const std::string& linuxPath, const char* mode, bool followLinks) {
    OpenMode parsed;
    if (!parseMode(mode, parsed)) {
        errno = EINVAL;
        return nullptr;
    }
    if (!followLinks) parsed.flags |= O_NOFOLLOW;
    int fd;
    bool created = false;
    // Taken by "wb" and "ab"; text modes and modes with '+' use the other call.
    if (parsed.writing && !parsed.reading && !parsed.text) {
        fd = native::openToWriteKeepingWhatStands(linuxPath, parsed.flags & ~O_WRONLY, 0666, created);
    } else {
        fd = native::openKeepingWhatStands(linuxPath, parsed.flags, 0666, created);
    }
    if (fd < 0) return nullptr;
    FILE* stream = adoptStdioStream(fd, mode);
    if (stream == nullptr) {
        // Applies only to a file that this open made, not to one that stood there before.
        if (created) native::removeMadeByFailedOpen(linuxPath);
        return nullptr;
    }
    // Emptied only now that nothing else of the open can fail.
    if ((parsed.flags & O_TRUNC) != 0 && !created && native::truncateOpened(fd) != 0) {
        // Saved because fclose runs closeStream, which closes the descriptor and may change errno.
        const int error = errno;
        std::fclose(stream);
        errno = error;
        return nullptr;
    }
    return stream;
}

}  // namespace

FILE* openStdioStream(const std::string& linuxPath, const char* mode, bool followLinks) {
    FILE* stream = openStream(linuxPath, mode, followLinks);
    // Kept as the thread's last failure, for the report of what failed.
    if (!stream) win32Error(errno);
    return stream;
}

FILE* adoptStdioStream(int fd, const char* mode) {
    OpenMode parsed;
    // Parsed here too because callers may come with a descriptor of their own; even a refused mode
    // closes it, as this function owns it from the start.
    if (!parseMode(mode, parsed)) {
        closeDescriptor(Facility::files, fd);
        errno = EINVAL;
        return nullptr;
    }
    struct stat st {};
    if (systemCall(Facility::files, "fstat", [&] { return ::fstat(fd, &st); }) != 0 || S_ISDIR(st.st_mode)) {
        // EISDIR gives Win32's access denied, as a folder opened as a file
        // does there, in words that say why.
        const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        closeDescriptor(Facility::files, fd);
        errno = error;
        return nullptr;
    }
    // Freed by hand if no stream can be made; once the stream exists only closeStream may free it.
    auto* state = new StreamState{fd, parsed.text};
    const cookie_io_functions_t functions{readStream, writeStream, seekStream, closeStream};
    FILE* stream =
        systemCall(Facility::files, "fopencookie", [&] { return fopencookie(state, parsed.stdioMode, functions); });
    if (stream == nullptr) {
        const int error = errno;
        closeDescriptor(Facility::files, fd);
        delete state;
        errno = error;
        return nullptr;
    }
    state->stream = stream;
    std::lock_guard<std::mutex> lock(descriptorsMutex);
    descriptors[stream] = fd;
    return stream;
}

int commitStream(FILE* stream) {
    if (stream == nullptr) {
        errno = EBADF;
        return -1;
    }
    // Sends the buffered data through writeStream first, as fsync covers only what has reached the
    // descriptor.
    if (std::fflush(stream) != 0) return -1;
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(descriptorsMutex);
        const auto found = descriptors.find(stream);
        // A stream not made here has no entry and is asked for its own descriptor.
        fd = found != descriptors.end() ? found->second : ::fileno(stream);
    }
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    return systemCall(Facility::files, "fsync", [&] { return ::fsync(fd); });
}

int seekStream(FILE* stream, int64_t offset, int origin) {
    return ::fseeko(stream, static_cast<off_t>(offset), origin);
}

int64_t streamPosition(FILE* stream) { return static_cast<int64_t>(::ftello(stream)); }

}  // namespace plat
