#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Named events: signals that the processes of the machine share by name. An
// event exists while a handle of it is open in a living process: the last
// close removes it, and an event whose holders have all died counts as
// absent. Names are compared with regard to case.

namespace plat {

// Results of a wait, with their Win32 values.
constexpr uint32_t kWaitObject0 = 0;
constexpr uint32_t kWaitTimeout = 258;
constexpr uint32_t kWaitFailed = 0xFFFFFFFF;
// A wait without a time limit.
constexpr uint32_t kInfinite = 0xFFFFFFFF;

// An open handle of a named event; closed when destroyed.
class NamedEvent {
public:
    virtual ~NamedEvent() = default;
    // Signals the event. An auto-reset event stays signalled until one wait,
    // in any process, is released by it; a manual-reset event stays
    // signalled. 0 or a Win32 error.
    virtual int set() = 0;
    // Waits until the event is signalled, for at most milliseconds (kInfinite:
    // without a limit): kWaitObject0 when it was, and then an auto-reset
    // event is reset; kWaitTimeout when time ran out; kWaitFailed when the
    // event's state cannot be read.
    virtual uint32_t wait(uint32_t milliseconds) = 0;
};

class NamedEvents {
public:
    virtual ~NamedEvents() = default;
    // Creates the event, not signalled unless initiallySet; an existing event
    // is opened instead and keeps its kind and state. 0, 87 for a name that is
    // empty, "." or "..", or holds '/' or '\', or another Win32 error.
    virtual int createEvent(const std::string& name, bool manualReset, bool initiallySet,
                            std::unique_ptr<NamedEvent>& event) = 0;
    // Opens an existing event. 0, 2 when there is none, 87 as for createEvent.
    virtual int openEvent(const std::string& name, std::unique_ptr<NamedEvent>& event) = 0;
};

// The Linux store: a folder <root>/events/<name> per event, holding a file
// per open handle (named after its process), "manual" for a manual-reset
// event and "signalled" while it is signalled. A wait takes an auto-reset
// signal by renaming "signalled" away, so exactly one wait takes each.
NamedEvents& linuxNamedEvents();

struct NamedEventState {
    std::string name;
    bool manualReset = false;
    bool signalled = false;
    int handles = 0;  // open handles of living processes
};

// The events of the Linux store that exist, by name. 0 or a Win32 error.
[[nodiscard]] int listNamedEvents(std::vector<NamedEventState>& events);

}  // namespace plat
