/*
 * Pins down when the growable containers allocate, how they share text and when they let go of it.
 * Capacities are read after appends and resizes to expose the growth rule. Share counts of a text,
 * or a counter of live objects, show whether a slot still holds its item. Pairs, triples and the
 * reference-counted buffer are checked through the same kind of counts.
 */
#include <gtest/gtest.h>

#include <new>
#include <vector>

#include "utility/array.h"
#include "utility/char_string.h"
#include "utility/list.h"
#include "utility/pair.h"
#include "utility/ref_buffer.h"

namespace containers_test {
namespace {

TEST(PArray, GrowthFollowsStep) {
    struct Row {
        int step;
        int start_count;  // items appended before the measured append
        int expected_capacity;
    };
    // With a positive step, a full array goes to the next multiple: 10 items at step 10 become 20.
    // A step of 0 or below doubles: capacities run 1, 2, 4, 8, so the fifth item and the sixth
    // both end at 8.
    const Row rows[] = {
        {10, 10, 20},                              // next multiple strictly above
        {10, 0, 10},  {100, 100, 200}, {0, 0, 1},  // doubling from empty takes exactly the need
        {0, 4, 8},    {-1, 5, 8},
    };
    for (const Row& row : rows) {
        PArray<int> array(row.step);
        for (int i = 0; i < row.start_count; ++i) array.append(i);
        array.append(-1);
        EXPECT_EQ(array.getCapacity(), row.expected_capacity) << "step " << row.step << " from " << row.start_count;
        EXPECT_EQ(array.getCount(), row.start_count + 1);
        for (int i = 0; i < row.start_count; ++i) EXPECT_EQ(array.get(i), i);
    }
}

TEST(PArray, ResizeExactAndFromEmpty) {
    PArray<int> array(0);
    array.resize(7);
    EXPECT_EQ(array.getCapacity(), 7);
    PArray<int> stepped(10);
    // With true as second argument the capacity is exactly 13, not rounded up to 20 by the step of
    // 10.
    stepped.resize(13, true);
    EXPECT_EQ(stepped.getCapacity(), 13);
}

TEST(PArray, ShrinkingKeepsItemsAlive) {
    PArray<CharString> array(4);
    array.append("a");
    array.append("b");
    // Shares the text of slot 1, so its share count tells whether that slot still holds it.
    CharString kept(*array.getItem(1));
    array.resize(1);
    EXPECT_EQ(array.getCapacity(), 4);
    EXPECT_EQ(array.getCount(), 1);
    EXPECT_EQ(kept.shareCount(), 2);  // the slot beyond the count still holds it
    array.append("c");                // overwriting the slot releases the old text
    EXPECT_EQ(kept.shareCount(), 1);
    EXPECT_STREQ(array.getItem(1)->c_str(), "c");
}

TEST(PArray, TextItemsShareAndSurviveGrowth) {
    PArray<CharString> array(2);
    CharString text("shared");
    for (int i = 0; i < 5; ++i) array.append(text);
    // Five items and the local text hold the same characters, which makes six holders.
    EXPECT_EQ(text.shareCount(), 6);
    array.append(*array.getItem(0));  // appending an item of the array itself while it grows
    EXPECT_STREQ(array.getItem(5)->c_str(), "shared");
    // Clearing gives up the storage as well as the items: the share count drops to the local text
    // alone and the item pointer becomes null.
    array.clear();
    EXPECT_EQ(text.shareCount(), 1);
    EXPECT_EQ(array.getCapacity(), 0);
    EXPECT_EQ(array.getItems(), nullptr);
}

// Counts the live items, and throws on a chosen construction.
struct Counted {
    // Constructions minus destructions, so 0 at the end means that no item was left behind or
    // destroyed twice.
    static int live;
    // Default constructions that may still succeed before one throws. Set to 5, five succeed and
    // the sixth throws; at -1 the countdown has already passed zero, so none throws.
    static int constructionsLeft;
    int value = 0;
    Counted() {
        // Throws before live is raised. No destructor runs for an object whose constructor threw,
        // so the count stays balanced.
        if (constructionsLeft-- == 0) throw std::bad_alloc();
        ++live;
    }
    // Copies count as live but do not use up the countdown.
    Counted(const Counted& other) : value(other.value) { ++live; }
    Counted& operator=(const Counted&) = default;
    ~Counted() { --live; }
};
int Counted::live = 0;
int Counted::constructionsLeft = -1;

// Storage of a few MB as of a few bytes: every item is value-initialised when
// it is allocated; a growth that fails part way keeps the array as it was
// and leaves no item behind.
TEST(PArray, ItemsAreValueInitialisedAndAFailedGrowthChangesNothing) {
    struct Wide {
        char bytes[4096];
    };
    // Three items take 12 KB and 2048 take 8 MB, so small and large allocations are both covered.
    for (const int capacity : {3, 2048}) {
        PArray<Wide> array(0);
        array.resize(capacity);
        // Marks item 0, so the growth below must carry old contents over while the other items
        // stay zero.
        array.getItem(0)->bytes[7] = 'x';
        array.resize(capacity + 1);
        bool zero = true;
        for (int i = 1; i <= capacity; ++i)
            for (const char byte : array.getItem(i)->bytes) zero = zero && byte == 0;
        EXPECT_TRUE(zero) << capacity;
        EXPECT_EQ(array.getItem(0)->bytes[7], 'x');
    }
    {
        PArray<Counted> array(0);
        array.resize(4);
        array.getItem(1)->value = 7;
        // The growth to nine fails at its sixth new item. The five already built must be destroyed
        // again, which leaves the four old ones.
        Counted::constructionsLeft = 5;
        EXPECT_THROW(array.resize(9), std::bad_alloc);
        Counted::constructionsLeft = -1;
        EXPECT_EQ(Counted::live, 4);
        EXPECT_EQ(array.getCapacity(), 4);
        EXPECT_EQ(array.getItem(1)->value, 7);
    }
    // The array has left its scope, so its own four items must be gone too.
    EXPECT_EQ(Counted::live, 0);
}

TEST(PArray, AppendSlot) {
    PArray<PPair<int, int>> array(0);
    // The slot is an item inside the array, already value-initialised, so writing through the
    // pointer changes what getItem returns.
    PPair<int, int>* slot = array.appendSlot();
    EXPECT_EQ(slot->first, 0);
    EXPECT_EQ(slot->second, 0);
    slot->first = 3;
    EXPECT_EQ(array.getItem(0)->first, 3);
}

TEST(PList, GrowsByStepOrDoubles) {
    PList<int> stepped(5);
    std::vector<int> capacities;
    for (int i = 0; i < 11; ++i) {
        // Recorded before each append: 0 at first, 5 while one to five items are held, then 10.
        // The eleventh append raises it to 15.
        capacities.push_back(stepped.getCapacity());
        stepped.append(i);
    }
    EXPECT_EQ(capacities, (std::vector<int>{0, 5, 5, 5, 5, 5, 10, 10, 10, 10, 10}));
    EXPECT_EQ(stepped.getCapacity(), 15);
    EXPECT_EQ(stepped.getCount(), 11);
    EXPECT_EQ(*stepped.getItem(10), 10);

    PList<int> unstepped(0);  // must not store through a null pointer
    for (int i = 0; i < 5; ++i) unstepped.append(i);
    EXPECT_EQ(unstepped.getCount(), 5);
    // Without a step the capacity doubles through 1, 2, 4 and 8 as five items go in.
    EXPECT_EQ(unstepped.getCapacity(), 8);
    EXPECT_EQ(unstepped.getItems()[4], 4);
}

TEST(PPair, TextMembersShare) {
    CharString name("key");
    PTriple<CharString, CharString, CharString> triple(name, name, CharString("x"));
    // The local name and the first two members share one text; the third member has its own.
    EXPECT_EQ(name.shareCount(), 3);
    PPair<CharString, int> pair(name, 7);
    PPair<CharString, int> other;
    other.assign(pair);
    // The pair and its assigned copy add one holder each to the three before.
    EXPECT_EQ(name.shareCount(), 5);
    EXPECT_EQ(other.second, 7);

    PPair<int, int> plain[3] = {{1, 2}, {3, 4}, {5, 6}};
    PPair<int, int>::initArray(plain, 3);
    EXPECT_EQ(plain[2].first, 0);
    EXPECT_EQ(plain[2].second, 0);
}

TEST(RefBuffer, SharedBytesFreedByLastHolder) {
    RefBuffer<> empty;
    // The size is set by hand with nothing allocated, so release has to cope with a buffer without
    // bytes and still reset the size.
    empty.size = 5;
    empty.release();
    EXPECT_EQ(empty.size, 0);

    RefBuffer<> a;
    unsigned char* bytes = a.allocate(4);
    bytes[0] = 42;
    {
        RefBuffer<> b(a);
        EXPECT_EQ(b.data, a.data);
        // The count is kept in a counter that both buffers point to, so a change made through b is
        // visible through a.
        EXPECT_EQ(a.counter->count, 2);
        b.release();
        EXPECT_EQ(b.data, nullptr);
        EXPECT_EQ(a.counter->count, 1);
        EXPECT_EQ(a.data[0], 42);  // still alive for the other holder
    }
    RefBuffer<char> text;
    text.allocate(2);
    RefBuffer<char> shared;
    shared.share(text);
    text.release();
    EXPECT_EQ(shared.size, 2);
    // After text lets go, shared is the one remaining holder and keeps both the bytes and their
    // size.
    EXPECT_EQ(shared.counter->count, 1);
}

}  // namespace
}  // namespace containers_test
