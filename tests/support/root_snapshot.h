#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "platform/root.h"
#include "utility/md5.h"

// What a platform root holds, to prove that a run left the machine as it
// found it: every folder, file and link under the root with each file's size
// and MD5 digest (the registry and firewall stores, ini files, shortcuts and
// product files among them). Left out are events/, which lives only while
// processes hold events, and broadcast.log, of which only the lines are
// counted, since every broadcast adds to it, and install.lock, which names the
// last run that held the installation lock. The private temporary folder is
// listed on its own, as the launcher's copies are expected to stay there.

struct RootSnapshotEntry {
    // "folder", "file", "link" or "special" (a pipe or a device)
    std::string kind;
    uintmax_t size = 0;
    // The MD5 digest of a file in hex, the target of a link.
    std::string digest;
    // A file's or folder's permission bits: the machine holds them as it
    // holds bytes, and a program that cannot run is no whole install of it.
    unsigned permissions = 0;

    bool operator==(const RootSnapshotEntry& other) const {
        return kind == other.kind && size == other.size && digest == other.digest && permissions == other.permissions;
    }
};

// Paths relative to the root, or to the temporary folder, with '/'.
using RootSnapshotEntries = std::map<std::string, RootSnapshotEntry>;

struct RootSnapshot {
    RootSnapshotEntries entries;
    RootSnapshotEntries temporary;
    size_t broadcastLines = 0;
};

// Each difference between two snapshots, one line naming it.
struct RootSnapshotDiff {
    std::vector<std::string> entries;
    std::vector<std::string> temporary;
    // Lines the broadcast log gained (negative when it lost some).
    long long broadcastLines = 0;

    bool empty() const { return entries.empty() && temporary.empty() && broadcastLines == 0; }
};

inline std::string rootSnapshotDigest(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    MD5Context context;
    context.init();
    char piece[65536];
    while (in.read(piece, sizeof piece) || in.gcount() > 0) context.update(piece, static_cast<uint32_t>(in.gcount()));
    unsigned char digest[16];
    context.final(digest);
    std::string hex;
    for (unsigned char byte : digest) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    return hex;
}

// Every entry under folder but those the skip test names, relative to folder.
template <typename Skip>
RootSnapshotEntries rootSnapshotEntries(const std::filesystem::path& folder, Skip skip) {
    namespace fs = std::filesystem;
    RootSnapshotEntries entries;
    std::error_code error;
    if (!fs::is_directory(folder, error)) return entries;
    for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::none, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        const std::string relative = it->path().lexically_relative(folder).generic_string();
        if (skip(relative)) {
            if (it->is_directory(error) && !it->is_symlink(error)) it.disable_recursion_pending();
            continue;
        }
        RootSnapshotEntry entry;
        if (it->is_symlink(error)) {
            entry.kind = "link";
            entry.digest = fs::read_symlink(it->path(), error).string();
        } else if (it->is_directory(error)) {
            entry.kind = "folder";
            entry.permissions = static_cast<unsigned>(it->status(error).permissions() & fs::perms::mask);
        } else if (!it->is_regular_file(error)) {
            // A pipe or a device, which a read could wait on for ever.
            entry.kind = "special";
        } else {
            entry.kind = "file";
            entry.permissions = static_cast<unsigned>(it->status(error).permissions() & fs::perms::mask);
            entry.size = it->file_size(error);
            entry.digest = rootSnapshotDigest(it->path());
        }
        entries[relative] = entry;
    }
    return entries;
}

inline size_t rootSnapshotLineCount(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    size_t lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
}

// The snapshot of a seeded platform root.
inline RootSnapshot takeRootSnapshot(const std::string& root) {
    namespace fs = std::filesystem;
    const std::string temporary = fs::path(plat::tempFolder(root)).lexically_relative(root).generic_string();
    RootSnapshot snapshot;
    snapshot.entries = rootSnapshotEntries(root, [&](const std::string& relative) {
        return relative == "events" || relative == "broadcast.log" || relative == "install.lock" ||
               relative == temporary;
    });
    snapshot.temporary = rootSnapshotEntries(plat::tempFolder(root), [](const std::string&) { return false; });
    snapshot.broadcastLines = rootSnapshotLineCount(fs::path(root) / "broadcast.log");
    return snapshot;
}

inline std::string describeRootSnapshotEntry(const RootSnapshotEntry& entry) {
    char permissions[8];
    std::snprintf(permissions, sizeof permissions, "%04o", entry.permissions);
    if (entry.kind == "folder") return std::string("folder ") + permissions;
    if (entry.kind == "link") return "link to " + entry.digest;
    if (entry.kind == "special") return "pipe or device";
    return std::string("file ") + permissions + " of " + std::to_string(entry.size) + " bytes, md5 " + entry.digest;
}

inline std::vector<std::string> diffRootSnapshotEntries(const RootSnapshotEntries& before,
                                                        const RootSnapshotEntries& after) {
    std::vector<std::string> differences;
    for (const auto& [path, entry] : before) {
        const auto now = after.find(path);
        if (now == after.end()) {
            differences.push_back(path + ": removed " + describeRootSnapshotEntry(entry));
        } else if (!(now->second == entry)) {
            differences.push_back(path + ": changed from " + describeRootSnapshotEntry(entry) + " to " +
                                  describeRootSnapshotEntry(now->second));
        }
    }
    for (const auto& [path, entry] : after)
        if (before.count(path) == 0) differences.push_back(path + ": added " + describeRootSnapshotEntry(entry));
    return differences;
}

inline RootSnapshotDiff diffRootSnapshots(const RootSnapshot& before, const RootSnapshot& after) {
    RootSnapshotDiff diff;
    diff.entries = diffRootSnapshotEntries(before.entries, after.entries);
    diff.temporary = diffRootSnapshotEntries(before.temporary, after.temporary);
    diff.broadcastLines = static_cast<long long>(after.broadcastLines) - static_cast<long long>(before.broadcastLines);
    return diff;
}

// The differences, a line each; those of the temporary folder marked so.
inline std::string describeRootSnapshotDiff(const RootSnapshotDiff& diff) {
    std::string text;
    for (const std::string& line : diff.entries) text += line + "\n";
    for (const std::string& line : diff.temporary) text += "temporary " + line + "\n";
    return text;
}
