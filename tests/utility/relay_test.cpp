/*
 * Drives Relay, which passes numbered items from makers to takers within a limited room. A maker
 * claims an item, fills it and calls made(); each taker then takes it and calls done(), and the
 * room comes back once the takers are through with it. finish() says where the items end and
 * stop() makes waiting calls give up. Crew runs the threads of a case and turns a hang into a
 * failed check, while Ring plays the storage that the relay's room is meant to protect.
 */
#include "utility/relay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/suite_labels.h"

namespace relay_test {
namespace {

KAVO_SUITE_LABEL(RelayTest, threads);

// Far longer than any case takes; a wait that is never woken shows as this.
constexpr auto kLongestCase = std::chrono::seconds(60);

// Threads on a relay that must all end by themselves: past the time, the
// relay is stopped so that they do, and the case fails.
class Crew {
public:
    explicit Crew(Relay& relay) : relay_(relay) {}
    // Covers a test that leaves early through a failed ASSERT, since destroying a thread that was
    // not joined ends the program. After a normal endWithin() no threads are left, 0 equals 0, and
    // this returns at once.
    ~Crew() { endWithin(kLongestCase); }

    // Call this from the test's own thread only, as threads_ grows without the lock. The new
    // thread keeps a pointer to this Crew and counts itself as ended under the lock, so
    // endWithin() cannot check the count and then miss the wake.
    void add(std::function<void()> work) {
        threads_.emplace_back([this, work = std::move(work)] {
            work();
            std::lock_guard<std::mutex> hold(lock_);
            ++ended_;
            changed_.notify_all();
        });
    }

    // Whether every thread ended within the time by itself.
    bool endWithin(std::chrono::milliseconds limit) {
        bool onTime = true;
        {
            std::unique_lock<std::mutex> hold(lock_);
            onTime = changed_.wait_for(hold, limit, [&] { return ended_ == threads_.size(); });
        }
        // Must come before the joins: a thread still waiting on the relay would otherwise block
        // join() for good.
        if (!onTime) relay_.stop();
        for (std::thread& thread : threads_) thread.join();
        threads_.clear();
        // Lets the same crew take another batch of threads. No lock is needed, because every
        // thread that could touch the count has been joined.
        ended_ = 0;
        return onTime;
    }

private:
    Relay& relay_;
    std::vector<std::thread> threads_;
    std::mutex lock_;
    std::condition_variable changed_;
    size_t ended_ = 0;
};

// The items in a ring of slots: each item's slot holds its number while it is
// in flight, and the most in flight at once is noted.
struct Ring {
    // Use the relay's capacity as the number of slots, so that an item in flight never shares its
    // slot with another one.
    explicit Ring(size_t slots) : values(slots) {}

    // Call between claim() and made(). The loop raises the maximum without a lock: a failed
    // exchange reloads most, and the loop ends once another thread has noted a number at least as
    // high.
    void fill(uint64_t item) {
        const size_t now = ++inFlight;
        size_t most = mostInFlight.load();
        while (now > most && !mostInFlight.compare_exchange_weak(most, now)) {
        }
        // Plain memory on purpose: only the relay's order keeps threads apart here. With 3 slots,
        // items 0 and 3 share slot 0, so item 3 may be written only after every taker is done with
        // item 0.
        values[item % values.size()] = item;
    }
    bool holds(uint64_t item) const { return values[item % values.size()] == item; }

