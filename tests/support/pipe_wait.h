#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <utility>

// Whether call returned within a bounded wait while a named pipe at pipe had
// no writer. A call still waiting on the pipe then is let go by a writer that
// opens and closes it, so that the test ends either way.
template <typename Call>
bool ReturnsWithoutWaitingOnPipe(const std::string& pipe, Call&& call) {
    constexpr std::chrono::seconds kBound{10};
    std::future<void> running = std::async(std::launch::async, std::forward<Call>(call));
    if (running.wait_for(kBound) == std::future_status::ready) {
        running.get();
        return true;
    }
    const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
    running.get();
    return false;
}
