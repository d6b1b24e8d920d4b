#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

// Hands items from the threads that make them to the threads that take them,
// within a bound. Items are numbered from 0 in the order they are claimed;
// the relay keeps no item itself, only where each one is, so that its users
// keep theirs by number (in a ring of slots, or a list made beforehand).
//
// A maker claims the next items while their cost fits the room left (the
// first item always fits when nothing is held), makes them and says so. Every
// taker is given every item in number order, and several threads may share a
// taker, each given the next item in turn. Takers work side by side, each
// given an item once it is made, or in turn, each given it once the taker
// before is done with it. An item's room comes back once every taker is done
// with it. Where the last taker takes in order, room comes back in number
// order: with items of cost one in a room of n, item i + n may reuse the slot
// of item i in a ring of n slots.
//
// Either side may stop the relay: every wait then ends at once, and no item is
// claimed or given after. No wait has a deadline of its own; each ends when
// what it waits for happens, or at the stop.
class Relay {
public:
    enum class Takers { sideBySide, inTurn };
    // What an item costs of the room; asked with the relay's lock held, so it
    // must not call the relay.
    using CostOf = std::function<size_t(uint64_t item)>;

    Relay(size_t capacity, size_t takers = 1, Takers order = Takers::sideBySide);
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    // How a maker shapes its runs, where where a run begins costs it work;
    // both asked with the relay's lock held, so they must not call the relay.
    struct RunShape {
        // The room a run from first waits for; without it, first's cost.
        std::function<size_t(uint64_t first)> roomFor;
        // Where a run ends that the costs and the room would end at end, with
        // items after it: an end in (first, end].
        std::function<uint64_t(uint64_t first, uint64_t end)> endOf;
    };

    // The maker's side. Waits for room, then claims the next items: at least
    // one, and those after it while the run's cost stays within runCost and
    // the room. [first, end) are theirs. False once stopped or finished.
    bool claim(const CostOf& costOf, size_t runCost, uint64_t& first, uint64_t& end, const RunShape& shape = {});
    // As claim, but false at once where the run's room is not free.
    bool tryClaim(const CostOf& costOf, size_t runCost, uint64_t& first, uint64_t& end, const RunShape& shape = {});
    // One item of cost one.
    bool claim(uint64_t& item);
    // The item is made: its takers may have it. False when the only taker
    // passed it, so that none will: what was made for it is the maker's to
    // free.
    bool made(uint64_t item);
    // No item is claimed from count on; without a count, after those claimed.
    void finish(uint64_t count);
    void finish();

    // A taker's side. Waits for the taker's next item; false once the relay
    // stopped, or finished and the taker had every item.
    bool take(size_t taker, uint64_t& item);
    // The taker is done with the item it was given.
    void done(size_t taker, uint64_t item);
    // With one taker: passes its next item without waiting for it. True when
    // a maker claimed it (its room comes back once it is made); false when
    // none did, and then none ever will.
    bool pass(uint64_t& item);
    // With one taker: takes its next item as take does when a maker claimed
    // it, else passes it as pass does.
    enum class Next { taken, unclaimed, ended };
    Next takeOrPass(uint64_t& item);
    // Whether the only taker passed the item, so that its maker can leave it.
    bool passed(uint64_t item) const;

    // Ends every wait; nothing is claimed or given after.
    void stop();
    bool stopped() const;

private:
    struct Item {
        size_t cost = 0;
        bool made = false;
        bool passed = false;
        size_t doneBy = 0;
    };

    // With the lock held.
    Item& itemAt(uint64_t item) { return items_[static_cast<size_t>(item - base_)]; }
    const Item& itemAt(uint64_t item) const { return items_[static_cast<size_t>(item - base_)]; }
    bool claimRun(const CostOf& costOf, size_t runCost, const RunShape& shape, uint64_t& first, uint64_t& end,
                  bool wait);
    bool mayTake(size_t taker, uint64_t item) const;
    // Passes the only taker's next item; gives up the lock when none claimed it.
    bool passNext(std::unique_lock<std::mutex>& hold, uint64_t& item);
    void complete(Item& item);
    void dropCompleted();
    size_t freeRoom() const { return held_ >= capacity_ ? 0 : capacity_ - held_; }
    size_t wakeRoom() const;

    const size_t capacity_;
    const size_t takerCount_;
    const Takers order_;
    mutable std::mutex lock_;
    std::condition_variable roomOrEnd_;
    std::condition_variable givenOrEnd_;
    // The items from base_ up to the next claim, complete or not.
    std::deque<Item> items_;
    uint64_t base_ = 0;
    uint64_t nextClaim_ = 0;
    uint64_t count_ = UINT64_MAX;
    std::vector<uint64_t> nextTake_;
    size_t held_ = 0;
    // The room the next run waits for, once a maker waits.
    size_t wantedRoom_ = 0;
    bool stopped_ = false;
};
