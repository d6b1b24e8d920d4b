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

int writeAll(Facility facility, int descriptor, const void* data, size_t length, size_t* done) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    size_t written = 0;
    int result = 0;
    while (written < length) {
        const ssize_t piece =
            systemCall(facility, "write", [&] { return ::write(descriptor, bytes + written, length - written); });
        if (piece < 0) {
            result = -1;
            break;
        }
        written += static_cast<size_t>(piece);
    }
    if (done != nullptr) *done = written;
    return result;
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
