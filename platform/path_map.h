#pragma once

#include <string>

// Paths cross the platform boundary here. Above it they keep the system's
// Windows form ('\' and '/' both separators, drive letters); below it they
// are Linux paths.

namespace plat {

// The Linux path that a path names: '\' becomes '/', "X:\" at the start
// names the folder <root>/drives/x ("X:" alone the folder itself; after the
// drive "." and ".." are resolved without climbing above that folder, and
// runs of separators become one), and a path that starts with one separator
// is a Linux path from '/'. A relative path ("name", "X:name") is refused:
// it would be taken from a current folder, and a caller that means one
// resolves it with fullPath first. Only drive paths need the platform root. 0, or
// 87 for a null path, 3 for an empty one, 53 for a UNC path
// ("\\server\share", "//server/share": the platform has no shares), 161 for a
// relative one, or the root's error.
[[nodiscard]] int mapPath(const char* path, std::string& linuxPath);

// The form in which the platform reports a Linux path: one in
// <root>/drives/x as "X:\..." with backslashes ("X:\" for the drive's
// folder itself), any other unchanged.
std::string reportedPath(const std::string& linuxPath);

// Whether the path names a folder that holds a whole drive: a drive's own
// folder ("X:\" or <root>/drives/x), the folder of the drives, or a folder
// above it (the root, "/", ...). Worked out from the text once mapped; false
// for a path that cannot be mapped.
bool holdsDrive(const char* path);

// Whether the path is absolute on one of the platform's drives: a drive
// letter, ':' and a separator, on a drive whose folder exists in the root.
// Only such a path names the same place wherever the installer runs.
bool isOnDrive(const char* path);

// Whether two paths name the same Linux path once mapped, worked out from the
// text: runs of separators, "." and ".." and a trailing separator do not
// count. False when either cannot be mapped.
bool sameMappedPath(const char* first, const char* second);

// The absolute form of a path in the system's form, worked out from the text
// alone: a relative path is taken from `current` (an absolute path in that
// form), "X:name" from `current` when it is on drive X and else from X's
// root; "." and ".." are resolved without climbing above "X:\" or "/", runs
// of separators become one, and the separator is '\' on a drive and '/' in a
// Linux path. A trailing separator stays. 0, or 87, 3 or 53 as for mapPath.
[[nodiscard]] int fullPath(const char* path, const std::string& current, std::string& full);

}  // namespace plat