    std::vector<uint64_t> values;
    std::atomic<size_t> inFlight{0};
    std::atomic<size_t> mostInFlight{0};
};

// Makers draw from a shared count until 3000 items are claimed, and every taker must see each item
// intact in its slot.
TEST(RelayTest, EveryTakerGetsEveryItemInOrderWithinTheRoom) {
    struct Row {
        size_t capacity;
        size_t makers;
        size_t takers;
        Relay::Takers order;
        size_t threadsPerTaker;  // of the first taker; the others have one
    };
    const Row rows[] = {
        {1, 1, 1, Relay::Takers::sideBySide, 1}, {4, 1, 3, Relay::Takers::sideBySide, 1},
        {3, 4, 2, Relay::Takers::sideBySide, 1}, {4, 1, 2, Relay::Takers::inTurn, 4},
        {8, 3, 3, Relay::Takers::inTurn, 3},
    };
    constexpr uint64_t kItems = 3000;
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.capacity << " slots, " << row.makers << " makers, " << row.takers
                                        << " takers");
        Relay relay(row.capacity, row.takers, row.order);
        Ring ring(row.capacity);
        std::vector<std::atomic<uint64_t>> wrong(row.takers);
        std::atomic<uint64_t> claimed{0};
        Crew crew(relay);
        for (size_t maker = 0; maker < row.makers; ++maker)
            crew.add([&] {
                uint64_t item = 0;
                // Each number drawn below kItems leads to one claim, so the makers together claim
                // exactly kItems items.
                while (claimed++ < kItems && relay.claim(item)) {
                    ring.fill(item);
                    relay.made(item);
                }
                // Several makers may get here, and the first may do so while another has yet to
                // claim or make its last item. Passing the count keeps those items valid, where a
                // bare end could cut them off.
                if (claimed >= kItems) relay.finish(kItems);
            });
        std::vector<uint64_t> lastTaken(row.takers, 0);
        for (size_t taker = 0; taker < row.takers; ++taker) {
            const size_t threads = taker == 0 ? row.threadsPerTaker : 1;
            for (size_t thread = 0; thread < threads; ++thread)
                crew.add([&, taker, threads] {
                    // taker and threads are copied into the lambda because the loops change or end
                    // them before the thread may run; the rest outlives the threads.
                    uint64_t item = 0;
                    while (relay.take(taker, item)) {
                        if (!ring.holds(item)) ++wrong[taker];
                        // One thread of a taker sees its items in order.
                        if (threads == 1 && item != lastTaken[taker]++) ++wrong[taker];
                        // Lowered by the last taker only, so each item counts once, and before
                        // done(), which may let a maker in at once. In the other order a relay of
                        // one slot could briefly count two items.
                        if (taker + 1 == row.takers) --ring.inFlight;
                        relay.done(taker, item);
                    }
                });
        }
        ASSERT_TRUE(crew.endWithin(kLongestCase));
        for (size_t taker = 0; taker < row.takers; ++taker) EXPECT_EQ(wrong[taker], 0u) << "taker " << taker;
        EXPECT_LE(ring.mostInFlight, row.capacity);
        uint64_t item = 0;
        EXPECT_FALSE(relay.claim(item)) << "claimed past the finish";
    }
}

// The room is 10. Items 0 and 1 cost 6, and a third would make 9, over the 7 allowed, so the first
// run ends at 2. Item 2 brings the room in use to 9, and item 3 with its cost of 20 cannot join
// it.
TEST(RelayTest, ClaimsRunsByCostAndLetsOneLargeItemThroughAlone) {
    const std::vector<size_t> costs = {3, 3, 3, 20, 1, 1, 1, 1};
    const Relay::CostOf costOf = [&](uint64_t item) { return costs[item]; };
    Relay relay(10);
    // May come before the first claim: it sets how many items there are, and claims go on up to
    // that number.
    relay.finish(costs.size());
    uint64_t first = 0;
    uint64_t end = 0;
    ASSERT_TRUE(relay.claim(costOf, 7, first, end));
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(end, 2u) << "a run within its cost";
    ASSERT_TRUE(relay.claim(costOf, 100, first, end));
    EXPECT_EQ(end, 3u) << "a run within the room";
    EXPECT_FALSE(relay.tryClaim(costOf, 100, first, end)) << "no room, and no wait for it";
    for (uint64_t item = 0; item < 3; ++item) relay.made(item);

    // The large item waits for every other item's room, then goes alone.
    Crew crew(relay);
    std::atomic<bool> largeClaimed{false};
    crew.add([&] {
        uint64_t large = 0;
        uint64_t largeEnd = 0;
        largeClaimed = relay.claim(costOf, 100, large, largeEnd) && large == 3 && largeEnd == 4;
    });
    uint64_t item = 0;
    for (uint64_t taken = 0; taken < 3; ++taken) {
        // Even with items 0 and 1 done, item 2 still holds 3, and an item larger than the whole
        // room may go only when nothing else is held.
        EXPECT_FALSE(largeClaimed);
        ASSERT_TRUE(relay.take(0, item));
        EXPECT_EQ(item, taken);
        relay.done(0, item);
    }
    ASSERT_TRUE(crew.endWithin(kLongestCase));
    EXPECT_TRUE(largeClaimed);
    relay.made(3);
    // Waits until item 3 is done below; then items 4 to 7 fit together at a cost of 4, and the run
    // ends at the finish. first and end are read only after the crew is joined.
    crew.add([&] { EXPECT_TRUE(relay.claim(costOf, 100, first, end)); });
    ASSERT_TRUE(relay.take(0, item));
    relay.done(0, item);
    ASSERT_TRUE(crew.endWithin(kLongestCase));
    EXPECT_EQ(first, 4u);
    EXPECT_EQ(end, 8u);
}

