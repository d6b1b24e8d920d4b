/*
 * Tracks numbered items through claim, made, take and done under one mutex, with one condition
 * variable for makers and one for takers. A claim appends an entry to items_ and charges its cost
 * to held_; complete gives that cost back, and dropCompleted removes finished entries from the
 * front. nextClaim_ and nextTake_ mark how far makers and each taker have come, and count_ is
 * where both end. Claimed items must go through made, and taken ones through done, or their room
 * never returns.
 */
#include "utility/relay.h"

#include <algorithm>

namespace {

// A taker that frees room an item at a time would wake the waiting makers for
// each, at the cost of a switch per item: they are woken once this share of
// the room is free, or room for the next item if that is more.
constexpr size_t kWakeShare = 4;

}  // namespace

Relay::Relay(size_t capacity, size_t takers, Takers order)
    : capacity_(capacity), takerCount_(std::max<size_t>(takers, 1)), order_(order), nextTake_(takerCount_, 0) {}

// With a capacity of 100, makers wake at 25 free when the next run wants 10, and at 40 when it
// wants 40. The cap at capacity keeps the mark reachable for an item that is larger than the whole
// room.
size_t Relay::wakeRoom() const { return std::min(capacity_, std::max(capacity_ / kWakeShare, wantedRoom_)); }

bool Relay::claim(const CostOf& costOf, size_t runCost, uint64_t& first, uint64_t& end, const RunShape& shape) {
    return claimRun(costOf, runCost, shape, first, end, true);
}

bool Relay::tryClaim(const CostOf& costOf, size_t runCost, uint64_t& first, uint64_t& end, const RunShape& shape) {
    return claimRun(costOf, runCost, shape, first, end, false);
}

bool Relay::claimRun(const CostOf& costOf, size_t runCost, const RunShape& shape, uint64_t& first, uint64_t& end,
                     bool wait) {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        if (stopped_ || nextClaim_ >= count_) return false;
        const size_t room = shape.roomFor ? shape.roomFor(nextClaim_) : costOf(nextClaim_);
        // With nothing held, even an item that costs more than the capacity goes through; it would
        // otherwise wait forever.
        if (held_ == 0 || room <= freeRoom()) break;
        if (!wait) return false;
        wantedRoom_ = room;
        // Everything is worked out again after a wake, since another maker may have claimed the
        // item meanwhile.
        roomOrEnd_.wait(hold);
    }
    first = nextClaim_;
    end = first + 1;
    size_t runSoFar = costOf(first);
    while (end < count_) {
        const size_t cost = costOf(end);
        // With capacity 10, 4 held, runCost 5 and items of cost 2, the run takes two items: a
        // third would bring it to 6.
        if (runSoFar + cost > runCost || held_ + runSoFar + cost > capacity_) break;
        runSoFar += cost;
        ++end;
    }
    // Whatever endOf answers, the run keeps at least one item and does not outgrow the room just
    // checked.
    if (end < count_ && shape.endOf) end = std::clamp(shape.endOf(first, end), first + 1, end);
    for (; nextClaim_ < end; ++nextClaim_) {
        const size_t cost = costOf(nextClaim_);
        // The cost is stored so that complete gives back exactly what was charged.
        items_.push_back(Item{cost});
        held_ += cost;
    }
    return true;
}

bool Relay::claim(uint64_t& item) {
    uint64_t end = 0;
    // A runCost of 0 lets no second item join, so the run is a single item and end can be ignored.
    return claim([](uint64_t) { return size_t{1}; }, 0, item, end);
}

bool Relay::made(uint64_t item) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        Item& made = itemAt(item);
        made.made = true;
        // The taker has moved past this item and will not call done for it, so its room is given
        // back here.
        if (made.passed) {
            complete(made);
            dropCompleted();
            return false;
        }
    }
    givenOrEnd_.notify_all();
    return true;
}

void Relay::finish(uint64_t count) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Claimed items are still handed out: with 7 claimed, finish(5) ends at 7. A later call
        // cannot raise the end again.
        count_ = std::min(count_, std::max(count, nextClaim_));
    }
    roomOrEnd_.notify_all();
    givenOrEnd_.notify_all();
}

