/*
 * Checks a list of pointers to objects it does not own, mainly that removing the head or the tail
 * leaves the links fit for the next append.
 */
#include <gtest/gtest.h>

#include <vector>

#include "runtime/LockedList.h"

namespace zel {
namespace {

std::vector<int> contents(LockedList<int>& list) {
    std::vector<int> values;
    // The list keeps the cursor that next advances, so a walk has to rewind first or it would go
    // on from where the last one stopped.
    list.rewind();
    while (int* value = list.next()) values.push_back(*value);
    return values;
}

TEST(LockedList, RemovingTheOnlyElementThenAddingMakesItHeadAndTail) {
    int a = 1, b = 2;
    LockedList<int> list;
    ASSERT_TRUE(list.add(&a));
    ASSERT_TRUE(list.lock());
    // A null predecessor says that the node is the head. The removal is done between lock and
    // unlock.
    list.removeAfter(nullptr, list.first());
    list.unlock();
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.first(), nullptr);

    ASSERT_TRUE(list.add(&a));
    ASSERT_TRUE(list.add(&b));
    EXPECT_EQ(contents(list), (std::vector<int>{1, 2}));
    EXPECT_EQ(list.first()->object, &a);
}

TEST(LockedList, RemovingTheTailKeepsAppendsInOrder) {
    int a = 1, b = 2, c = 3, d = 4;
    LockedList<int> list;
    list.add(&a);
    list.add(&b);
    list.add(&c);
    auto* second = list.first()->next.get();
    list.removeAfter(second, second->next.get());  // drops c, the tail
    list.removeAfter(nullptr, nullptr);            // a null node does nothing
    // The new node must hang on b's, now the last; a tail still naming the removed node would lose
    // it.
    list.add(&d);
    EXPECT_EQ(list.count(), 3);
    EXPECT_EQ(contents(list), (std::vector<int>{1, 2, 4}));
}

TEST(LockedList, ClearFreesNodesButNotObjects) {
    std::vector<int> values(1000, 7);
    LockedList<int> list;
    for (int& value : values) list.add(&value);
    // The ints belong to the vector, so clear may free nodes only. Afterwards next finds nothing.
    list.clear();
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.next(), nullptr);
    EXPECT_EQ(values.back(), 7);
}

}  // namespace
}  // namespace zel