// A shaped run waits for the room its shape asks, and ends where the shape
// says, within what the costs and the room allow.
TEST(RelayTest, AShapedRunWaitsForItsRoomAndEndsWhereItsShapeSays) {
    const Relay::CostOf costOf = [](uint64_t) { return size_t{1}; };
    Relay relay(10);
    relay.finish(20);
    uint64_t first = 0;
    uint64_t end = 0;
    ASSERT_TRUE(relay.claim(costOf, 4, first, end));
    EXPECT_EQ(end, 4u);
    std::vector<std::pair<uint64_t, uint64_t>> asked;
    // The first function gives the room that must be free before the run may start, the second
    // picks its end from the run that costs and room allow.
    const Relay::RunShape shape = {[](uint64_t) { return size_t{8}; },
                                   [&](uint64_t from, uint64_t to) {
                                       asked.emplace_back(from, to);
                                       return from + 2;
                                   }};
    EXPECT_FALSE(relay.tryClaim(costOf, 6, first, end, shape)) << "6 free, 8 asked";
    for (uint64_t item = 0; item < 4; ++item) relay.made(item);
    uint64_t item = 0;
    ASSERT_TRUE(relay.take(0, item));
    relay.done(0, item);
    ASSERT_TRUE(relay.take(0, item));
    relay.done(0, item);
    ASSERT_TRUE(relay.tryClaim(costOf, 6, first, end, shape)) << "8 free";
    EXPECT_EQ(first, 4u);
    EXPECT_EQ(end, 6u);
    // One entry shows that the refused attempt never asked for an end. The granted one was offered
    // items 4 to 10, a cost of 6, and cut to 6.
    EXPECT_EQ(asked, (std::vector<std::pair<uint64_t, uint64_t>>{{4, 10}}));
    // An end out of the run is held to it.
    const Relay::RunShape wayOut = {nullptr, [](uint64_t, uint64_t) { return uint64_t{100}; }};
    // The run starts at 6 and may cost 3, so the 100 is cut to 9. A null first function asks for
    // no extra room.
    ASSERT_TRUE(relay.claim(costOf, 3, first, end, wayOut));
    EXPECT_EQ(end, 9u);
}

TEST(RelayTest, AStopFromEitherSideEndsEveryWait) {
    for (const bool makerStops : {true, false}) {
        SCOPED_TRACE(makerStops ? "the maker stops early" : "a taker abandons");
        Relay relay(2, 2);
        std::atomic<uint64_t> made{0};
        std::atomic<bool> claimRefused{false};
        Crew crew(relay);
        crew.add([&] {
            uint64_t item = 0;
            while (relay.claim(item)) {
                relay.made(item);
                // Only the maker's own stop leaves by return, so claimRefused stays false in that
                // case. In the other case the two slots stay held by the second taker, and the
                // maker ends through a refused claim.
                if (++made == 5 && makerStops) {
                    relay.stop();
                    return;
                }
            }
            claimRefused = true;
        });
        // The first taker abandons after two items; the second never takes,
        // so the maker waits for room until the stop.
        crew.add([&] {
            uint64_t item = 0;
            for (int taken = 0; taken < (makerStops ? 1000 : 2) && relay.take(0, item); ++taken) relay.done(0, item);
            if (!makerStops) relay.stop();
        });
        crew.add([&] {
            uint64_t item = 0;
            while (makerStops && relay.take(1, item)) relay.done(1, item);
        });
        ASSERT_TRUE(crew.endWithin(kLongestCase));
        EXPECT_TRUE(relay.stopped());
        EXPECT_EQ(claimRefused, !makerStops);
        uint64_t item = 0;
        EXPECT_FALSE(relay.claim(item));
        EXPECT_FALSE(relay.take(0, item));
    }
}

