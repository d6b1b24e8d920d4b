#include "platform/platform.h"

#include <atomic>

namespace plat {

namespace {

std::atomic<Platform*> installed{nullptr};

}  // namespace

Platform& current() {
    Platform* platform = installed.load(std::memory_order_acquire);
    return platform != nullptr ? *platform : linuxPlatform();
}

ScopedPlatform::ScopedPlatform(Platform& platform) : previous_(installed.load()) { installed.store(&platform); }

ScopedPlatform::~ScopedPlatform() { installed.store(previous_); }

}  // namespace plat
