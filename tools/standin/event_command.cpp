// standin event: the named events, in the style of the reg commands.

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/events.h"
#include "platform/platform.h"
#include "tools/standin/command.h"

namespace standin {

namespace {

// errorText words a not-found error as a missing registry key or value, so not-found and
// invalid-parameter get texts here that quote the event's name instead.
int eventError(const std::string& name, int error) {
    if (error == plat::kErrorFileNotFound) return fail("No event named \"" + name + "\" exists.");
    if (error == plat::kErrorInvalidParameter) return fail("\"" + name + "\" is not a valid event name.");
    return fail(errorText(error));
}

int listEvents(const std::vector<std::string>& words) {
    if (!words.empty()) return syntaxError("event", "list");
    std::vector<plat::NamedEventState> events;
    // Zero means success, so this branch runs for an error code only, and before any event has
    // been printed.
    if (const int error = plat::listNamedEvents(events)) return fail(errorText(error));
    for (const plat::NamedEventState& event : events) {
        std::cout << event.name << "    " << (event.manualReset ? "manual-reset" : "auto-reset") << "    "
                  << (event.signalled ? "signalled" : "not signalled") << "    " << event.handles
                  << (event.handles == 1 ? " handle" : " handles") << "\n";
    }
    return kSucceeded;
}

// The event must exist already: a not-found error from openEvent goes through eventError, which
// names the event, while a failure of set() itself gets the plain errorText.
int set(const std::vector<std::string>& words) {
    if (words.size() != 1) return syntaxError("event", "set");
    std::unique_ptr<plat::NamedEvent> event;
    if (const int error = plat::current().events().openEvent(words[0], event)) return eventError(words[0], error);
    if (const int error = event->set()) return fail(errorText(error));
    return kSucceeded;
}

// Waits on an event, created first with /c; it holds the event while it waits.
int wait(const std::vector<std::string>& words) {
    std::string name;
    // Without /t the wait has no time limit.
    uint32_t milliseconds = plat::kInfinite;
    bool create = false;
    bool manualReset = false;
    for (size_t i = 0; i < words.size(); ++i) {
        if (isSwitch(words[i], "/t")) {
            if (i + 1 >= words.size()) return syntaxError("event", "wait");
            char* end = nullptr;
            errno = 0;
            const unsigned long long value = std::strtoull(words[++i].c_str(), &end, 10);
            // strtoull alone is too lenient: it turns "-1" into a huge number, reads "250ms" as
            // 250 and leaves *end at '\0' for an empty text. Here "250" passes, "250ms" fails at
            // *end, and kInfinite or more is refused, since that value stands for no limit and
            // larger ones may not fit 32 bits.
            if (errno != 0 || *end != '\0' || words[i].empty() || words[i][0] == '-' || value >= plat::kInfinite) {
                return syntaxError("event", "wait");
            }
            milliseconds = static_cast<uint32_t>(value);
        } else if (isSwitch(words[i], "/c")) {
            create = true;
        } else if (isSwitch(words[i], "/m")) {
            manualReset = true;
        } else if (name.empty()) {
            // The first word that is no switch is the name; a second one is a syntax error.
            name = words[i];
        } else {
            return syntaxError("event", "wait");
        }
    }
    // /m needs /c because the reset mode is handed over only on creation; openEvent takes no such
    // flag.
    if (name.empty() || (manualReset && !create)) return syntaxError("event", "wait");
    plat::NamedEvents& events = plat::current().events();
    std::unique_ptr<plat::NamedEvent> event;
    const int error = create ? events.createEvent(name, manualReset, false, event) : events.openEvent(name, event);
    if (error != plat::kErrorSuccess) return eventError(name, error);
    // A timeout and an unreadable state both exit with 1; only the message tells them apart.
    switch (event->wait(milliseconds)) {
        case plat::kWaitObject0:
            return kSucceeded;
        case plat::kWaitTimeout:
            return fail("The wait for \"" + name + "\" timed out.");
        default:
            return fail("The state of \"" + name + "\" cannot be read.");
    }
}

}  // namespace

// The check for an empty list must come first, as words[0] is read right after it. The handlers
// get the words behind the command and check their number themselves.
int eventCommand(const std::vector<std::string>& words) {
    if (words.empty()) return syntaxError("event", "");
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    if (isWord(words[0], "list")) return listEvents(rest);
    if (isWord(words[0], "set")) return set(rest);
    if (isWord(words[0], "wait")) return wait(rest);
    return fail("Unknown command \"event " + words[0] + "\".");
}

}  // namespace standin