void Relay::finish() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        count_ = std::min(count_, nextClaim_);
    }
    roomOrEnd_.notify_all();
    givenOrEnd_.notify_all();
}

bool Relay::mayTake(size_t taker, uint64_t item) const {
    if (item >= nextClaim_) return false;
    const Item& state = itemAt(item);
    // In turn, doneBy is also the index of the taker whose turn it is: taker 2 waits until 0 and 1
    // are done.
    return state.made && (order_ == Takers::sideBySide || state.doneBy == taker);
}

bool Relay::take(size_t taker, uint64_t& item) {
    std::unique_lock<std::mutex> hold(lock_);
    // A reference, because threads sharing this taker move the same number on while one of them
    // waits.
    uint64_t& next = nextTake_[taker];
    givenOrEnd_.wait(hold, [&] { return stopped_ || next >= count_ || mayTake(taker, next); });
    if (stopped_ || next >= count_) return false;
    item = next++;
    return true;
}

void Relay::done(size_t, uint64_t item) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        Item& state = itemAt(item);
        if (++state.doneBy == takerCount_) {
            complete(state);
            dropCompleted();
        }
    }
    // A taker after this one may be waiting for the item.
    if (order_ == Takers::inTurn) givenOrEnd_.notify_all();
}

bool Relay::pass(uint64_t& item) {
    std::unique_lock<std::mutex> hold(lock_);
    return passNext(hold, item);
}

bool Relay::passNext(std::unique_lock<std::mutex>& hold, uint64_t& item) {
    item = nextTake_[0]++;
    if (item < nextClaim_) {
        Item& state = itemAt(item);
        state.passed = true;
        // An item still being made keeps its room until made sees the passed mark.
        if (state.made) {
            complete(state);
            dropCompleted();
        }
        return true;
    }
    // Never to be claimed: it is complete as it stands.
    for (; nextClaim_ <= item; ++nextClaim_) items_.push_back(Item{0, true, true, takerCount_});
    dropCompleted();
    // The makers wait for the room of another item now.
    hold.unlock();
    roomOrEnd_.notify_all();
    return false;
}

Relay::Next Relay::takeOrPass(uint64_t& item) {
    std::unique_lock<std::mutex> hold(lock_);
    // Looking and passing happen under one lock, so no maker can claim the item in between.
    if (!stopped_ && nextTake_[0] < count_ && nextTake_[0] >= nextClaim_) {
        passNext(hold, item);
        return Next::unclaimed;
    }
    hold.unlock();
    return take(0, item) ? Next::taken : Next::ended;
}

bool Relay::passed(uint64_t item) const {
    std::lock_guard<std::mutex> hold(lock_);
    // Items below base_ have left items_ and cannot be looked up; they all answer true, those
    // taken and done included.
    return item < base_ || itemAt(item).passed;
}

void Relay::complete(Item& item) {
    item.doneBy = takerCount_;
    // Measured before the room comes back, so makers are woken only when the mark is crossed. With
    // capacity 8 and a mark of 2, going from 7 held to 6 wakes them and from 6 to 5 does not.
    const bool wasShort = freeRoom() < wakeRoom();
    held_ -= item.cost;
    item.cost = 0;
    if (held_ == 0 || (wasShort && freeRoom() >= wakeRoom())) roomOrEnd_.notify_all();
}

void Relay::dropCompleted() {
    // An item completed early stays until those before it are complete, because itemAt finds
    // entries by their distance from base_.
    while (!items_.empty() && items_.front().doneBy == takerCount_) {
        items_.pop_front();
        ++base_;
    }
}

void Relay::stop() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        // The entries stay, so made and done still work for items in hand at the stop.
        stopped_ = true;
    }
    roomOrEnd_.notify_all();
    givenOrEnd_.notify_all();
}

bool Relay::stopped() const {
    std::lock_guard<std::mutex> hold(lock_);
    return stopped_;
}
