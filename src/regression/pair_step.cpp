// Regression pair step: second-order choice of the working pair, then the clipped step with the maxAsum cut.
#include <cmath>

#include "regression/regression_problem.hpp"
#include "shared/failures.hpp"

namespace tandil {
namespace {

constexpr double kHalf = 0.5;

// The three choices between two values ignore a NaN operand (fmin/fmax), so a
// NaN curvature falls back to regParam.
double stepLength(double roomFirst, double roomSecond, double d, double curvature, const RegressionProblem& problem) {
    const double denominator = std::fmax(curvature, problem.regParam);
    return std::fmin(std::fmin(roomFirst, roomSecond), d * problem.lmbda / denominator);
}

double stepGain(double t, double d, double curvature, double lmbda) { return t * (d - kHalf / lmbda * curvature * t); }

double smoothingTerm(const RegressionProblem& problem, std::int64_t k) {
    const std::int64_t n = static_cast<std::int64_t>(problem.y.size());
    return 2.0 * problem.lmbda * problem.smoothingParam / problem.w[sampleOf(k, n)];
}

}  // namespace

// Working pair: with the i-candidate fixed, the rising partner of largest
// gain (kind A); with the j-candidate fixed, the falling partner of largest
// gain (kind B); the first position wins ties, kind B wins a tie between
// kinds, and the partner's own diagonal is taken as 1.
PairPositions chooseRegressionPair(const RegressionProblem& problem, std::int64_t iPos, std::int64_t jPos,
                                   const SolverState& state, double x) {
    const std::int64_t n = static_cast<std::int64_t>(problem.y.size());
    const std::int64_t i = state.activeSet[iPos];
    const std::int64_t j = state.activeSet[jPos];
    const SharedRow rowI = variableRow(problem, i);
    const SharedRow rowJ = variableRow(problem, j);
    const double* ki = rowI->data.data();
    const double* kj = rowJ->data.data();
    const double lmbda = problem.lmbda;
    const double kii = ki[iPos];
    const double kjj = kj[jPos];
    const double gi = state.g[i];
    const double gj = state.g[j];
    const double smoothI = smoothingTerm(problem, i) + 1.0;
    const double smoothJ = smoothingTerm(problem, j) + 1.0;
    double bestA = 0.0;
    double bestB = 0.0;
    PairPositions kindA{iPos, -1};
    PairPositions kindB{-1, jPos};
    const std::int64_t positions = static_cast<std::int64_t>(state.activeSet.size());
    for (std::int64_t pos = 0; pos < positions; ++pos) {
        const std::int64_t k = state.activeSet[pos];
        if (x * (k < n ? 1.0 : -1.0) < 0.0) continue;
        const double gk = state.g[k];
        const double smoothK = smoothingTerm(problem, k);
        if (state.dUp[k] > 0.0 && gi - gk > 0.0) {
            const double d = gi - gk;
            const double eta = (kii - 2.0 * ki[pos]) + smoothI + smoothK;
            const double gain = stepGain(stepLength(state.dUp[k], state.dDn[i], d, eta, problem), d, eta, lmbda);
            if (gain > bestA) {
                bestA = gain;
                kindA.qPos = pos;
            }
        }
        if (state.dDn[k] > 0.0 && gk - gj > 0.0) {
            const double d = gk - gj;
            const double eta = (kjj - 2.0 * kj[pos]) + smoothJ + smoothK;
            const double gain = stepGain(stepLength(state.dDn[k], state.dUp[j], d, eta, problem), d, eta, lmbda);
            if (gain > bestB) {
                bestB = gain;
                kindB.pPos = pos;
            }
        }
    }
    return bestA > bestB ? kindA : kindB;
}

void updateRegressionPair(const RegressionProblem& problem, std::int64_t pPos, std::int64_t qPos,
                          SolverState& state) {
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
    double t = stepLength(state.dUp[q], state.dDn[p], d, eta, problem);

    if (p < n && q >= n) {
        state.asum = state.asum - 2.0 * t;
    } else if (p >= n && q < n) {
        if (2.0 * t >= problem.maxAsum - state.asum) {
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

    state.value = state.value - t * ((state.g[q] - state.g[p]) + kHalf * eta * (t / lmbda));

    const double scale = t / lmbda;
    for (std::int64_t pos = 0; pos < positions; ++pos) {
        const std::int64_t k = state.activeSet[pos];
        state.ka[k] += (kq[pos] - kp[pos]) * scale;
    }
}

}  // namespace tandil
