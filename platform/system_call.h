#pragma once

#include <cerrno>
#include <cstddef>
#include <type_traits>

// Every Linux call of the platform goes through systemCall, the one place where
// interrupted calls are repeated and where tests make a chosen call fail.

namespace plat {

// The platform's facilities, each counted on its own. The other stores join
// as they are built.
enum class Facility { files, registry, events, broadcast, processes, usb, firewall };

// While it exists, fails one Linux call of a facility: the nth call (from 1)
// made after its creation, counting only the calls of that name ("open",
// "write", "close", ...) when a name is given. The call fails with errno
// `error` without reaching the system. Faults nest: the innermost one counts.
// For tests, which make their calls from one thread.
class ScopedFault {
public:
    ScopedFault(Facility facility, int nth, int error, const char* call = nullptr);
    ~ScopedFault();
    ScopedFault(const ScopedFault&) = delete;
    ScopedFault& operator=(const ScopedFault&) = delete;

    // Whether the fault failed a call.
    bool fired() const { return fired_; }
    // The matching calls counted so far.
    int calls() const { return calls_; }

private:
    friend int faultFor(Facility facility, const char* call);

    Facility facility_;
    int nth_;
    int error_;
    const char* call_;
    int calls_ = 0;
    bool fired_ = false;
    ScopedFault* previous_;
};

// The errno with which the active fault fails this call, or 0 to make it.
int faultFor(Facility facility, const char* call);

// Makes one Linux call of a facility. `call` returns -1 or a null pointer with
// errno on failure; an interrupted call is made again.
template <typename Call>
auto systemCall(Facility facility, const char* name, Call&& call) -> decltype(call()) {
    using Result = decltype(call());
    for (;;) {
        if (const int error = faultFor(facility, name)) {
            errno = error;
            if constexpr (std::is_pointer_v<Result>) {
                return nullptr;
            } else {
                return static_cast<Result>(-1);
            }
        }
        errno = 0;
        Result result = call();
        bool failed;
        if constexpr (std::is_pointer_v<Result>) {
            failed = result == nullptr;
        } else {
            failed = result < 0;
        }
        if (!failed || errno != EINTR) return result;
    }
}

// Writes all length bytes, in as many calls as it takes. done, when given,
// counts the bytes written, also those before a failure. 0, or -1 with errno.
int writeAll(Facility facility, int descriptor, const void* data, size_t length, size_t* done = nullptr);

// Closes a descriptor, once: Linux has closed it even when close reports
// EINTR, so the call is never repeated. 0, or -1 with errno.
int closeDescriptor(Facility facility, int descriptor);

}  // namespace plat
