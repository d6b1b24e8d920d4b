#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/files.h"

// Deletes or opens files each from its folder, reached from the top without
// passing a symbolic link, as DeleteFileWithoutLinks does; but a folder, once
// reached, stays open for the next file in it, so that a run over many files
// walks to each folder once instead of once per file. A folder held open is
// the one that was reached: one renamed or replaced by a link afterwards is
// never followed to where its path now leads.
class HeldFolders {
public:
    HeldFolders() = default;
    // With missingStaysMissing, a folder found missing is taken as missing
    // for every later file in it, never walked to again: for a pass over
    // many files that makes no folder meanwhile.
    explicit HeldFolders(bool missingStaysMissing) : missingStaysMissing_(missingStaysMissing) {}

    // The platform's error; 681 for a link on the way.
    int deleteFile(const char* path);
    // Opens the plain file at path to read it, as plat::Folder::openFile
    // does (nothing else is opened, and no open waits): the platform's error.
    int openFile(const char* path, std::unique_ptr<plat::File>& file);

    // Reaches the folder of path as plat::Files::openFolderOf does, its
    // folder and the entry's name in it.
    using Walk = std::function<int(const char* path, std::unique_ptr<plat::Folder>& folder, std::string& name)>;
    using Act = std::function<int(plat::Folder& folder, const std::string& name)>;
    // Does act on the entry of path in its folder, held or reached by walk,
    // which may make missing levels as it goes: act's result, or the walk's
    // error.
    int actInFolderOf(const char* path, const Walk& walk, const Act& act);

private:
    // Does act on the entry of path in its folder, held or walked to.
    template <typename WalkTo, typename Do>
    int inFolderOf(const char* path, WalkTo walk, Do act);
    template <typename WalkTo, typename Do>
    int reach(const char* path, WalkTo walk, Do act);

    // Descriptors a run may keep, fewer where the process may hold few; the
    // folders past them are walked to for each of their files.
    static constexpr size_t kMostHeld = 256;
    size_t mostHeld_ = plat::foldersToKeepOpen(kMostHeld);

    std::unordered_map<std::string, std::unique_ptr<plat::Folder>> folders_;
    bool missingStaysMissing_ = false;
    // The folders found missing, with the error their walk gave.
    std::unordered_map<std::string, int> missing_;
};
