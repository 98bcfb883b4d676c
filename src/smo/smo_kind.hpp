// SmoKind: the record of a problem kind's passes through which the shared SMO loop runs it.
#pragma once

namespace tandil {

// Scan(problem, state, x) refreshes g over the active set and returns the
// Extremes; ChoosePair(problem, iPos, jPos, state, x) the PairPositions;
// UpdatePair(problem, pPos, qPos, state) applies a step;
// UpdatePairAndScan(problem, pPos, qPos, state, next) applies it and, unless
// asum sits on the limit, runs the next unfiltered scan in its ka pass,
// returning whether it did; Objectives(problem, state) returns the
// Objectives and stores the gap.
template <typename ProblemType, auto Scan, auto ChoosePair, auto UpdatePair, auto UpdatePairAndScan, auto Objectives>
struct SmoKind {
    using Problem = ProblemType;
    static constexpr auto scan = Scan;
    static constexpr auto choosePair = ChoosePair;
    static constexpr auto updatePair = UpdatePair;
    static constexpr auto updatePairAndScan = UpdatePairAndScan;
    static constexpr auto objectives = Objectives;
};

}  // namespace tandil
