/*
 * Checks that CriticalSection admits one thread at a time while letting its owner in again, and
 * that Event releases waiters according to its reset mode. Other threads take part as lambdas that
 * share locals with the test and are joined before those locals go away. Waits of 0 ms query an
 * event without blocking.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/suite_labels.h"
#include "utility/critical_section.h"
#include "utility/event.h"

namespace sync_test {
namespace {

using KUtils::CriticalSection;
using KUtils::Event;

// The section is set up before each test and destroyed after it, so a test must give back every
// entry it took.
class CriticalSectionTest : public ::testing::Test {
protected:
    void SetUp() override { section.initSpin(); }
    void TearDown() override { section.destroy(); }
    CriticalSection section;
};

KAVO_SUITE_LABEL(CriticalSectionTest, threads);

TEST_F(CriticalSectionTest, OwnerMayReenter) {
    section.lock();
    ASSERT_TRUE(section.tryEnter());
    section.enter();
    section.unlock();
    // Entries are counted whichever way they were made: lock, tryEnter and enter need three
    // unlocks.
    section.unlock();
    section.unlock();
}

TEST_F(CriticalSectionTest, OtherThreadsWaitForTheOwner) {
    section.lock();
    bool triedWhileHeld = true;
    // The join comes before the value is read, so a plain bool is enough here.
    std::thread([&] { triedWhileHeld = section.tryEnter(); }).join();
    EXPECT_FALSE(triedWhileHeld);

    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
        section.lock();  // spins, yields, then blocks until released
        acquired = true;
        section.unlock();
    });
    // Gives the waiter time to reach the lock. A late start cannot fail the test, because acquired
    // stays false until the unlock below.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(acquired);
    section.unlock();
    waiter.join();
    EXPECT_TRUE(acquired);
}

KAVO_SUITE_LABEL(Event, threads);

TEST(Event, AutoResetWakesOnceManualStaysSet) {
    Event autoReset(false);
    EXPECT_EQ(autoReset.wait(0), Event::kTimeout);
    autoReset.set();
    EXPECT_EQ(autoReset.wait(0), Event::kSignalled);
    EXPECT_EQ(autoReset.wait(0), Event::kTimeout);

    Event manual(true);
    manual.set();
    EXPECT_EQ(manual.wait(0), Event::kSignalled);
    EXPECT_EQ(manual.wait(0), Event::kSignalled);
    manual.reset();
    EXPECT_EQ(manual.wait(1), Event::kTimeout);
}

TEST(Event, WaiterWakesWhenAnotherThreadSets) {
    Event event(false);
    std::thread setter([&] { event.set(); });
    // The setter may run before this wait begins. The event stays set until a wait takes it, so
    // either order ends.
    EXPECT_EQ(event.wait(), Event::kSignalled);
    setter.join();
}

TEST(Event, FieldHelpers) {
    Event* field = nullptr;
    KUtils::createEvent(field, true);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->wait(0), Event::kTimeout);  // created not set
    KUtils::closeEvent(field);
    EXPECT_EQ(field, nullptr);

    int32_t counter = 41;
    KUtils::zeroAtomic(&counter);
    EXPECT_EQ(counter, 0);
}

}  // namespace
}  // namespace sync_test
