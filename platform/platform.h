#pragma once

// The platform: the set of stores that stand in for the Win32 services. The
// code above reaches them through current(), which is the Linux platform
// unless a test has installed another one for a scope.

namespace plat {

class Broadcast;
class Files;
class Firewall;
class NamedEvents;
class Privileges;
class Processes;
class Registry;
class Shell;
class ShellLinks;
class UsbDevices;

class Platform {
public:
    virtual ~Platform() = default;
    virtual Files& files() = 0;
    // The stores a platform does not replace are the Linux platform's. The
    // other stores join here as they are built.
    virtual Registry& registry();
    virtual NamedEvents& events();
    virtual Broadcast& broadcast();
    virtual Processes& processes();
    // Shell open reads the associations of the current platform's registry.
    virtual Shell& shell();
    virtual ShellLinks& shellLinks();
    virtual UsbDevices& usbDevices();
    virtual Privileges& privileges();
    virtual Firewall& firewall();
};

// The platform in effect.
Platform& current();
// The platform on Linux, for fakes that pass most calls on.
Platform& linuxPlatform();

// Makes a platform (usually a test's fake) current while it exists; guards
// nest and must end in the reverse order of their creation. For tests, which
// install a platform before they start threads that use it.
class ScopedPlatform {
public:
    explicit ScopedPlatform(Platform& platform);
    ~ScopedPlatform();
    ScopedPlatform(const ScopedPlatform&) = delete;
    ScopedPlatform& operator=(const ScopedPlatform&) = delete;

private:
    Platform* previous_;
};

}  // namespace plat