// Passing skips an item without taking it, whatever state it is in, and gives back the room it
// held.
TEST(RelayTest, ATakerPassesItemsClaimedOrNot) {
    Relay relay(100);
    relay.finish(6);
    uint64_t first = 0;
    uint64_t end = 0;
    // Each item costs 10 and a run may cost 20, so items 0 and 1 are claimed and 2 onwards are
    // not.
    ASSERT_TRUE(relay.claim([](uint64_t) { return size_t{10}; }, 20, first, end));
    ASSERT_EQ(end, 2u);
    // Item 0 passed once made, item 1 before: its maker is told to free it.
    EXPECT_TRUE(relay.made(0));
    uint64_t item = 0;
    EXPECT_TRUE(relay.pass(item));
    EXPECT_EQ(item, 0u);
    EXPECT_TRUE(relay.pass(item));
    EXPECT_TRUE(relay.passed(1));
    EXPECT_FALSE(relay.made(1));
    // Items 2 and 3 were never claimed: passed, they never will be.
    EXPECT_FALSE(relay.pass(item));
    EXPECT_EQ(relay.takeOrPass(item), Relay::Next::unclaimed);
    EXPECT_EQ(item, 3u);
    // A cost of 100 needs the whole room, so this succeeds only if both passed items gave theirs
    // back. A limit of 0 still grants the first item of a run.
    ASSERT_TRUE(relay.claim([](uint64_t) { return size_t{100}; }, 0, first, end));
    EXPECT_EQ(first, 4u) << "all room came back";
    EXPECT_TRUE(relay.made(4));
    EXPECT_EQ(relay.takeOrPass(item), Relay::Next::taken);
    EXPECT_EQ(item, 4u);
    relay.done(0, item);
    relay.stop();
    // Item 5 was never reached, yet after a stop the answer is ended and not unclaimed.
    EXPECT_EQ(relay.takeOrPass(item), Relay::Next::ended);
}

// Checks no items, only that every thread ends. The round number picks capacity, takers, order and
// stopper, so a failing round can be repeated with the same settings, though not the same timing.
TEST(RelayTest, ManyThreadsStoppingAtRandomNeverHang) {
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const size_t takers = 1 + round % 3;
        const Relay::Takers order = round % 2 ? Relay::Takers::inTurn : Relay::Takers::sideBySide;
        Relay relay(1 + round % 5, takers, order);
        // Who stops, and after how many items: a maker, a taker, or no one.
        const int stopper = round % 3;
        // In round 9, for example, 63 % 50 gives 13 and the stopper is a maker, so the maker of
        // the 13th claim stops the relay.
        const uint64_t stopAt = static_cast<uint64_t>(round * 7 % 50);
        Crew crew(relay);
        std::atomic<uint64_t> claimed{0};
        for (int maker = 0; maker < 3; ++maker)
            crew.add([&] {
                uint64_t item = 0;
                while (relay.claim(item)) {
                    const uint64_t count = ++claimed;
                    relay.made(item);
                    if (stopper == 0 && count == stopAt) relay.stop();
                    // Ends the rounds in which no stop comes. Other makers may already hold
                    // claims, so the count can pass 100 and finish() can be called more than once.
                    if (count >= 100) relay.finish();
                }
            });
        for (size_t taker = 0; taker < takers; ++taker)
            for (int thread = 0; thread < 2; ++thread)
                crew.add([&, taker] {
                    uint64_t item = 0;
                    while (relay.take(taker, item)) {
                        // Every taker meets this item, so stop() may be called several times and
                        // from several threads.
                        if (stopper == 1 && item == stopAt) relay.stop();
                        relay.done(taker, item);
                    }
                });
        ASSERT_TRUE(crew.endWithin(kLongestCase));
    }
}

}  // namespace
}  // namespace relay_test
