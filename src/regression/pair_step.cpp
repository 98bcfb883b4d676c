// Regression pair step: second-order choice of the working pair, then the clipped step with the maxAsum cut.
#include "classification/gain_bound.hpp"
#include "classification/pair_move.hpp"
#include "regression/regression_problem.hpp"
#include "shared/failures.hpp"
#include "regression/variable_lanes.hpp"
#include "shared/lanes.hpp"

namespace tandil {
namespace {

constexpr double kHalf = 0.5;

// The choices between two values ignore a NaN operand, so a NaN curvature
// falls back to regParam; otherwise the smaller (larger) value, the first
// operand when they are equal.
template <typename Value>
__attribute__((always_inline)) inline Value smallerIgnoringNaN(Value a, Value b) {
    return b != b ? a : (a != a ? b : (a < b ? a : b));
}

// a < b ? a : b, as smallerIgnoringNaN gives for operands that are not NaN.
__attribute__((always_inline)) inline Lanes plainMin(Lanes a, Lanes b) { return selectLanes(a < b, a, b); }

__attribute__((always_inline)) inline Lanes smallerIgnoringNaN(Lanes a, Lanes b) {
    return selectLanes(b != b, a, selectLanes(a != a, b, selectLanes(a < b, a, b)));
}

template <typename Value>
__attribute__((always_inline)) inline Value largerIgnoringNaN(Value a, double b) {
    return a != a ? Value{} + b : (a > b ? a : Value{} + b);
}

__attribute__((always_inline)) inline Lanes largerIgnoringNaN(Lanes a, double b) {
    return selectLanes(a != a, broadcast(b), selectLanes(a > b, a, broadcast(b)));
}

template <typename Value>
__attribute__((always_inline)) inline Value stepLength(Value roomFirst, Value roomSecond, Value d, Value eta,
                                                      double lmbda, double regParam) {
    return smallerIgnoringNaN(smallerIgnoringNaN(roomFirst, roomSecond), d * lmbda / largerIgnoringNaN(eta, regParam));
}

// halfOverLambda is 0.5 / lmbda, divided once per search or step.
template <typename Value>
__attribute__((always_inline)) inline Value stepGain(Value t, Value d, Value eta, double halfOverLambda) {
    return t * (d - halfOverLambda * eta * t);
}

double smoothingTerm(const RegressionProblem& problem, std::int64_t k) {
    const std::int64_t n = static_cast<std::int64_t>(problem.y.size());
    return 2.0 * problem.lmbda * problem.smoothingParam / problem.w[sampleOf(k, n)];
}

struct PairSearch {
    const RegressionProblem& problem;
    const SolverState& state;
    const double* ki;
    const double* kj;
    std::int64_t i;
    std::int64_t j;
    double x;
    double diagonalI;  // K(i, i)
    double diagonalJ;
    double smoothI;    // 2 * lmbda * sigma / w_i + 1
    double smoothJ;
    double twoLambdaSigma;
};

// eta = (K(c, c) - 2 K(c, k)) + (2 lmbda sigma / w_c + 1) + 2 lmbda sigma / w_k.
// Without smoothing the last term is a zero added to a sum that is never -0
// (it contains the + 1), which changes no bit: its division is skipped.
template <bool Smoothing, typename Value>
__attribute__((always_inline)) inline Value curvature(double diagonal, Value kck, double smoothC, double twoLambdaSigma,
                                                     Value w) {
    if (Smoothing) return (diagonal - 2.0 * kck) + smoothC + twoLambdaSigma / w;
    return (diagonal - 2.0 * kck) + smoothC;
}

// Without a side filter (x = 0) every variable is admitted.
template <bool Smoothing, bool Filtered>
__attribute__((always_inline)) inline PairPositions searchPair(const PairSearch& search, std::int64_t iPos,
                                                              std::int64_t jPos) {
    const RegressionProblem& problem = search.problem;
    const SolverState& state = search.state;
    const std::int64_t n = static_cast<std::int64_t>(problem.y.size());
    const std::int64_t* active = state.activeSet.data();
    const std::int64_t positions = static_cast<std::int64_t>(state.activeSet.size());
    const double lmbda = problem.lmbda;
    const double regParam = problem.regParam;
    const double halfOverLambda = kHalf / lmbda;
    const double* const g = state.g.data();
    const double* const dUp = state.dUp.data();
    const double* const dDn = state.dDn.data();
    const double* const weights = problem.w.data();
    const double gi = g[search.i];
    const double gj = g[search.j];
    const double dDnI = dDn[search.i];
    const double dUpJ = dUp[search.j];
    LaneBest kindA{broadcast(0.0)};
    LaneBest kindB{broadcast(0.0)};
    GainBar barA = startBar(lmbda);
    GainBar barB = startBar(lmbda);
    std::int64_t pos = forEachVariableBlock(active, positions, n, [&](auto kind, std::int64_t first, VariableBlock k) __attribute__((always_inline)) {
        constexpr bool direct = decltype(kind)::value;
        LaneMask admitted = ~LaneMask{};
        if (Filtered) admitted = !(search.x * sides<direct>(k, n) < 0.0);
        const Lanes gk = loadBlock<direct>(g, k);
        const Lanes up = loadBlock<direct>(dUp, k);
        const Lanes down = loadBlock<direct>(dDn, k);
        const Lanes dA = gi - gk;
        const Lanes dB = gk - gj;
        LaneMask partnerA = admitted & (up > 0.0) & (dA > 0.0);
        LaneMask partnerB = admitted & (down > 0.0) & (dB > 0.0);
        if (!anyLane(partnerA | partnerB)) return;
        const Lanes w = loadSamples<direct>(weights, k, n);
        const Lanes etaA = curvature<Smoothing>(search.diagonalI, loadLanes(search.ki + first), search.smoothI,
                                                search.twoLambdaSigma, w);
        const Lanes etaB = curvature<Smoothing>(search.diagonalJ, loadLanes(search.kj + first), search.smoothJ,
                                                search.twoLambdaSigma, w);
        const Lanes roomA = plainMin(up, broadcast(dDnI));
        const Lanes roomB = plainMin(down, broadcast(dUpJ));
        partnerA &= ~gainCannotBeat(barA, dA, etaA, roomA);
        partnerB &= ~gainCannotBeat(barB, dB, etaB, roomB);
        if (!anyLane(partnerA | partnerB)) return;
        // A variable at a bound can only move one way, so most lanes are
        // partners of one kind only: one division serves both kinds, and
        // lanes that are partners of both get their second quotient apart.
        const Lanes quotient = selectLanes(partnerA, dA, dB) * lmbda /
                               selectLanes(partnerA, largerIgnoringNaN(etaA, regParam), largerIgnoringNaN(etaB, regParam));
        const Lanes quotientB = anyLane(partnerA & partnerB) ? dB * lmbda / largerIgnoringNaN(etaB, regParam) : quotient;
        // In a partner lane no operand of the step's minimum is NaN: the rooms
        // are positive and the quotient has a positive numerator over at
        // least regParam. The plain minimum is then the NaN-ignoring one;
        // other lanes are masked out.
        const Lanes at = lanePositions(first);
        const Lanes gainA = stepGain(plainMin(roomA, quotient), dA, etaA, halfOverLambda);
        takeAndRaise(kindA, barA, partnerA & (gainA > kindA.value), gainA, at);
        const Lanes gainB = stepGain(plainMin(roomB, quotientB), dB, etaB, halfOverLambda);
        takeAndRaise(kindB, barB, partnerB & (gainB > kindB.value), gainB, at);
    });
    ScalarBest bestA = reduceLanes(kindA, {0.0, -1}, true);
    ScalarBest bestB = reduceLanes(kindB, {0.0, -1}, true);
    for (; pos < positions; ++pos) {
        const std::int64_t k = active[pos];
        if (Filtered && search.x * (k < n ? 1.0 : -1.0) < 0.0) continue;
        const double gk = g[k];
        const double w = weights[sampleOf(k, n)];
        if (dUp[k] > 0.0 && gi - gk > 0.0) {
            const double d = gi - gk;
            const double eta = curvature<Smoothing>(search.diagonalI, search.ki[pos], search.smoothI, search.twoLambdaSigma, w);
            const double gain = stepGain(stepLength(dUp[k], dDnI, d, eta, lmbda, regParam), d, eta, halfOverLambda);
            if (gain > bestA.value) bestA = ScalarBest{gain, pos};
        }
        if (dDn[k] > 0.0 && gk - gj > 0.0) {
            const double d = gk - gj;
            const double eta = curvature<Smoothing>(search.diagonalJ, search.kj[pos], search.smoothJ, search.twoLambdaSigma, w);
            const double gain = stepGain(stepLength(dDn[k], dUpJ, d, eta, lmbda, regParam), d, eta, halfOverLambda);
            if (gain > bestB.value) bestB = ScalarBest{gain, pos};
        }
    }
    if (bestA.value > bestB.value) return PairPositions{iPos, bestA.pos};
    return PairPositions{bestB.pos, jPos};
}

}  // namespace

// Working pair: with the i-candidate fixed, the rising partner of largest
// gain (kind A); with the j-candidate fixed, the falling partner of largest
// gain (kind B); the first position wins ties, kind B wins a tie between
// kinds, and the partner's own diagonal is taken as 1.
TANDIL_LANE_PASS
PairPositions chooseRegressionPair(const RegressionProblem& problem, std::int64_t iPos, std::int64_t jPos,
                                   const SolverState& state, double x) {
    const std::int64_t i = state.activeSet[iPos];
    const std::int64_t j = state.activeSet[jPos];
    const RowPair rows = variableRowPair(problem, i, j);
    const SharedRow& rowI = rows.first;
    const SharedRow& rowJ = rows.second;
    const double twoLambdaSigma = 2.0 * problem.lmbda * problem.smoothingParam;
    const PairSearch search{problem,       state, rowI->data.data(), rowJ->data.data(), i, j, x, rowI->data[iPos],
                            rowJ->data[jPos], smoothingTerm(problem, i) + 1.0, smoothingTerm(problem, j) + 1.0,
                            twoLambdaSigma};
    const bool filtered = x != 0.0;
    if (twoLambdaSigma == 0.0) {
        return filtered ? searchPair<false, true>(search, iPos, jPos) : searchPair<false, false>(search, iPos, jPos);
    }
    return filtered ? searchPair<true, true>(search, iPos, jPos) : searchPair<true, false>(search, iPos, jPos);
}

namespace {

PendingKa movePair(const RegressionProblem& problem, std::int64_t pPos, std::int64_t qPos, SolverState& state) {
    const std::int64_t n = static_cast<std::int64_t>(problem.y.size());
    const std::int64_t positions = static_cast<std::int64_t>(state.activeSet.size());
    checkIndex(pPos, positions);
    checkIndex(qPos, positions);
    const std::int64_t p = state.activeSet[pPos];
    const std::int64_t q = state.activeSet[qPos];
    const SharedRow rowP = variableRow(problem, p);
    const SharedRow rowQ = variableRow(problem, q);
    const double* kp = rowP->data.data();
    const double* kq = rowQ->data.data();
    const double lmbda = problem.lmbda;

    const double d = state.g[p] - state.g[q];
    const double eta = (smoothingTerm(problem, q) + smoothingTerm(problem, p)) + (kp[pPos] + kq[qPos]) - 2.0 * kp[qPos];
    double t = stepLength(state.dUp[q], state.dDn[p], d, eta, lmbda, problem.regParam);

    t = limitByAsum(state, problem.maxAsum, p < n ? 1.0 : -1.0, q < n ? 1.0 : -1.0, t);
    moveAmount(state, p, q, t);

    state.value = state.value - t * ((state.g[q] - state.g[p]) + kHalf * eta * (t / lmbda));
    return PendingKa{rowP, rowQ, t / lmbda};
}

}  // namespace

void updateRegressionPair(const RegressionProblem& problem, std::int64_t pPos, std::int64_t qPos,
                          SolverState& state) {
    const PendingKa pending = movePair(problem, pPos, qPos, state);
    updateKa(state, pending.scale, pending.rowP->data.data(), pending.rowQ->data.data());
}

bool updateRegressionPairAndScan(const RegressionProblem& problem, std::int64_t pPos, std::int64_t qPos,
                                 SolverState& state, Extremes& next) {
    return finishWithScan(state, problem.maxAsum, movePair(problem, pPos, qPos, state), next,
                          [&](double scale, const double* kp, const double* kq) {
                              return updateRegressionKaAndScan(problem, state, scale, kp, kq);
                          });
}

}  // namespace tandil
