// Classification pair step: second-order choice of the working pair, then the clipped step.
#include "classification/classification_problem.hpp"
#include "classification/classification_view.hpp"
#include "smo/candidate_scan.hpp"
#include "smo/pair_move.hpp"
#include "smo/pair_search.hpp"

namespace tandil {

// Q = K(c, c) + 1 - 2 K(c, k) + 2 lmbda s / w_c + 2 lmbda s / w_k for
// candidate c and partner k; t = min(dDn_p, dUp_q, d lmbda / max'(Q,
// regParam)), where max' keeps Q when Q >= regParam, else regParam.
TANDIL_LANE_PASS
PairPositions selectPair(const ClassificationProblem& problem, std::int64_t iPos, std::int64_t jPos,
                         const SolverState& state, double x) {
    return smo::choosePair(variableView(problem), iPos, jPos, state, x);
}

void updatePair(const ClassificationProblem& problem, std::int64_t pPos, std::int64_t qPos, SolverState& state) {
    const PendingKa pending = smo::movePair(variableView(problem), pPos, qPos, state);
    updateKa(state, pending.scale, pending.rowP->data.data(), pending.rowQ->data.data());
}

namespace {

// The ka pass of a step fused with the unfiltered scan that follows it.
TANDIL_LANE_PASS
Extremes updateKaAndScan(const ClassificationProblem& problem, SolverState& state, double scale, const double* kp,
                         const double* kq) {
    return smo::updateKaAndScan(variableView(problem), state, KaPass{scale, kp, kq});
}

}  // namespace

bool updatePairAndScan(const ClassificationProblem& problem, std::int64_t pPos, std::int64_t qPos, SolverState& state,
                       Extremes& next) {
    return finishWithScan(state, problem.maxAsum, smo::movePair(variableView(problem), pPos, qPos, state), next,
                          [&](double scale, const double* kp, const double* kq) {
                              return updateKaAndScan(problem, state, scale, kp, kq);
                          });
}

}  // namespace tandil
