/*
 * Exercises the growable array: how capacity grows, when elements are built and destroyed, whether
 * copies are deep, and how sorting treats ties and ranges. The tests read count, capacity and
 * items directly, since much of what they check is storage behaviour that the element values alone
 * would not show.
 */
#include "cacheloader/iarray.h"

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

#include "cacheloader/istring.h"

namespace iarray_test {
namespace {

// Counts the live elements of its type.
struct Tracked {
    // Both constructors count up and the destructor counts down, while assignment leaves the count
    // alone. A bitwise move calls none of them, so live stays right only if the old storage is
    // released without destroying its elements.
    Tracked() { ++live; }
    Tracked(const Tracked& other) : value(other.value) { ++live; }
    Tracked& operator=(const Tracked&) = default;
    ~Tracked() { --live; }

    static int live;
    int value = 7;
};
int Tracked::live = 0;

TEST(IArray, LayoutHoldsTheOneSlotTableAndFields) {
    iArray<int> a(0, 4);
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(a.capacity, 0);
    EXPECT_EQ(a.growth, 4);
    EXPECT_EQ(a.items, nullptr);
    iArray<int> reserved(5, 2);
    EXPECT_EQ(reserved.capacity, 5);
    EXPECT_NE(reserved.items, nullptr);
}

TEST(IArray, SetCountGrowsByTheGrowthRule) {
    iArray<int> a;
    // Ten elements get 8 spare places, a hundred get a quarter more, and shrinking to 3 keeps the
    // storage.
    a.SetCount(10);
    EXPECT_EQ(a.capacity, 18);
    a.SetCount(100);
    EXPECT_EQ(a.capacity, 125);
    a.SetCount(3);
    EXPECT_EQ(a.count, 3);
    EXPECT_EQ(a.capacity, 125);

    iArray<int> exact;
    exact.SetCount(10);
    // The last argument asks for exactly the requested capacity, with no spare places.
    exact.SetCount(100, nullptr, true);
    EXPECT_EQ(exact.capacity, 100);

    const int fill = 5;
    iArray<int> filled;
    filled.SetCount(4, &fill);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(*filled.Item(i), 5);

    filled.SetCount(-3);
    EXPECT_EQ(filled.count, 0);
}

TEST(IArray, GrowthIsCheckedNearTheInt32Limit) {
    EXPECT_EQ(CacheCapacity::growArray(10, 4, false), 18);
    EXPECT_EQ(CacheCapacity::growArray(100, 4, false), 125);
    EXPECT_EQ(CacheCapacity::growArray(100, 0, false), 108);
    // A quarter on top would pass the int32 limit, so the capacity is clamped. A request that is
    // itself above the limit throws instead.
    EXPECT_EQ(CacheCapacity::growArray(INT_MAX - 3, 4, false), INT_MAX);
    EXPECT_EQ(CacheCapacity::growArray(INT_MAX, 4, true), INT_MAX);
    EXPECT_THROW(CacheCapacity::growArray(int64_t{INT_MAX} + 1, 4, false), std::length_error);
}

TEST(IArray, ClassElementsAreConstructedAndDestroyed) {
    {
        iArray<Tracked> a;
        a.SetCount(10);
        EXPECT_EQ(Tracked::live, 10);
        a.Item(9)->value = 3;
        a.SetCount(20);  // moves the ten bitwise, constructs ten
        EXPECT_EQ(Tracked::live, 20);
        EXPECT_EQ(a.Item(9)->value, 3);
        // Shrinking destroys the sixteen surplus elements at once but keeps their storage, so
        // growing again to 6 has to construct two new ones there.
        a.SetCount(4);
        EXPECT_EQ(Tracked::live, 4);
        a.SetCount(6);
        EXPECT_EQ(a.Item(5)->value, 7);  // a fresh element, not the destroyed one
        EXPECT_EQ(Tracked::live, 6);
        a.Clear();
        EXPECT_EQ(Tracked::live, 0);
        EXPECT_EQ(a.items, nullptr);
        a.AddNew();
        EXPECT_EQ(Tracked::live, 1);
    }
    EXPECT_EQ(Tracked::live, 0);
}

TEST(IArray, StringElementsSurviveMovesAndCopiesAreDeep) {
    iArray<iString> names;
    for (int i = 0; i < 50; ++i) names.AddNew()->Format("name %d", i);
    EXPECT_STREQ(names.Item(0)->Text(), "name 0");
    EXPECT_STREQ(names.Item(49)->Text(), "name 49");

    iArray<iString> copy(names);
    copy.Item(0)->Assign("changed");
    EXPECT_STREQ(names.Item(0)->Text(), "name 0");

    iArray<iString> assigned;
    assigned.Assign(names);
    // Self-assignment must not clear the array before reading from it.
    assigned.Assign(assigned);
    EXPECT_EQ(assigned.count, 50);
    EXPECT_STREQ(assigned.Item(17)->Text(), "name 17");
}

TEST(IArray, AppendingAnOwnElementWhileGrowing) {
    iArray<iString> a;
    a.AddNew()->Assign("first");
    while (a.count < a.capacity) a.AddNew();
    // The loop above filled the array to capacity, so this append must grow. Its argument refers
    // into the old storage and has to be read before that is freed.
    a.Append(*a.Item(0));  // the storage moves during this append
    EXPECT_STREQ(a.Item(a.count - 1)->Text(), "first");

    iArray<int> numbers;
    numbers.SetCount(8, nullptr, true);
    *numbers.Item(0) = 42;
    // The same hazard through the fill pointer: capacity is exactly 8, so growing to 16 moves the
    // element it points at.
    numbers.SetCount(16, numbers.Item(0));
    EXPECT_EQ(*numbers.Item(15), 42);
}

// Orders by the key only, so that equal keys show whether their order was kept.
class ByKey : public iArray<int> {
public:
    // Returns 1 only when a must come after b; ties give 0, so 31 and 32 count as equal.
    int Compare(const int* a, const int* b) const override {
        ++compares;
        return *a / 10 > *b / 10;
    }
    mutable int compares = 0;
};

std::vector<int> contents(const iArray<int>& a) { return std::vector<int>(a.items, a.items + a.count); }

TEST(IArray, SortExchangesBelowSevenAndMergesStablyFromSeven) {
    ByKey six;
    for (int v : {51, 20, 40, 10, 30, 0}) six.Append(v);
    six.Sort();
    EXPECT_EQ(contents(six), (std::vector<int>{0, 10, 20, 30, 40, 51}));
    EXPECT_EQ(six.compares, 15);  // every pair once

    ByKey seven;
    for (int v : {31, 10, 32, 11, 33, 0, 12}) seven.Append(v);
    seven.Sort();
    // Keys 1 and 3 occur three times each, and their last digits must come out in insertion order.
    EXPECT_EQ(contents(seven), (std::vector<int>{0, 10, 11, 12, 31, 32, 33}));

    ByKey big;
    // 37 and 100 share no factor, so 200 steps produce each key from 0 to 99 twice.
    for (int i = 0; i < 200; ++i) big.Append((i * 37) % 100 * 10 + i % 10);
    big.Sort();
    for (int i = 1; i < big.count; ++i) EXPECT_LE(*big.Item(i - 1) / 10, *big.Item(i) / 10);
}

TEST(IArray, SortHonoursItsRange) {
    ByKey a;
    for (int v : {90, 80, 70, 60, 50, 40, 30, 20, 10}) a.Append(v);
    // The arguments are a start and a length: only 70, 60, 50 are reordered.
    a.Sort(2, 3);
    EXPECT_EQ(contents(a), (std::vector<int>{90, 80, 50, 60, 70, 40, 30, 20, 10}));
    a.Sort(6);  // to the end
    EXPECT_EQ(contents(a), (std::vector<int>{90, 80, 50, 60, 70, 40, 10, 20, 30}));
    a.Sort(5, 10);  // beyond the count: left alone
    EXPECT_EQ(contents(a), (std::vector<int>{90, 80, 50, 60, 70, 40, 10, 20, 30}));
    std::vector<int> scratch(9);
    // A length of 0 also means to the end. The caller's scratch buffer has room for all nine
    // elements.
    a.Sort(0, 0, scratch.data());
    EXPECT_EQ(contents(a), (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 90}));
}

}  // namespace
}  // namespace iarray_test
