// Classification pair step: second-order choice of the working pair, then the clipped step.
#include <algorithm>

#include "classification/classification_problem.hpp"
#include "classification/gain_bound.hpp"
#include "classification/pair_move.hpp"
#include "shared/failures.hpp"
#include "shared/lanes.hpp"

namespace tandil {
namespace {

constexpr double kHalf = 0.5;

// Curvature floored at regParam: the only guard against a flat or negative direction.
double stepDenominator(double curvature, double regParam) { return curvature >= regParam ? curvature : regParam; }

// halfOverLambda is 0.5 / lmbda, divided once per search.
double stepGain(double t, double d, double curvature, double halfOverLambda) {
    return t * (d - halfOverLambda * curvature * t);
}

// Lane versions of the step length and gain above; std::min(a, b) is
// (b < a ? b : a), kept exactly.
__attribute__((always_inline)) inline Lanes laneMin(Lanes a, Lanes b) { return selectLanes(b < a, b, a); }

__attribute__((always_inline)) inline Lanes laneDenominator(Lanes q, double regParam) {
    return selectLanes(q >= regParam, q, broadcast(regParam));
}

__attribute__((always_inline)) inline Lanes laneGain(Lanes t, Lanes d, Lanes q, double halfOverLambda) {
    return t * (d - halfOverLambda * q * t);
}

struct PairSearch {
    const ClassificationProblem& problem;
    const SolverState& state;
    const double* ki;
    const double* kj;
    std::int64_t i;
    std::int64_t j;
    double x;
    double diagonalI;  // K(i, i) + 1
    double diagonalJ;
    double smoothI;    // 2 * lmbda * s / w_i
    double smoothJ;
    double twoLambdaS;
};

// Curvature K(c, c) + 1 - 2 K(c, k) + 2 lmbda s / w_c + 2 lmbda s / w_k, in
// that order. Without smoothing both smoothing terms are zeros, and adding a
// zero to K(c, c) + 1 - 2 K(c, k), which is never -0, changes no bit: the
// divisions are skipped.
template <bool Smoothing, typename Value>
__attribute__((always_inline)) inline Value curvature(double diagonal, Value kck, double smoothC, double twoLambdaS,
                                                     Value w) {
    if (Smoothing) return diagonal - 2.0 * kck + smoothC + twoLambdaS / w;
    return diagonal - 2.0 * kck;
}

// Without a class filter (x = 0) every sample is admitted, and the labels
// need not be read at all.
template <bool Smoothing, bool Filtered>
__attribute__((always_inline)) inline PairPositions searchPair(const PairSearch& search, std::int64_t iPos,
                                                              std::int64_t jPos) {
    const ClassificationProblem& problem = search.problem;
    const SolverState& state = search.state;
    const std::int64_t* active = state.activeSet.data();
    const std::int64_t positions = static_cast<std::int64_t>(state.activeSet.size());
    const double lmbda = problem.lmbda;
    const double regParam = problem.regParam;
    const double halfOverLambda = kHalf / lmbda;
    const double gi = state.g[search.i];
    const double gj = state.g[search.j];
    const double dDnI = state.dDn[search.i];
    const double dUpJ = state.dUp[search.j];
    const Lanes one = broadcast(1.0);
    LaneBest kindA{broadcast(0.0)};
    LaneBest kindB{broadcast(0.0)};
    GainBar barA = startBar(lmbda);
    GainBar barB = startBar(lmbda);
    std::int64_t pos = forEachBlock(active, positions, [&](auto kind, std::int64_t first, VariableBlock block) __attribute__((always_inline)) {
        constexpr bool direct = decltype(kind)::value;
        LaneMask admitted = ~LaneMask{};
        if (Filtered) admitted = !(search.x * (loadBlock<direct>(problem.y.data(), block) > 0.0 ? one : -one) < 0.0);
        const Lanes gk = loadBlock<direct>(state.g.data(), block);
        const Lanes dUp = loadBlock<direct>(state.dUp.data(), block);
        const Lanes dDn = loadBlock<direct>(state.dDn.data(), block);
        const Lanes w = loadBlock<direct>(problem.w.data(), block);
        const Lanes at = lanePositions(first);
        const Lanes dA = gi - gk;
        const Lanes dB = gk - gj;
        LaneMask partnerA = admitted & (dUp > 0.0) & (dA > 0.0);
        LaneMask partnerB = admitted & (dDn > 0.0) & (dB > 0.0);
        if (!anyLane(partnerA | partnerB)) return;
        const Lanes qA = curvature<Smoothing>(search.diagonalI, loadLanes(search.ki + first), search.smoothI, search.twoLambdaS, w);
        const Lanes qB = curvature<Smoothing>(search.diagonalJ, loadLanes(search.kj + first), search.smoothJ, search.twoLambdaS, w);
        const Lanes roomA = laneMin(broadcast(dDnI), dUp);
        const Lanes roomB = laneMin(dDn, broadcast(dUpJ));
        partnerA &= ~gainCannotBeat(barA, dA, qA, roomA);
        partnerB &= ~gainCannotBeat(barB, dB, qB, roomB);
        if (!anyLane(partnerA | partnerB)) return;
        // A sample at a bound can only move one way, so most lanes are
        // partners of one kind only: one division serves both kinds, and
        // lanes that are partners of both get their second quotient apart.
        const Lanes quotient = selectLanes(partnerA, dA, dB) * lmbda /
                               selectLanes(partnerA, laneDenominator(qA, regParam), laneDenominator(qB, regParam));
        const Lanes quotientB = anyLane(partnerA & partnerB) ? dB * lmbda / laneDenominator(qB, regParam) : quotient;
        const Lanes gainA = laneGain(laneMin(roomA, quotient), dA, qA, halfOverLambda);
        takeAndRaise(kindA, barA, partnerA & (gainA > kindA.value), gainA, at);
        const Lanes gainB = laneGain(laneMin(roomB, quotientB), dB, qB, halfOverLambda);
        takeAndRaise(kindB, barB, partnerB & (gainB > kindB.value), gainB, at);
    });
    ScalarBest bestA = reduceLanes(kindA, {0.0, -1}, true);
    ScalarBest bestB = reduceLanes(kindB, {0.0, -1}, true);
    for (; pos < positions; ++pos) {
        const std::int64_t k = active[pos];
        if (Filtered && search.x * classSign(problem.y[k]) < 0.0) continue;
        const double gk = state.g[k];
        const double w = problem.w[k];
        if (state.dUp[k] > 0.0 && gi - gk > 0.0) {
            const double d = gi - gk;
            const double q = curvature<Smoothing>(search.diagonalI, search.ki[pos], search.smoothI, search.twoLambdaS, w);
            const double t = std::min(std::min(dDnI, state.dUp[k]), d * lmbda / stepDenominator(q, regParam));
            const double gain = stepGain(t, d, q, halfOverLambda);
            if (gain > bestA.value) bestA = ScalarBest{gain, pos};
        }
        if (state.dDn[k] > 0.0 && gk - gj > 0.0) {
            const double d = gk - gj;
            const double q = curvature<Smoothing>(search.diagonalJ, search.kj[pos], search.smoothJ, search.twoLambdaS, w);
            const double t = std::min(std::min(state.dDn[k], dUpJ), d * lmbda / stepDenominator(q, regParam));
            const double gain = stepGain(t, d, q, halfOverLambda);
            if (gain > bestB.value) bestB = ScalarBest{gain, pos};
        }
    }
    if (bestA.value > bestB.value) return PairPositions{iPos, bestA.pos};
    return PairPositions{bestB.pos, jPos};
}

}  // namespace

// Working pair: with the i-candidate fixed, the rising partner of largest gain
// (kind A); with the j-candidate fixed, the falling partner of largest gain
// (kind B). Only positive gains count, the first position wins ties, and a
// tie between the kinds goes to kind B. The partner's own diagonal is taken
// as 1, the Gaussian kernel's value at coincident points.
TANDIL_LANE_PASS
PairPositions selectPair(const ClassificationProblem& problem, std::int64_t iPos, std::int64_t jPos,
                         const SolverState& state, double x) {
    const std::int64_t i = state.activeSet[iPos];
    const std::int64_t j = state.activeSet[jPos];
    const RowPair rows = getRowPair(*problem.k, i, j);
    const SharedRow& rowI = rows.first;
    const SharedRow& rowJ = rows.second;
    const double twoLambdaS = 2.0 * problem.lmbda * problem.smoothingParam;
    PairSearch search{problem, state, rowI->data.data(), rowJ->data.data(), i, j, x,
                      rowI->data[iPos] + 1.0, rowJ->data[jPos] + 1.0,
                      twoLambdaS / problem.w[i], twoLambdaS / problem.w[j], twoLambdaS};
    const bool filtered = x != 0.0;
    if (twoLambdaS == 0.0) {
        return filtered ? searchPair<false, true>(search, iPos, jPos) : searchPair<false, false>(search, iPos, jPos);
    }
    return filtered ? searchPair<true, true>(search, iPos, jPos) : searchPair<true, false>(search, iPos, jPos);
}

namespace {

PendingKa movePair(const ClassificationProblem& problem, std::int64_t pPos, std::int64_t qPos, SolverState& state) {
    const std::int64_t positions = static_cast<std::int64_t>(state.activeSet.size());
    checkIndex(pPos, positions);
    checkIndex(qPos, positions);
    const std::int64_t p = state.activeSet[pPos];
    const std::int64_t q = state.activeSet[qPos];
    const SharedRow rowP = getRow(*problem.k, p);
    const SharedRow rowQ = getRow(*problem.k, q);
    const double* kp = rowP->data.data();
    const double* kq = rowQ->data.data();
    const double lmbda = problem.lmbda;
    const double s = problem.smoothingParam;

    const double d = state.g[p] - state.g[q];
    const double curvature = kp[pPos] + kq[qPos] - 2.0 * kp[qPos] + 2.0 * lmbda * s / problem.w[p] +
                             2.0 * lmbda * s / problem.w[q];
    double t = std::min(std::min(state.dDn[p], state.dUp[q]), d * lmbda / stepDenominator(curvature, problem.regParam));
    t = limitByAsum(state, problem.maxAsum, classSign(problem.y[p]), classSign(problem.y[q]), t);
    moveAmount(state, p, q, t);

    state.value = state.value - t * ((state.g[q] - state.g[p]) + kHalf * curvature * t / lmbda);
    return PendingKa{rowP, rowQ, t / lmbda};
}

}  // namespace

void updatePair(const ClassificationProblem& problem, std::int64_t pPos, std::int64_t qPos, SolverState& state) {
    const PendingKa pending = movePair(problem, pPos, qPos, state);
    updateKa(state, pending.scale, pending.rowP->data.data(), pending.rowQ->data.data());
}

bool updatePairAndScan(const ClassificationProblem& problem, std::int64_t pPos, std::int64_t qPos, SolverState& state,
                       Extremes& next) {
    return finishWithScan(state, problem.maxAsum, movePair(problem, pPos, qPos, state), next,
                          [&](double scale, const double* kp, const double* kq) {
                              return updateKaAndScan(problem, state, scale, kp, kq);
                          });
}

}  // namespace tandil
