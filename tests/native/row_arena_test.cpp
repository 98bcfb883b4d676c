// RowArena and row storage: slots stay apart while held and come back when freed; rows take whole slots by length.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "kernel/row_arena.hpp"
#include "kernel/row_pool.hpp"
#include "kernel/row_workers.hpp"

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

std::size_t mappedSlots(const RowArena& arena) {
    std::size_t slots = 0;
    for (const Mapping& mapping : arena.mappings) slots += mapping.get_deleter().bytes / sizeof(double) / arena.slotValues;
    return slots;
}

// Random takes and returns against a model of the held slots, for row
// lengths far below, near and above one populate step and a mapping's span,
// with pages made present in steps, without, and by workers.
TEST(RowArena, SlotsStayApartAndFreedOnesComeBackFirst) {
    constexpr int kOperations = 3000;
    constexpr int kThreads = 3;
    struct Case {
        std::size_t rowValues;
        bool populate;
        std::size_t expectedSlots;  // 0: no workers
    };
    // With workers, expecting every slot the operations may hold, and fewer.
    const Case cases[] = {{1, true, 0},          {5003, true, 0},          {5003, false, 0},
                          {20000, true, 0},      {300000, true, 0},        {5003, false, kOperations},
                          {5003, false, 100},    {20000, false, kOperations}, {300000, false, kOperations}};
    const std::shared_ptr<RowWorkers> workers = startRowWorkers(kThreads);
    for (const auto [rowValues, populate, expectedSlots] : cases) {
        const bool withWorkers = expectedSlots > 0;
        const auto arena = newRowArena(rowValues, populate);
        if (withWorkers) shareRowArena(*arena, workers, expectedSlots);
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
        // Memory grows only with the most slots ever held at once: in equal
        // mappings, or with workers in mappings that at most double it, or
        // add a step per thread past the expected slots.
        if (withWorkers) {
            const std::size_t stepPerThread = kThreads * kPopulateStepBytes / sizeof(double) / arena->slotValues;
            EXPECT_LE(mappedSlots(*arena), 2 * mostHeld + std::max(arena->slotsPerMapping, stepPerThread))
                << rowValues << " expecting " << expectedSlots;
        } else {
            EXPECT_EQ(arena->mappings.size(), (mostHeld + arena->slotsPerMapping - 1) / arena->slotsPerMapping)
                << rowValues;
        }
    }
}

// Pages go back only once no slot is held, and then from every mapping:
// each slot reads zero afterwards.
TEST(RowArena, PagesAreReleasedOnlyWhenNoSlotIsHeld) {
    constexpr std::size_t kRowValues = 5003;
    constexpr int kSlots = 400;  // several mappings of growing size
    const std::shared_ptr<RowWorkers> workers = startRowWorkers(3);
    const auto arena = newRowArena(kRowValues, false);
    shareRowArena(*arena, workers, kSlots);
    std::vector<double*> slots;
    for (int s = 0; s < kSlots; ++s) {
        slots.push_back(takeSlot(*arena));
        fillSlot(slots.back(), arena->slotValues, s + 1);
    }
    ASSERT_GT(arena->mappings.size(), 2u);
    for (int s = 1; s < kSlots; ++s) returnSlot(*arena, slots[s]);
    releaseArenaPages(*arena);
    for (int s = 0; s < kSlots; ++s) ASSERT_TRUE(slotHolds(slots[s], arena->slotValues, s + 1)) << s;
    returnSlot(*arena, slots[0]);
    releaseArenaPages(*arena);
    for (int s = 0; s < kSlots; ++s) ASSERT_TRUE(slotHolds(slots[s], arena->slotValues, 0.0)) << s;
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
