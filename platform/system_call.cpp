#include "platform/system_call.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace plat {

namespace {

std::mutex faultMutex;
std::atomic<ScopedFault*> activeFault{nullptr};

}  // namespace

ScopedFault::ScopedFault(Facility facility, int nth, int error, const char* call)
    : facility_(facility), nth_(nth), error_(error), call_(call) {
    std::lock_guard<std::mutex> lock(faultMutex);
    previous_ = activeFault.load();
    activeFault.store(this);
}

ScopedFault::~ScopedFault() {
    std::lock_guard<std::mutex> lock(faultMutex);
    activeFault.store(previous_);
}

int faultFor(Facility facility, const char* call) {
    if (activeFault.load(std::memory_order_relaxed) == nullptr) return 0;
    std::lock_guard<std::mutex> lock(faultMutex);
    ScopedFault* fault = activeFault.load();
    if (fault == nullptr || fault->facility_ != facility) return 0;
    if (fault->call_ != nullptr && std::strcmp(fault->call_, call) != 0) return 0;
    if (++fault->calls_ != fault->nth_) return 0;
    fault->fired_ = true;
    return fault->error_;
}

int closeDescriptor(Facility facility, int descriptor) {
    if (const int error = faultFor(facility, "close")) {
        ::close(descriptor);
        errno = error;
        return -1;
    }
    if (::close(descriptor) == 0 || errno == EINTR) return 0;
    return -1;
}

}  // namespace plat
