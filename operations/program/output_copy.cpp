/*
 * Points the standard output descriptor at a temporary file while the callback runs, then restores
 * it and replays the file there.
 */
#include "operations/program/output_copy.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

std::string CopyOfStandardOutput(const std::function<void()>& work) {
    // Text buffered earlier would otherwise land in the temporary file and be returned as work's.
    std::fflush(stdout);
    const std::unique_ptr<FILE, int (*)(FILE*)> collected(std::tmpfile(), std::fclose);
    const int saved = collected ? ::dup(STDOUT_FILENO) : -1;
    if (saved < 0 || ::dup2(::fileno(collected.get()), STDOUT_FILENO) < 0) {
        if (saved >= 0) ::close(saved);
        work();
        return "";
    }
    work();
    // Must precede the restore, or the buffered tail would miss the copy.
    std::fflush(stdout);
    const bool restored = ::dup2(saved, STDOUT_FILENO) >= 0;
    ::close(saved);
    std::string text;
    // The duplicated descriptor shares its file offset, which the writes left at the end.
    std::rewind(collected.get());
    char buffer[4096];
    for (size_t read; (read = std::fread(buffer, 1, sizeof buffer, collected.get())) > 0;) text.append(buffer, read);
    // Standard output lost nothing: a failed restore leaves it with the copy.
    if (restored) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
    return text;
}
