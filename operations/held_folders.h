#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "platform/files.h"

// Deletes files each from its folder, reached from the top without passing a
// symbolic link, as DeleteFileWithoutLinks does; but a folder, once reached,
// stays open for the next file in it, so that a run over many files walks to
// each folder once instead of once per file. A folder held open is the one
// that was reached: one renamed or replaced by a link afterwards is never
// followed to where its path now leads.
class HeldFolders {
public:
    // The platform's error; 681 for a link on the way.
    int deleteFile(const char* path);

private:
    // Descriptors a run may keep; the folders past them are walked to for
    // each of their files.
    static constexpr size_t kMostHeld = 64;

    std::unordered_map<std::string, std::unique_ptr<plat::Folder>> folders_;
};
