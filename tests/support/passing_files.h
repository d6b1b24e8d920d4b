/*
 * Sends file-system calls to plat::linuxPlatform() through real() and keeps no state of its own.
 * Paths, flags, out-parameters and return codes cross unchanged. An open file, folder, search or
 * lock that comes back is the platform's own object, so later calls on it do not return here; a
 * fake that must see those too overrides the opening call and wraps the result.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/platform.h"

// A files facility that passes every call on to the Linux platform's; a
// test's fake overrides the calls it answers itself.
class PassingFiles : public plat::Files {
public:
    // To watch reads or writes, a fake calls this and puts the file it got inside a PassingFile;
    // overriding here covers only the opening itself.
    int open(const char* path, unsigned access, plat::Disposition disposition,
             std::unique_ptr<plat::File>& file) override {
        return real().open(path, access, disposition, file);
    }
    int openPlainFile(const char* path, unsigned access, std::unique_ptr<plat::File>& file) override {
        return real().openPlainFile(path, access, file);
    }
    // The stream is a plain C FILE, so reading and writing it goes past the overrides in this
    // class.
    FILE* openStream(const char* path, const char* mode) override { return real().openStream(path, mode); }
    int createPrivateFile(const char* path) override { return real().createPrivateFile(path); }
    int tryUnnamedFileIn(const char* folder) override { return real().tryUnnamedFileIn(folder); }
    int onlyOwnerMayChange(const char* path, bool& onlyOwner) override {
        return real().onlyOwnerMayChange(path, onlyOwner);
    }
    int openTrustedFile(const char* path, FILE*& stream, plat::FileTrust& trust) override {
        return real().openTrustedFile(path, stream, trust);
    }
    int getInfo(const char* path, plat::FileInfo& info) override { return real().getInfo(path, info); }
    int getIdentity(const char* path, plat::FileIdentity& identity) override {
        return real().getIdentity(path, identity);
    }
    int createDirectory(const char* path) override { return real().createDirectory(path); }
    int createPrivateDirectory(const char* path) override { return real().createPrivateDirectory(path); }
    // The platform does the copy on its own object: an overridden open() is not consulted, so a
    // fake that has to make copying fail overrides copyFile() itself.
    int copyFile(const char* from, const char* to) override { return real().copyFile(from, to); }
    int moveFile(const char* from, const char* to) override { return real().moveFile(from, to); }
    // Runs wholly inside the platform too, so a fake's moveFile() or flushVolume() has no say in
    // it.
    int replaceFile(const char* path, const std::string& bytes, const plat::ReplaceOptions& options) override {
        return real().replaceFile(path, bytes, options);
    }
    int flushVolume(const char* path) override { return real().flushVolume(path); }
    int flushVolumesEarly(const std::vector<std::string>& paths) override { return real().flushVolumesEarly(paths); }
    int lockForEdit(const char* path, std::unique_ptr<plat::HeldLock>& lock) override {
        return real().lockForEdit(path, lock);
    }
    int deleteFile(const char* path) override { return real().deleteFile(path); }
    int removeDirectory(const char* path) override { return real().removeDirectory(path); }
    int findFirst(const char* pattern, plat::FoundFile& found, std::unique_ptr<plat::FileSearch>& search) override {
        return real().findFirst(pattern, found, search);
    }
    // Calls on the folder handed back skip deleteFile(), createDirectory() and the like here; wrap
    // it in a PassingFolder to catch them.
    int openFolder(const char* path, std::unique_ptr<plat::Folder>& folder) override {
        return real().openFolder(path, folder);
    }
    int openFolderOf(const char* path, std::unique_ptr<plat::Folder>& folder, std::string& name) override {
        return real().openFolderOf(path, folder, name);
    }
    int setModificationTime(const char* path, uint64_t fileTime) override {
        return real().setModificationTime(path, fileTime);
    }
    int getCurrentDirectory(std::string& path) override { return real().getCurrentDirectory(path); }
    int setCurrentDirectory(const char* path) override { return real().setCurrentDirectory(path); }
    int getFullPath(const char* path, std::string& full) override { return real().getFullPath(path, full); }
    int getModulePath(std::string& path) override { return real().getModulePath(path); }
    int getTempPath(std::string& path) override { return real().getTempPath(path); }

protected:
    // Lets a fake's override do its own part and then carry out the true operation without calling
    // itself again.
    static plat::Files& real() { return plat::linuxPlatform().files(); }
};
