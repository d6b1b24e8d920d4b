#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Streams as the Microsoft C run-time's fopen opens them, on Linux paths.
//
// Modes: "r", "w" or "a", then any of '+', 'b' (binary), 't' (text, also
// without either letter) and 'x' (with 'w': the name must not exist); the
// run-time's hints 'c', 'n', 'N', 'S', 'R', 'T' and 'D' are accepted and have
// no effect. A text stream writes every "\n" as CR LF and reads CR LF as "\n";
// reading stops at a 0x1A byte as at the end of the file. Positions (fseek,
// ftell) are byte offsets in the file; while a text stream holds data in its
// buffer, ftell counts each CR LF pair in it (still to be written, or read but
// not yet handed out) as one byte, so flush before asking where a text stream
// written to stands.
//
// A stream written in binary mode whose file then starts with an ELF header or
// "#!" gives the file its execute bits when it is closed. Descriptors are
// close-on-exec. Opening a folder fails with EACCES.

namespace plat {

// Null with errno on failure (EINVAL for a mode the run-time refuses). Without
// followLinks a symbolic link in the name's last place is refused (ELOOP), for
// files with fixed names in shared folders.
FILE* openStdioStream(const std::string& linuxPath, const char* mode, bool followLinks = true);
// A stream on a descriptor opened already as mode needs it, which the stream
// then owns: also when no stream can be made, the descriptor is closed. Null
// with errno on failure.
FILE* adoptStdioStream(int descriptor, const char* mode);

// Flushes the stream and forces its file to the disk: 0, or -1 with errno.
int commitStream(FILE* stream);

// Moves a stream to a 64-bit offset from origin (SEEK_SET, SEEK_CUR or
// SEEK_END), as the run-time's _fseeki64 does: 0, or -1 with errno.
int seekStream(FILE* stream, int64_t offset, int origin);
// A stream's 64-bit position, as the run-time's _ftelli64 gives it; -1 with
// errno on failure.
int64_t streamPosition(FILE* stream);

}  // namespace plat
