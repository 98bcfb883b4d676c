// Regression pair step: second-order choice of the working pair, then the clipped step with the maxAsum cut.
#include "regression/regression_problem.hpp"
#include "regression/regression_view.hpp"
#include "smo/candidate_scan.hpp"
#include "smo/pair_move.hpp"
#include "smo/pair_search.hpp"

namespace tandil {

namespace {

TANDIL_LANE_PASS
smo::PartnerBests searchPositions(const RegressionProblem& problem, const smo::PairSearch& search,
                                  const SolverState& state, std::int64_t begin, std::int64_t end) {
    return smo::searchRange(variableView(problem), search, state, begin, end);
}

}  // namespace

// eta = (K_cc - 2 K_ck) + (2 lmbda sigma / w_c + 1) + 2 lmbda sigma / w_k for
// candidate c and partner k; t = smaller(smaller(dUp_q, dDn_p), d lmbda /
// larger(eta, regParam)), each choice ignoring a NaN operand.
PairPositions chooseRegressionPair(const RegressionProblem& problem, std::int64_t iPos, std::int64_t jPos,
                                   const SolverState& state, double x) {
    return smo::choosePair(variableView(problem), iPos, jPos, state, x,
                           [&](const smo::PairSearch& search, std::int64_t begin, std::int64_t end) {
                               return searchPositions(problem, search, state, begin, end);
                           });
}

namespace {

// The ka pass of a step alone over the active positions [begin, end),
// reading the rows by sample.
TANDIL_LANE_PASS
void updateRegressionKa(const RegressionProblem& problem, SolverState& state, KaPass update, std::int64_t begin,
                        std::int64_t end) {
    smo::updateKaRange(variableView(problem), state, update, begin, end);
}

// The ka pass of a step fused with the unfiltered scan that follows it,
// over the active positions [begin, end).
TANDIL_LANE_PASS
ExtremeTracker updateRegressionKaAndScan(const RegressionProblem& problem, SolverState& state, KaPass update,
                                         std::int64_t begin, std::int64_t end) {
    return smo::updateKaAndScanRange(variableView(problem), state, update, begin, end);
}

// The ka pass alone, split over the row workers when the set is large.
void updateRegressionKaInChunks(const RegressionProblem& problem, SolverState& state, KaPass update) {
    const std::int64_t positions = static_cast<std::int64_t>(state.activeSet.size());
    smo::forEachChunk(*problem.k->kernel, positions, [&](std::int64_t begin, std::int64_t end) {
        updateRegressionKa(problem, state, update, begin, end);
    });
}

}  // namespace

void updateRegressionPair(const RegressionProblem& problem, std::int64_t pPos, std::int64_t qPos,
                          SolverState& state) {
    const PendingKa pending = smo::movePair(variableView(problem), pPos, qPos, state);
    updateRegressionKaInChunks(problem, state, KaPass{pending.scale, pending.rowP->data.data(), pending.rowQ->data.data()});
}

bool updateRegressionPairAndScan(const RegressionProblem& problem, std::int64_t pPos, std::int64_t qPos,
                                 SolverState& state, Extremes& next) {
    GaussianKernel& kernel = *problem.k->kernel;
    return finishWithScan(state, problem.maxAsum, smo::movePair(variableView(problem), pPos, qPos, state), next,
                          [&](double scale, const double* kp, const double* kq) {
                              updateRegressionKaInChunks(problem, state, KaPass{scale, kp, kq});
                          },
                          [&](double scale, const double* kp, const double* kq) {
                              return smo::scanInChunks(kernel, state, [&](std::int64_t begin, std::int64_t end) {
                                  return updateRegressionKaAndScan(problem, state, KaPass{scale, kp, kq}, begin, end);
                              });
                          });
}

}  // namespace tandil
