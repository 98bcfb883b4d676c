// Classification pair step: second-order choice of the working pair, then the clipped step.
#include <algorithm>

#include "classification/classification_problem.hpp"
#include "shared/failures.hpp"

namespace tandil {
namespace {

constexpr double kHalf = 0.5;

// Curvature floored at regParam: the only guard against a flat or negative direction.
double stepDenominator(double curvature, double regParam) { return curvature >= regParam ? curvature : regParam; }

double stepGain(double t, double d, double curvature, double lmbda) { return t * (d - kHalf / lmbda * curvature * t); }

}  // namespace

// Working pair: with the i-candidate fixed, the rising partner of largest gain
// (kind A); with the j-candidate fixed, the falling partner of largest gain
// (kind B). Only positive gains count, the first position wins ties, and a
// tie between the kinds goes to kind B. The partner's own diagonal is taken
// as 1, the Gaussian kernel's value at coincident points.
PairPositions selectPair(const ClassificationProblem& problem, std::int64_t iPos, std::int64_t jPos,
                         const SolverState& state, double x) {
    const std::int64_t i = state.activeSet[iPos];
    const std::int64_t j = state.activeSet[jPos];
    const SharedRow rowI = getRow(*problem.k, i);
    const SharedRow rowJ = getRow(*problem.k, j);
    const double* ki = rowI->data.data();
    const double* kj = rowJ->data.data();
    const double lmbda = problem.lmbda;
    const double twoLambdaS = 2.0 * lmbda * problem.smoothingParam;
    const double kii = ki[iPos];
    const double kjj = kj[jPos];
    const double gi = state.g[i];
    const double gj = state.g[j];
    const double smoothI = twoLambdaS / problem.w[i];
    const double smoothJ = twoLambdaS / problem.w[j];
    double bestA = 0.0;
    double bestB = 0.0;
    PairPositions kindA{iPos, -1};
    PairPositions kindB{-1, jPos};
    const std::int64_t positions = static_cast<std::int64_t>(state.activeSet.size());
    for (std::int64_t pos = 0; pos < positions; ++pos) {
        const std::int64_t k = state.activeSet[pos];
        if (x * classSign(problem.y[k]) < 0.0) continue;
        const double gk = state.g[k];
        const double smoothK = twoLambdaS / problem.w[k];
        if (state.dUp[k] > 0.0 && gi - gk > 0.0) {
            const double d = gi - gk;
            const double q = kii + 1.0 - 2.0 * ki[pos] + smoothI + smoothK;
            const double t = std::min(std::min(state.dDn[i], state.dUp[k]), d * lmbda / stepDenominator(q, problem.regParam));
            const double gain = stepGain(t, d, q, lmbda);
            if (gain > bestA) {
                bestA = gain;
                kindA.qPos = pos;
            }
        }
        if (state.dDn[k] > 0.0 && gk - gj > 0.0) {
            const double d = gk - gj;
            const double q = kjj + 1.0 - 2.0 * kj[pos] + smoothJ + smoothK;
            const double t = std::min(std::min(state.dDn[k], state.dUp[j]), d * lmbda / stepDenominator(q, problem.regParam));
            const double gain = stepGain(t, d, q, lmbda);
            if (gain > bestB) {
                bestB = gain;
                kindB.pPos = pos;
            }
        }
    }
    return bestA > bestB ? kindA : kindB;
}

void updatePair(const ClassificationProblem& problem, std::int64_t pPos, std::int64_t qPos, SolverState& state) {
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

    const double sideP = classSign(problem.y[p]);
    if (sideP != classSign(problem.y[q])) {
        if (sideP > 0.0) {
            state.asum = state.asum - 2.0 * t;
        } else if (2.0 * t >= problem.maxAsum - state.asum) {
            t = (problem.maxAsum - state.asum) * kHalf;
            state.asum = problem.maxAsum;
        } else {
            state.asum = state.asum + 2.0 * t;
        }
    }

    state.a[p] -= t;
    state.dDn[p] -= t;
    state.dUp[p] += t;
    state.a[q] += t;
    state.dDn[q] += t;
    state.dUp[q] -= t;

    state.value = state.value - t * ((state.g[q] - state.g[p]) + kHalf * curvature * t / lmbda);

    const double scale = t / lmbda;
    for (std::int64_t pos = 0; pos < positions; ++pos) {
        const std::int64_t k = state.activeSet[pos];
        state.ka[k] += scale * (kq[pos] - kp[pos]);
    }
}

}  // namespace tandil
