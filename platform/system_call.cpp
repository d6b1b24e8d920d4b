/*
 * Decides which Linux calls fail on purpose, counts the calls made, and builds writing and closing
 * on top of that. systemCall asks faultFor before it calls the system; faultFor lets the process's
 * plan count the call first and then looks at the innermost ScopedFault, whose error wins. The
 * plan is loaded once, by whichever function needs it first. One mutex guards the counters, the
 * phase and the chain of scoped faults. With a count file in the plan, the totals are appended to
 * it at normal exit.
 */
#include "platform/system_call.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <utility>

namespace plat {

namespace {

std::mutex faultMutex;
// Head of the chain of scoped faults, changed only under faultMutex. It is atomic so that faultFor
// can see without the lock that there is nothing to do.
std::atomic<ScopedFault*> activeFault{nullptr};

struct FacilityName {
    Facility facility;
    const char* name;
};

// Read in both directions, to parse a plan and to print reports. A Facility value without a row
// here could not be named in a plan and would print as "?".
const FacilityName kFacilityNames[] = {
    {Facility::files, "files"},         {Facility::registry, "registry"},   {Facility::events, "events"},
    {Facility::broadcast, "broadcast"}, {Facility::processes, "processes"}, {Facility::usb, "usb"},
    {Facility::firewall, "firewall"},   {Facility::lock, "lock"},           {Facility::writeback, "writeback"},
    {Facility::threads, "threads"},
};

const char* facilityName(Facility facility) {
    for (const FacilityName& entry : kFacilityNames)
        if (entry.facility == facility) return entry.name;
    return "?";
}

bool facilityNamed(const std::string& name, Facility& facility) {
    for (const FacilityName& entry : kFacilityNames) {
        if (name == entry.name) {
            facility = entry.facility;
            return true;
        }
    }
    return false;
}

// Searches by number because the library maps numbers to names; numbers without a name give null
// and are passed over. A number yields one name, so an alias such as EWOULDBLOCK is not found.
bool errorNamed(const std::string& name, int& error) {
    // Linux numbers its errors below 200.
    for (int candidate = 1; candidate < 200; ++candidate) {
        const char* known = ::strerrorname_np(candidate);
        if (known != nullptr && name == known) {
            error = candidate;
            return true;
        }
    }
    return false;
}

bool countNamed(const std::string& text, int& count) {
    // At most nine digits keep the value within an int, as 999999999 is below 2147483647. Zero
    // passes this test and is refused by the last line.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    count = std::atoi(text.c_str());
    return count > 0;
}

// How often a call of one name was made, and the numbers of those that were
// the first of the name in a phase.
struct CallCount {
    int calls = 0;
    int phase = -1;
    std::vector<int> phaseFirsts;
};

// The faults of the process's plan, each with the matching calls counted,
// and every call counted when the plan asks for it.
struct FaultPlan {
    FaultPlanText text;
    // Runs parallel to text.faults: calls[i] belongs to faults[i], so loadFaultPlan must size it
    // before the first fire.
    std::vector<int> calls;
    std::map<std::pair<Facility, std::string>, CallCount> counts;
    int phase = 0;

    // The errno of the first fault this call fires, or 0.
    int fire(Facility facility, const char* call) {
        if (!text.countFile.empty()) count(facility, call);
        int error = 0;
        // Goes on after a fault has fired, so that later faults still count this call; the first
        // one's error is kept.
        for (size_t i = 0; i < text.faults.size(); ++i) {
            const PlannedFault& fault = text.faults[i];
            if (fault.facility != facility || (!fault.call.empty() && fault.call != call)) continue;
            // Equality makes a fault fire once: with nth 3 it fails the third matching call and
            // lets the fourth pass.
            if (++calls[i] != fault.nth) continue;
            ::dprintf(2, "%s: %s %d %s %s fired\n", kFaultPlanVariable, facilityName(facility), fault.nth,
                      fault.kill ? "kill" : ::strerrorname_np(fault.error), call);
            if (fault.kill) {
                ::kill(::getpid(), SIGKILL);
                std::abort();
            }
            if (error == 0) error = fault.error;
        }
        return error;
    }

    // Two calls in phase 0 and one after markRunPhase leave calls at 3 and phaseFirsts at 1 and 3,
    // which countLines writes as "files open 3 1 3". A phase without such a call leaves no number.
    void count(Facility facility, const char* call) {
        CallCount& counted = counts[{facility, call}];
        ++counted.calls;
        if (counted.phase == phase) return;
        counted.phase = phase;
        counted.phaseFirsts.push_back(counted.calls);
    }

