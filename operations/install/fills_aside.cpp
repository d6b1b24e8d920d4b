/*
 * Runs file fills on worker threads and finishes them on the run's thread, in the order they were
 * started. start queues a fill, settle and a full queue take the oldest off through settleOldest,
 * and the two callbacks given at construction show progress and complete the install.
 */
#include "operations/install/fills_aside.h"

#include <algorithm>
#include <chrono>

#include "utility/text.h"

namespace {

// How often the run shows the progress of a file filled beside it while it
// waits for it.
constexpr std::chrono::milliseconds kFillProgressPoll(50);

}  // namespace

bool FillsAside::start(const CreatedFile& created, const std::shared_ptr<const FileBytes>& written,
                       std::unique_ptr<plat::File>& file, const FileFill& fill) {
    while (running_.size() >= most_) settleOldest();
    Running aside{created, written, nullptr, {}, {}};
    // The task holds the bare file pointer, which stays valid when ownership moves into the queue
    // entry below.
    std::packaged_task<WriteOutcome()> filling([opened = file.get(), fill] { return FillAndClose(*opened, fill); });
    aside.outcome = filling.get_future();
    // A packaged_task cannot be copied; the shared pointer makes the closure copyable. Ownership
    // of the file moves only after the thread has started, so a failed start leaves it with the
    // caller.
    if (!aside.filling.start([task = std::make_shared<decltype(filling)>(std::move(filling))] { (*task)(); }))
        return false;
    aside.file = std::move(file);
    running_.push_back(std::move(aside));
    return true;
}

bool FillsAside::holds(const std::string& path) const {
    return std::any_of(running_.begin(), running_.end(), [&](const Running& aside) {
        return KUtils::compareTextNoCase(aside.created.path.c_str(), path.c_str()) == 0;
    });
}

void FillsAside::settle(bool wait) {
    // Without wait this stops at the first fill still running, even if later ones are done, which
    // keeps the order.
    while (!running_.empty() &&
           (wait || running_.front().outcome.wait_for(std::chrono::seconds(0)) == std::future_status::ready))
        settleOldest();
}

void FillsAside::settleOldest() {
    Running oldest = std::move(running_.front());
    running_.pop_front();
    // The run waits for it: meanwhile the current file's progress is its.
    while (oldest.outcome.wait_for(kFillProgressPoll) != std::future_status::ready)
        show_(oldest.created, *oldest.written);
    show_(oldest.created, *oldest.written);
    if (!settle_(oldest.created, oldest.outcome.get())) failed_ = true;
}
