#pragma once

#include <cerrno>
#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

// Every Linux call of the platform goes through systemCall, the one place where
// interrupted calls are repeated and where tests make a chosen call fail.

namespace plat {

// The platform's facilities, each counted on its own. The other stores join
// as they are built; a fault plan names them as they are spelt here.
enum class Facility { files, registry, events, broadcast, processes, usb, firewall, lock, writeback, threads };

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

// One fault of a process's fault plan: the nth call (from 1) of a facility
// since the process started, counting only the calls named call when it is
// not empty, fails with errno error, or ends the process with SIGKILL when
// kill is set.
struct PlannedFault {
    Facility facility;
    int nth;
    int error;
    std::string call;
    bool kill = false;
};

// A process's fault plan: its faults, and the file that its calls are
// counted into when the plan asks for that.
struct FaultPlanText {
    std::vector<PlannedFault> faults;
    std::string countFile;
};

// The environment variable that names a program's fault plan: a file of lines
// "<facility> <n> <errno name> [<call>]", e.g. "files 3 ENOSPC write"; the
// word "kill" in place of the errno name ends the process with SIGKILL at that
// call instead. A line "count <file>" has the process append to file, as it
// exits, a line "<facility> <call> <count> <n>..." for each call it made:
// how often, and the numbers of the calls that were the first of that name
// in a phase of the run (markRunPhase). A sweep learns from it what to fail.
// The
// platform reads it once, at the first call it makes, and only when the
// variable is set, so that no file lying in a platform root can change a run.
// Each planned fault counts on its own, beside any ScopedFault, and reports
// on standard error when it fires. A plan that cannot be read or holds a line
// that does not parse stops the program with a message: a run must never
// pass for one that met its faults when it met none.
constexpr const char* kFaultPlanVariable = "KAVO_FAULT_PLAN";

// Reads the lines of a fault plan; blank lines are skipped. False, with the
// offending line and why in problem, when a line does not parse.
[[nodiscard]] bool parseFaultPlan(const std::string& text, FaultPlanText& plan, std::string& problem);

// Whether the process runs under a fault plan: work it could spread over
// threads then keeps the order of its calls, so that the nth call of a
// name is the same call in every run.
bool faultsPlanned();

// Tells the counts of a counting plan that the run begins a phase of its
// work (its files, its registry values, ...): the first call of each name
// after it is noted, so that a sweep that samples a call fails it in every
// phase. Without a counting plan it does nothing.
void markRunPhase();

// The errno with which the active fault or the process's fault plan fails
// this call, or 0 to make it.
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