    // The counts as the plan's count file takes them, a line a call.
    std::string countLines() const {
        std::string lines;
        for (const auto& [key, counted] : counts) {
            lines += std::string(facilityName(key.first)) + " " + key.second + " " + std::to_string(counted.calls);
            for (const int first : counted.phaseFirsts) lines += " " + std::to_string(first);
            lines += "\n";
        }
        return lines;
    }
};

[[noreturn]] void stopForFaultPlan(const std::string& problem) {
    ::dprintf(2, "%s: %s\n", kFaultPlanVariable, problem.c_str());
    std::abort();
}

// The plan that the environment names, or null without one. Never freed:
// threads may still make calls while the process ends.
FaultPlan* loadFaultPlan() {
    const char* path = std::getenv(kFaultPlanVariable);
    if (path == nullptr) return nullptr;
    std::ifstream in(path, std::ios::binary);
    if (!in) stopForFaultPlan(std::string("cannot read ") + path);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto* plan = new FaultPlan;
    std::string problem;
    if (!parseFaultPlan(text, plan->text, problem)) stopForFaultPlan(std::string(path) + ": " + problem);
    plan->calls.assign(plan->text.faults.size(), 0);
    return plan;
}

FaultPlan* processFaultPlan();

// Appends the process's counts to the plan's count file in one write, so
// that the lines of processes ending together never interleave.
void writeCallCounts() {
    FaultPlan* plan = processFaultPlan();
    std::string lines;
    {
        std::lock_guard<std::mutex> lock(faultMutex);
        lines = plan->countLines();
    }
    // Called directly and not through systemCall, so that a plan neither counts nor fails its own
    // output.
    const int descriptor = ::open(plan->text.countFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (descriptor < 0 || ::write(descriptor, lines.data(), lines.size()) != static_cast<ssize_t>(lines.size()))
        ::dprintf(2, "%s: cannot write the counts to %s\n", kFaultPlanVariable, plan->text.countFile.c_str());
    if (descriptor >= 0) ::close(descriptor);
}

FaultPlan* processFaultPlan() {
    static FaultPlan* const plan = [] {
        FaultPlan* loaded = loadFaultPlan();
        if (loaded != nullptr && !loaded->text.countFile.empty()) std::atexit(writeCallCounts);
        return loaded;
    }();
    return plan;
}

}  // namespace

// Splits each line at white space, so a count file's name cannot hold a space. "files 3 ENOSPC
// write" gives four parts and a fault with nth 3 and call "write". On failure the faults of
// earlier lines stay in plan; a second count line replaces the first.
bool parseFaultPlan(const std::string& text, FaultPlanText& plan, std::string& problem) {
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        std::istringstream words(line);
        std::vector<std::string> parts{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
        if (parts.empty()) continue;
        const std::string where = "line " + std::to_string(number) + ": ";
        if (parts[0] == "count") {
            if (parts.size() != 2) {
                problem = where + "expected \"count <file>\"";
                return false;
            }
            plan.countFile = parts[1];
            continue;
        }
        if (parts.size() < 3 || parts.size() > 4) {
            problem = where + "expected \"<facility> <n> <errno name> [<call>]\"";
            return false;
        }
        PlannedFault fault{Facility::files, 0, 0, parts.size() == 4 ? parts[3] : std::string()};
        if (!facilityNamed(parts[0], fault.facility)) {
            problem = where + "unknown facility \"" + parts[0] + "\"";
            return false;
        }
        if (!countNamed(parts[1], fault.nth)) {
            problem = where + "\"" + parts[1] + "\" is not a call count from 1";
            return false;
        }
        fault.kill = parts[2] == "kill";
        if (!fault.kill && !errorNamed(parts[2], fault.error)) {
            problem = where + "unknown errno name \"" + parts[2] + "\"";
            return false;
        }
        plan.faults.push_back(fault);
    }
    return true;
}

// Stores the call pointer, not a copy, so the name must outlive the fault.
ScopedFault::ScopedFault(Facility facility, int nth, int error, const char* call)
    : facility_(facility), nth_(nth), error_(error), call_(call) {
    std::lock_guard<std::mutex> lock(faultMutex);
    previous_ = activeFault.load();
    activeFault.store(this);
}

// Puts back the fault that was active at construction, so nested faults must end in reverse order.
ScopedFault::~ScopedFault() {
    std::lock_guard<std::mutex> lock(faultMutex);
    activeFault.store(previous_);
}

bool faultsPlanned() { return processFaultPlan() != nullptr; }

void markRunPhase() {
    FaultPlan* const plan = processFaultPlan();
    if (plan == nullptr || plan->text.countFile.empty()) return;
    std::lock_guard<std::mutex> lock(faultMutex);
    ++plan->phase;
}

int faultFor(Facility facility, const char* call) {
    FaultPlan* const plan = processFaultPlan();
    if (activeFault.load(std::memory_order_relaxed) == nullptr && plan == nullptr) return 0;
    std::lock_guard<std::mutex> lock(faultMutex);
    const int planned = plan != nullptr ? plan->fire(facility, call) : 0;
    ScopedFault* fault = activeFault.load();
    // Only the innermost fault is examined: an outer one does not count a call that the inner one
    // ignores.
    if (fault == nullptr || fault->facility_ != facility) return planned;
    if (fault->call_ != nullptr && std::strcmp(fault->call_, call) != 0) return planned;
    if (++fault->calls_ != fault->nth_) return planned;
    fault->fired_ = true;
    return fault->error_;
}

// Continues behind the bytes already taken: of 10 bytes, a write that takes 6 is followed by one
// for 4 from offset 6. A length of 0 makes no call and succeeds.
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
    // An injected failure still closes the descriptor, so that it does not leak, and sets errno
    // afterwards because the real close may change it.
    if (const int error = faultFor(facility, "close")) {
        ::close(descriptor);
        errno = error;
        return -1;
    }
    // Kept out of systemCall, whose repeat after EINTR could close a descriptor number that
    // another thread has since been given.
    if (::close(descriptor) == 0 || errno == EINTR) return 0;
    return -1;
}

}  // namespace plat
