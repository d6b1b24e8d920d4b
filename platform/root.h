#pragma once

#include <string>

// The platform root: the one folder under which the platform keeps its
// stores. The environment variable KAVO_PLATFORM_ROOT names it (a relative
// value is taken from the current folder when first used, and the variable
// then set to the absolute path); without it, it is
// $XDG_DATA_HOME/kavo-platform, or ~/.local/share/kavo-platform. Child
// processes inherit the variable and so see the same machine.
//
// Layout:
//   drives/<letter>/   the folder of each drive; drive c holds "Program Files"
//                      and the private temporary folder "Temp" (mode 0700)
//   registry/          a file per root key of the registry (platform/registry.h)
//   events/            the named events (platform/events.h)
//   broadcast.log      the setting-change broadcasts (platform/broadcast.h)
//   install.lock       the installation lock (platform/install_lock.h)
//   firewall/          the firewall's profile and rules (platform/firewall.h)
//   sys/bus/usb/devices/  the USB devices, when given in place of the
//                      machine's (platform/usb_devices.h)

namespace plat {

// The absolute path of the root (symbolic links resolved, no trailing '/').
// A root is created and seeded the first time a process uses it; a changed
// variable names a new root, which is seeded in its turn. The root,
// registry/ and events/ lose the write permission of group and others, the
// temporary folder every permission of theirs; one of them that is a
// symbolic link, not a folder, or another user's gives 5 and a line on
// standard error. 0 or a Win32 error.
[[nodiscard]] int platformRoot(std::string& root);

// <root>/drives/<letter> for the letter in lower case.
std::string driveFolder(const std::string& root, char letter);
std::string tempFolder(const std::string& root);

}  // namespace plat
