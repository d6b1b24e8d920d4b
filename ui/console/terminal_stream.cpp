#include "ui/console/terminal_stream.h"

#include <sys/types.h>

#include <cstdlib>
#include <ext/stdio_sync_filebuf.h>
#include <iostream>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "ui/markup/pane_text.h"

namespace {

struct FilteredStream {
    std::FILE* under;
    TerminalFilter filter;
};

// The open terminal streams, by the streams that write into them. Never
// freed: the standard streams are written until the process is gone, after
// every static object.
std::mutex streamsMutex;
auto& streams = *new std::unordered_map<std::FILE*, FilteredStream*>();

FilteredStream* filteredStream(std::FILE* stream) {
    std::lock_guard<std::mutex> lock(streamsMutex);
    const auto found = streams.find(stream);
    return found == streams.end() ? nullptr : found->second;
}

bool writeThrough(std::FILE* under, const std::string& shown) {
    return std::fwrite(shown.data(), 1, shown.size(), under) == shown.size() && std::fflush(under) == 0;
}

// Reports 0 on failure: a stream of fopencookie takes a write result below
// the size asked for as an error.
ssize_t writeFiltered(void* cookie, const char* data, size_t size) {
    auto& state = *static_cast<FilteredStream*>(cookie);
    std::string shown;
    state.filter.Pass(std::string_view(data, size), shown);
    return writeThrough(state.under, shown) ? static_cast<ssize_t>(size) : 0;
}

int closeFiltered(void* cookie) {
    auto* state = static_cast<FilteredStream*>(cookie);
    std::string shown;
    state->filter.Finish(shown);
    const bool written = writeThrough(state->under, shown);
    delete state;
    return written ? 0 : EOF;
}

// A new terminal stream over to, unbuffered: each write reaches to at once,
// in its place among the unfiltered ones.
std::FILE* openFiltered(std::FILE* to) {
    auto* state = new FilteredStream{to, TerminalFilter()};
    const cookie_io_functions_t functions{nullptr, writeFiltered, nullptr, closeFiltered};
    std::FILE* stream = fopencookie(state, "w", functions);
    if (!stream) {
        delete state;
        throw std::bad_alloc();
    }
    std::setvbuf(stream, nullptr, _IONBF, 0);
    std::lock_guard<std::mutex> lock(streamsMutex);
    streams[stream] = state;
    return stream;
}

// Nothing closes the standard streams: a character cut off at the end of
// all they printed is shown as the stream's close would show it.
void finishStandardStreams() {
    for (std::FILE* stream : {stdout, stderr}) {
        FilteredStream* filtered = filteredStream(stream);
        if (!filtered) continue;
        std::string shown;
        flockfile(stream);
        filtered->filter.Finish(shown);
        writeThrough(filtered->under, shown);
        funlockfile(stream);
    }
}

}  // namespace

TerminalStream::TerminalStream(std::FILE* to) {
    if (const FilteredStream* filtered = filteredStream(to)) {
        stream_ = to;
        under_ = filtered->under;
        owned_ = false;
    } else {
        stream_ = openFiltered(to);
        under_ = to;
        owned_ = true;
    }
}

TerminalStream::~TerminalStream() {
    if (!owned_) return;
    {
        std::lock_guard<std::mutex> lock(streamsMutex);
        streams.erase(stream_);
    }
    std::fclose(stream_);
}

void TerminalStream::WriteUnfiltered(const char* bytes) const {
    // Whatever another thread writes goes before these bytes or after them.
    flockfile(stream_);
    std::fputs(bytes, under_);
    std::fflush(under_);
    filteredStream(stream_)->filter.WrittenAround();
    funlockfile(stream_);
}

void FilterStandardStreams() {
    if (filteredStream(stdout) && filteredStream(stderr)) return;
    if (!filteredStream(stdout)) stdout = openFiltered(stdout);
    if (!filteredStream(stderr)) stderr = openFiltered(stderr);
    // The C++ streams were bound to the C ones before main, so they follow
    // them. Their buffers are never freed: the streams flush at exit, after
    // every static object is gone.
    std::cout.rdbuf(new __gnu_cxx::stdio_sync_filebuf<char>(stdout));
    std::cerr.rdbuf(new __gnu_cxx::stdio_sync_filebuf<char>(stderr));
    std::clog.rdbuf(std::cerr.rdbuf());
    std::atexit(finishStandardStreams);
}
