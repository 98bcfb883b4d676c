// Classification pair step: second-order choice of the working pair, then the clipped step.
#include "classification/classification_problem.hpp"
#include "classification/classification_view.hpp"
#include "smo/candidate_scan.hpp"
#include "smo/pair_move.hpp"
#include "smo/pair_search.hpp"

namespace tandil {

namespace {

TANDIL_LANE_PASS
smo::PartnerBests searchPositions(const ClassificationProblem& problem, const smo::PairSearch& search,
                                  const SolverState& state, std::int64_t begin, std::int64_t end) {
    return smo::searchRange(variableView(problem), search, state, begin, end);
}

}  // namespace

// Q = K(c, c) + 1 - 2 K(c, k) + 2 lmbda s / w_c + 2 lmbda s / w_k for
// candidate c and partner k; t = min(dDn_p, dUp_q, d lmbda / max'(Q,
// regParam)), where max' keeps Q when Q >= regParam, else regParam.
PairPositions selectPair(const ClassificationProblem& problem, std::int64_t iPos, std::int64_t jPos,
                         const SolverState& state, double x) {
    return smo::choosePair(variableView(problem), iPos, jPos, state, x,
                           [&](const smo::PairSearch& search, std::int64_t begin, std::int64_t end) {
                               return searchPositions(problem, search, state, begin, end);
                           });
}

void updatePair(const ClassificationProblem& problem, std::int64_t pPos, std::int64_t qPos, SolverState& state) {
    const PendingKa pending = smo::movePair(variableView(problem), pPos, qPos, state);
    updateKa(*problem.k->kernel, state, pending.scale, pending.rowP->data.data(), pending.rowQ->data.data());
}

namespace {

// The ka pass of a step fused with the unfiltered scan that follows it,
// over the active positions [begin, end).
TANDIL_LANE_PASS
ExtremeTracker updateKaAndScan(const ClassificationProblem& problem, SolverState& state, KaPass update,
                               std::int64_t begin, std::int64_t end) {
    return smo::updateKaAndScanRange(variableView(problem), state, update, begin, end);
}

}  // namespace

bool updatePairAndScan(const ClassificationProblem& problem, std::int64_t pPos, std::int64_t qPos, SolverState& state,
                       Extremes& next) {
    GaussianKernel& kernel = *problem.k->kernel;
    return finishWithScan(state, problem.maxAsum, smo::movePair(variableView(problem), pPos, qPos, state), next,
                          [&](double scale, const double* kp, const double* kq) { updateKa(kernel, state, scale, kp, kq); },
                          [&](double scale, const double* kp, const double* kq) {
                              return smo::scanInChunks(kernel, state, [&](std::int64_t begin, std::int64_t end) {
                                  return updateKaAndScan(problem, state, KaPass{scale, kp, kq}, begin, end);
                              });
                          });
}

}  // namespace tandil
