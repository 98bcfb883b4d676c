// Regression pair step: second-order choice of the working pair, then the clipped step with the maxAsum cut.
#include "regression/regression_problem.hpp"
#include "regression/regression_view.hpp"
#include "smo/candidate_scan.hpp"
#include "smo/pair_move.hpp"
#include "smo/pair_search.hpp"

namespace tandil {

// eta = (K_cc - 2 K_ck) + (2 lmbda sigma / w_c + 1) + 2 lmbda sigma / w_k for
// candidate c and partner k; t = smaller(smaller(dUp_q, dDn_p), d lmbda /
// larger(eta, regParam)), each choice ignoring a NaN operand.
TANDIL_LANE_PASS
PairPositions chooseRegressionPair(const RegressionProblem& problem, std::int64_t iPos, std::int64_t jPos,
                                   const SolverState& state, double x) {
    return smo::choosePair(variableView(problem), iPos, jPos, state, x);
}

namespace {

// The ka pass of a step alone, reading the rows by sample.
TANDIL_LANE_PASS
void updateRegressionKa(const RegressionProblem& problem, SolverState& state, double scale, const double* kp,
                        const double* kq) {
    smo::updateKa(variableView(problem), state, KaPass{scale, kp, kq});
}

// The ka pass of a step fused with the unfiltered scan that follows it.
TANDIL_LANE_PASS
Extremes updateRegressionKaAndScan(const RegressionProblem& problem, SolverState& state, double scale,
                                   const double* kp, const double* kq) {
    return smo::updateKaAndScan(variableView(problem), state, KaPass{scale, kp, kq});
}

}  // namespace

void updateRegressionPair(const RegressionProblem& problem, std::int64_t pPos, std::int64_t qPos,
                          SolverState& state) {
    const PendingKa pending = smo::movePair(variableView(problem), pPos, qPos, state);
    updateRegressionKa(problem, state, pending.scale, pending.rowP->data.data(), pending.rowQ->data.data());
}

bool updateRegressionPairAndScan(const RegressionProblem& problem, std::int64_t pPos, std::int64_t qPos,
                                 SolverState& state, Extremes& next) {
    return finishWithScan(state, problem.maxAsum, smo::movePair(variableView(problem), pPos, qPos, state), next,
                          [&](double scale, const double* kp, const double* kq) {
                              updateRegressionKa(problem, state, scale, kp, kq);
                          },
                          [&](double scale, const double* kp, const double* kq) {
                              return updateRegressionKaAndScan(problem, state, scale, kp, kq);
                          });
}

}  // namespace tandil
