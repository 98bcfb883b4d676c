// RowArena: slots stay apart while held and come back when freed; mappings grow as stated; pages go back once none is held.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "parallel/worker_pool.hpp"
#include "rows/row_arena.hpp"
#include "shared/uninitialized_allocator.hpp"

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
// lengths far below, near and above one page-table span, on one thread
// (made present a span at a time) and on a pool (made present in full,
// expecting every slot the operations may hold, and fewer).
TEST(RowArena, SlotsStayApartAndFreedOnesComeBackFirst) {
    constexpr int kOperations = 3000;
    constexpr int kThreads = 3;
    struct Case {
        std::size_t rowValues;
        std::size_t expectedSlots;  // 0: one thread
    };
    const Case cases[] = {{1, 0},           {5003, 0},   {20000, 0},           {300000, 0},
                          {5003, kOperations}, {5003, 100}, {20000, kOperations}, {300000, kOperations}};
    WorkerPool pool(kThreads);
    for (const auto [rowValues, expectedSlots] : cases) {
        const bool onPool = expectedSlots > 0;
        const auto arena = newRowArena(rowValues, onPool ? &pool : nullptr, expectedSlots);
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
        // mappings, or on a pool in mappings that at most double it, or add
        // a span per thread past the expected slots.
        if (onPool) {
            const std::size_t spanPerThread = kThreads * kPageTableSpan / sizeof(double) / arena->slotValues;
            EXPECT_LE(mappedSlots(*arena), 2 * mostHeld + std::max(arena->slotsPerMapping, spanPerThread))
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
    WorkerPool pool(3);
    const auto arena = newRowArena(kRowValues, &pool, kSlots);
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

}  // namespace
}  // namespace tandil
