/*
 * Checks that Sequence stores items in blocks of a fixed count, hands out pointers that stay valid
 * as it grows, and walks them in order with rewind() and next() until null. ReplaceOwnedPointer,
 * which frees an array when its owner is given another one, is tested at the end.
 */
#include "utility/sequence.h"

#include <gtest/gtest.h>

#include <vector>

namespace sequence_test {
namespace {

using KUtils::Sequence;

TEST(Sequence, EmptyIteratesToNothing) {
    Sequence<int> sequence(10);
    sequence.rewind();
    EXPECT_EQ(sequence.next(), nullptr);
}

TEST(Sequence, KeepsOrderAcrossBlocksAndNeverMovesItems) {
    // Ten items fill a block, so the eleventh opens a second.
    Sequence<int> sequence(10);
    std::vector<int*> slots;
    for (int i = 0; i < 11; ++i) {
        int* slot = sequence.add();
        *slot = i;
        slots.push_back(slot);
    }
    EXPECT_EQ(sequence.getCount(), 11);
    // Each block counts its ten items plus 32 bytes; with 4-byte ints that is 2 * 72 = 144.
    EXPECT_EQ(sequence.getBytesAllocated(), 2 * (10 * static_cast<int64_t>(sizeof(int)) + 32));  // two blocks
    sequence.rewind();
    for (int i = 0; i < 11; ++i) {
        int* item = sequence.next();
        ASSERT_EQ(item, slots[static_cast<size_t>(i)]);
        EXPECT_EQ(*item, i);
    }
    EXPECT_EQ(sequence.next(), nullptr);
}

TEST(Sequence, ClearStartsAFreshFirstBlock) {
    Sequence<int> sequence(2);
    for (int i = 0; i < 5; ++i) *sequence.add() = i;
    sequence.clear();
    EXPECT_EQ(sequence.getCount(), 0);
    EXPECT_EQ(sequence.getBytesAllocated(), 0);
    *sequence.add() = 7;
    sequence.rewind();
    EXPECT_EQ(*sequence.next(), 7);
    EXPECT_EQ(sequence.next(), nullptr);
}

// The counters are static and never reset, so a second test using this type would see the first
// one's counts.
struct Counted {
    Counted() { ++constructed; }
    ~Counted() { ++destroyed; }
    static int constructed;
    static int destroyed;
};
int Counted::constructed = 0;
int Counted::destroyed = 0;

TEST(Sequence, ConstructedItemsLiveAsLongAsTheirBlock) {
    {
        Sequence<Counted> sequence(3);
        sequence.add();
        EXPECT_EQ(Counted::constructed, 3);  // the whole block is constructed up front
    }
    EXPECT_EQ(Counted::destroyed, 3);
}

TEST(ReplaceOwnedPointer, FreesTheOldBlockOnlyWhenItChanges) {
    char* holder = new char[4];
    char* same = holder;
    // Freeing here would leave holder dangling, and the next call would free it again.
    KUtils::ReplaceOwnedPointer(holder, same);
    EXPECT_EQ(holder, same);
    KUtils::ReplaceOwnedPointer(holder, new char[8]);
    EXPECT_NE(holder, nullptr);
    // The type is spelled out because nullptr gives the template nothing to deduce it from.
    KUtils::ReplaceOwnedPointer<char>(holder, nullptr);
    EXPECT_EQ(holder, nullptr);
}

}  // namespace
}  // namespace sequence_test
