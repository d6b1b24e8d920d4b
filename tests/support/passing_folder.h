/*
 * Owns one open plat::Folder and relays operations on names inside it, with results and
 * out-parameters unchanged. A derived fake can act before or after a call, or refuse it, and
 * reaches the held folder through inner().
 */
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"

// A folder that passes every call on to the folder it holds; a test's fake
// overrides the calls it answers itself.
class PassingFolder : public plat::Folder {
public:
    // Takes ownership. The folder must not be null, since the calls below use it unchecked.
    explicit PassingFolder(std::unique_ptr<plat::Folder> folder) : folder_(std::move(folder)) {}

    int list(const char* pattern, std::vector<plat::FoundFile>& entries) override {
        return folder_->list(pattern, entries);
    }
    // The subfolder arrives unwrapped: a fake that has to follow a walk down a tree wraps it in
    // another PassingFolder here.
    int openFolder(const char* name, std::unique_ptr<plat::Folder>& folder) override {
        return folder_->openFolder(name, folder);
    }
    int deleteFile(const char* name) override { return folder_->deleteFile(name); }
    int removeFolder(const char* name) override { return folder_->removeFolder(name); }
    int describe(const char* name, plat::FileInfo& info) override { return folder_->describe(name, info); }
    int openFile(const char* name, std::unique_ptr<plat::File>& file) override { return folder_->openFile(name, file); }
    int openFileToChange(const char* name, std::unique_ptr<plat::File>& file) override {
        return folder_->openFileToChange(name, file);
    }
    int createFolder(const char* name) override { return folder_->createFolder(name); }
    // The name of the new file is chosen by the held folder and comes back in newName, for a later
    // renameOver() or deleteFile().
    int createBeside(const char* name, std::unique_ptr<plat::File>& file, std::string& newName) override {
        return folder_->createBeside(name, file, newName);
    }
    int renameOver(const char* from, const char* to) override { return folder_->renameOver(from, to); }
    int addName(const char* name, const char* newName) override { return folder_->addName(name, newName); }

protected:
    plat::Folder& inner() { return *folder_; }

private:
    std::unique_ptr<plat::Folder> folder_;
};
