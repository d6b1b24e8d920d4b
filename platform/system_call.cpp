#include "platform/system_call.h"

#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

namespace plat {

namespace {

std::mutex faultMutex;
std::atomic<ScopedFault*> activeFault{nullptr};

struct FacilityName {
    Facility facility;
    const char* name;
};

const FacilityName kFacilityNames[] = {
    {Facility::files, "files"},         {Facility::registry, "registry"},   {Facility::events, "events"},
    {Facility::broadcast, "broadcast"}, {Facility::processes, "processes"}, {Facility::usb, "usb"},
    {Facility::firewall, "firewall"},   {Facility::lock, "lock"},           {Facility::writeback, "writeback"},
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
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    count = std::atoi(text.c_str());
    return count > 0;
}

// The faults of the process's plan, each with the matching calls counted.
struct FaultPlan {
    std::vector<PlannedFault> faults;
    std::vector<int> calls;

    // The errno of the first fault this call fires, or 0.
    int fire(Facility facility, const char* call) {
        int error = 0;
        for (size_t i = 0; i < faults.size(); ++i) {
            const PlannedFault& fault = faults[i];
            if (fault.facility != facility || (!fault.call.empty() && fault.call != call)) continue;
            if (++calls[i] != fault.nth) continue;
            ::dprintf(2, "%s: %s %d %s %s fired\n", kFaultPlanVariable, facilityName(facility), fault.nth,
                      ::strerrorname_np(fault.error), call);
            if (error == 0) error = fault.error;
        }
        return error;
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
    if (!parseFaultPlan(text, plan->faults, problem)) stopForFaultPlan(std::string(path) + ": " + problem);
    plan->calls.assign(plan->faults.size(), 0);
    return plan;
}

}  // namespace

bool parseFaultPlan(const std::string& text, std::vector<PlannedFault>& faults, std::string& problem) {
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        std::istringstream words(line);
        std::vector<std::string> parts{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
        if (parts.empty()) continue;
        const std::string where = "line " + std::to_string(number) + ": ";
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
        if (!errorNamed(parts[2], fault.error)) {
            problem = where + "unknown errno name \"" + parts[2] + "\"";
            return false;
        }
        faults.push_back(fault);
    }
    return true;
}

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
    static FaultPlan* const plan = loadFaultPlan();
    if (activeFault.load(std::memory_order_relaxed) == nullptr && plan == nullptr) return 0;
    std::lock_guard<std::mutex> lock(faultMutex);
    const int planned = plan != nullptr ? plan->fire(facility, call) : 0;
    ScopedFault* fault = activeFault.load();
    if (fault == nullptr || fault->facility_ != facility) return planned;
    if (fault->call_ != nullptr && std::strcmp(fault->call_, call) != 0) return planned;
    if (++fault->calls_ != fault->nth_) return planned;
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
