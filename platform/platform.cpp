/*
 * Keeps one process-wide pointer to the platform in effect, with null standing for the Linux
 * platform. Code asks current() for the platform and then for a store; a subclass that does not
 * override a store's accessor gets the Linux one. ScopedPlatform remembers the pointer it replaces
 * and puts it back, so guards ended out of order would bring back the wrong platform.
 */
#include "platform/platform.h"

#include <atomic>

#include "platform/broadcast.h"
#include "platform/events.h"
#include "platform/firewall.h"
#include "platform/privileges.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "platform/shell_links.h"
#include "platform/usb_devices.h"

namespace plat {

namespace {

std::atomic<Platform*> installed{nullptr};

}  // namespace

Platform& current() {
    // Acquire pairs with the guard's store: a thread that sees the new pointer also sees the
    // object as it was built before.
    Platform* platform = installed.load(std::memory_order_acquire);
    return platform != nullptr ? *platform : linuxPlatform();
}

Registry& Platform::registry() { return linuxRegistry(); }
NamedEvents& Platform::events() { return linuxNamedEvents(); }
Broadcast& Platform::broadcast() { return linuxBroadcast(); }
Processes& Platform::processes() { return linuxProcesses(); }
Shell& Platform::shell() { return linuxShell(); }
ShellLinks& Platform::shellLinks() { return linuxShellLinks(); }
UsbDevices& Platform::usbDevices() { return linuxUsbDevices(); }
Privileges& Platform::privileges() { return linuxPrivileges(); }
Firewall& Platform::firewall() { return linuxFirewall(); }

ScopedPlatform::ScopedPlatform(Platform& platform) : previous_(installed.load()) { installed.store(&platform); }

// The outermost guard puts null back, which returns current() to the Linux platform.
ScopedPlatform::~ScopedPlatform() { installed.store(previous_); }

}  // namespace plat
