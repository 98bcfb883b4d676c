// RowStore: spare rows are rows nobody holds; full rows live in arena slots, much shorter ones in storage of their own.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>

#include "rows/row_store.hpp"

namespace tandil {
namespace {

// A spare row is one nobody else holds: a row a caller still holds must
// never come back as the buffer of another row; the store keeps a few.
TEST(RowStore, KeepsOnlyRowsNobodyHolds) {
    RowStore store;
    const SharedRow held = takeRow(store, 3);
    SharedRow copy = held;
    giveBackRow(store, std::move(copy));
    EXPECT_TRUE(store.spare.empty());
    SharedRow alone = takeRow(store, 5);
    const KernelRow* aloneObject = alone.get();
    alone->filled = false;
    giveBackRow(store, std::move(alone));
    const SharedRow reused = takeRow(store, 9);
    EXPECT_EQ(reused.get(), aloneObject);
    EXPECT_EQ(reused->data.size(), 9u);
    EXPECT_TRUE(reused->filled) << "a row taken is not waiting for a fill";
    for (std::size_t k = 0; k < 2 * kSpareRows; ++k) giveBackRow(store, std::make_shared<KernelRow>());
    EXPECT_EQ(store.spare.size(), kSpareRows);
}

// A row over every sample takes a whole slot and keeps it when sized down
// and up again; a row over a small part of the samples (a much shrunk active
// set) holds no more than its own length; a copy of a row never takes a
// slot, and neither does any row of a store without an arena.
TEST(RowStore, FullRowsTakeSlotsAndShortRowsTheirOwnLength) {
    constexpr std::size_t kSamples = 1000;
    RowStore store = newRowStore(kSamples, nullptr, kSamples);
    const SharedRow full = takeRow(store, kSamples);
    EXPECT_TRUE(full->data.get_allocator().fromArena(full->data.capacity()));
    const double* storage = full->data.data();
    sizeRowValues(store, full->data, 1);
    sizeRowValues(store, full->data, kSamples);
    EXPECT_EQ(full->data.data(), storage) << "sized down and up, the row keeps its slot";
    const RowValues copy = full->data;
    EXPECT_FALSE(copy.get_allocator().fromArena(copy.capacity()));

    const SharedRow shortRow = takeRow(store, kSamples / 10);
    EXPECT_FALSE(shortRow->data.get_allocator().fromArena(shortRow->data.capacity()));
    EXPECT_EQ(shortRow->data.capacity(), kSamples / 10);

    RowStore heap;
    const SharedRow plain = takeRow(heap, kSamples);
    EXPECT_EQ(plain->data.capacity(), kSamples);
    EXPECT_FALSE(plain->data.get_allocator().fromArena(plain->data.capacity()));
}

}  // namespace
}  // namespace tandil
