// RowArena and row storage: slots stay apart while held and come back when freed; rows take whole slots by length.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "kernel/row_arena.hpp"
#include "kernel/row_pool.hpp"

namespace tandil {
namespace {

// Every held slot is filled with its own tag; a slot that overlapped
// another, or was handed out twice, would show a foreign tag when checked.
void fillSlot(double* slot, std::size_t values, double tag) {
    for (std::size_t v = 0; v < values; ++v) slot[v] = tag;
}

bool slotHolds(const double* slot, std::size_t values, double tag) {
    for (std::size_t v = 0; v < values; ++v) {
        if (slot[v] != tag) return false;
    }
    return true;
}

// Random takes and returns against a model of the held slots, for row
// lengths far below, near and above one populate step and a mapping's span,
// with pages made present in steps and without.
TEST(RowArena, SlotsStayApartAndFreedOnesComeBackFirst) {
    constexpr int kOperations = 3000;
    struct Case {
        std::size_t rowValues;
        bool populate;
    };
    const Case cases[] = {{1, true}, {5003, true}, {5003, false}, {20000, true}, {300000, true}};
    for (const auto [rowValues, populate] : cases) {
        const auto arena = newRowArena(rowValues, populate);
        ASSERT_GE(arena->slotValues, rowValues);
        std::mt19937 random(static_cast<std::uint32_t>(rowValues));
        std::vector<std::pair<double*, double>> held;
        std::size_t mostHeld = 0;
        const int operations = rowValues > 100000 ? kOperations / 20 : kOperations;
        for (int op = 0; op < operations; ++op) {
            if (held.empty() || random() % 5 < 3) {
                double* slot = takeSlot(*arena);
                ASSERT_EQ(reinterpret_cast<std::uintptr_t>(slot) % kStorageAlignment, 0u) << rowValues;
                fillSlot(slot, arena->slotValues, op);
                held.emplace_back(slot, op);
                mostHeld = std::max(mostHeld, held.size());
            } else {
                const std::size_t k = random() % held.size();
                const auto [slot, tag] = held[k];
                ASSERT_TRUE(slotHolds(slot, arena->slotValues, tag)) << rowValues << " op " << op;
                returnSlot(*arena, slot);
                held.erase(held.begin() + static_cast<std::ptrdiff_t>(k));
                ASSERT_EQ(takeSlot(*arena), slot) << "the slot freed last is reused first";
                fillSlot(slot, arena->slotValues, op);
                held.emplace_back(slot, op);
            }
        }
        for (const auto& [slot, tag] : held) ASSERT_TRUE(slotHolds(slot, arena->slotValues, tag)) << rowValues;
        // Memory grows only with the most slots ever held at once.
        EXPECT_EQ(arena->mappings.size(), (mostHeld + arena->slotsPerMapping - 1) / arena->slotsPerMapping) << rowValues;
    }
}

// A row short enough takes storage of its own length from the C library;
// a longer one a whole slot, kept when the row is sized down and up again.
// A copy never takes a slot.
TEST(RowPool, RowsTakeWholeSlotsFromHalfASlotUp) {
    constexpr std::size_t kRowValues = 100;
    struct Case {
        std::size_t positions;
        bool withArena;
        bool wholeSlot;
    };
    const Case cases[] = {{100, true, true}, {52, true, true}, {51, true, false}, {1, true, false}, {100, false, false}};
    for (const Case& c : cases) {
        RowPool pool;
        if (c.withArena) pool.arena = newRowArena(kRowValues);
        const SharedRow row = takeRow(pool, c.positions);
        ASSERT_EQ(row->data.size(), c.positions);
        const bool inSlot = row->data.get_allocator().fromArena(row->data.capacity());
        EXPECT_EQ(inSlot, c.wholeSlot) << c.positions;
        const double* storage = row->data.data();
        sizeRowValues(pool, row->data, 1);
        sizeRowValues(pool, row->data, c.positions);
        EXPECT_EQ(row->data.data(), storage) << c.positions;
        const RowValues copy = row->data;
        EXPECT_FALSE(copy.get_allocator().fromArena(copy.capacity())) << c.positions;
    }
}

}  // namespace
}  // namespace tandil
