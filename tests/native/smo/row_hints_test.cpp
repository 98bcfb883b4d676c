// The ranked candidates of a selection: each side's best gradients first, the sides in turn, NaN never a candidate.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "smo/row_hints.hpp"
#include "smo/solver_state.hpp"

namespace tandil {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

std::vector<std::int64_t> ranked(const SolverState& state, int count) {
    std::vector<smo::RankedCandidate> falling;
    std::vector<smo::RankedCandidate> rising;
    std::vector<std::int64_t> positions;
    smo::rankCandidates(state, count, falling, rising, positions);
    return positions;
}

// Variables 0 .. 7 at active positions 1 .. 7 (variable 0 inactive): those
// that can fall ranked by the largest gradient, those that can rise by the
// smallest, equal gradients by position, a NaN in neither list.
SolverState state() {
    SolverState s;
    s.g = {9.0, 3.0, -1.0, 3.0, kNan, 5.0, -4.0, 0.0};
    s.dDn = {1.0, 1.0, 0.0, 1.0, 1.0, 1.0, 0.0, 1.0};
    s.dUp = {1.0, 0.0, 1.0, 1.0, 1.0, 0.0, 1.0, 1.0};
    s.activeSet = {1, 2, 3, 4, 5, 6, 7};
    return s;
}

TEST(RowHints, EachSidesBestInTurn) {
    // Falling: g 5 (variable 5, position 4), 3 (variables 1 and 3, positions
    // 0 and 2), 0 (position 6). Rising: -4 (position 5), -1 (position 1),
    // 0 (position 6), 3 (position 2).
    EXPECT_EQ(ranked(state(), 8), (std::vector<std::int64_t>{4, 5, 0, 1, 2, 6, 6, 2}));
    EXPECT_EQ(ranked(state(), 2), (std::vector<std::int64_t>{4, 5, 0, 1}));
    EXPECT_EQ(ranked(state(), 0), (std::vector<std::int64_t>{}));
}

// While the state is packed the passes' copies hold the gradients, by position.
TEST(RowHints, PackedStateReadsTheCopies) {
    SolverState s = state();
    s.activeSet = {1, 3, 5};
    s.packed.on = true;
    s.packed.positions = {0, 1, 2};
    s.packed.g = {1.0, 2.0, -3.0};
    s.packed.dDn = {1.0, 1.0, 0.0};
    s.packed.dUp = {0.0, 1.0, 1.0};
    EXPECT_EQ(ranked(s, 4), (std::vector<std::int64_t>{1, 2, 0, 1}));
}

}  // namespace
}  // namespace tandil
