#pragma once

#include <cstdint>
#include <string>

// What stands at a payload file's path before the install writes it.

struct ExistingFile {
    bool exists = false;
    // A symbolic link, which the run did not make: nothing is written
    // through it.
    bool link = false;
    bool identical = false;
    // Its bytes, when it could be read whole: a failed rewrite puts them back.
    bool readWhole = false;
    std::string bytes;
    // The platform's error when a file that is there could not be opened or
    // read: never taken for absent, nor for other bytes.
    int error = 0;
    // Whether what is there is a folder, not a file.
    bool folder = false;
    // How many names the file has: one with more is rewritten where it
    // stands, so that each of them follows.
    uint32_t links = 1;
    // When it was last written, to be given back with its bytes.
    int64_t modifiedSeconds = 0;
    int32_t modifiedNanoseconds = 0;
};

// Whether the file at path holds exactly the bytes of the 16-byte MD5
// digest. Only a path that names nothing, or whose folder is not one, is
// absent: a file that is there but cannot be opened or read gives its error,
// and so does anything that is neither a plain file nor a folder (222), on
// which the open never waits.
// One that is too big to compare, or changes size while it is read, differs;
// a symbolic link is not looked through. A program (an ELF header or "#!")
// without execute bits differs from the payload's, which runs.
ExistingFile Compare(const char* path, const uint8_t* digest);
