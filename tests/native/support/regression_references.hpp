// The regression passes as plain statements, one value at a time: the oracles of the lane passes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "regression/regression_problem.hpp"
#include "support/regression_support.hpp"

namespace tandil {
namespace testing_support {

// The smaller of two values, ignoring one that is NaN.
inline double smaller(double first, double second) {
    // Two NaN values give NaN, and a tie keeps the first argument.
    if (std::isnan(first)) return second;
    if (std::isnan(second)) return first;
    return second < first ? second : first;
}

// As the denominator's floor in a step length, this turns a NaN eta into the problem's regParam.
inline double larger(double first, double second) {
    if (std::isnan(first)) return second;
    if (std::isnan(second)) return first;
    return second > first ? second : first;
}

// An x of 0 admits both sides; 1 or -1 admits only the variables below n or only those from n on.
// The positions found index activeSet, not the variables. If either extreme finds no candidate,
// the violation is minus infinity.
inline Extremes referenceScan(const RegressionProblem& problem, SolverState& state, double x) {
    const std::size_t n = problem.y.size();
    double largest = -std::numeric_limits<double>::infinity();
    double smallest = std::numeric_limits<double>::infinity();
    Extremes found;
    for (std::size_t pos = 0; pos < state.activeSet.size(); ++pos) {
        const std::size_t k = static_cast<std::size_t>(state.activeSet[pos]);
        const double side = sideOf(k, n);
        // With ka 0.25, y 0.5, epsilon and smoothingParam 0.25, a 0.5, w 1 and side 1, the
        // smoothing term is 0 and g = -0.25 + 0.25 = 0. A zero weight with a zero coefficient
        // makes 0 / 0, so g is NaN.
        const double g = (state.ka[k] - problem.y[k % n]) +
                         side * (problem.epsilon + problem.smoothingParam * (2.0 * side * state.a[k] / problem.w[k % n] - 1.0));
        // Stored before the side test, so a scan of one side still refreshes every active gradient
        // that referencePair and referenceStep read.
        state.g[k] = g;
        if (!(x * side >= 0.0)) continue;
        // The strict comparison keeps the earliest position on a tie and passes over a NaN
        // gradient.
        if (state.dDn[k] > 0.0 && g > largest) {
            largest = g;
            found.iPos = static_cast<std::int64_t>(pos);
        }
        if (state.dUp[k] > 0.0 && g < smallest) {
            smallest = g;
            found.jPos = static_cast<std::int64_t>(pos);
        }
    }
    found.violation = largest - smallest;
    found.sum = smallest + largest;
    return found;
}

// The variable's own share of a pair's curvature: lmbda 0.5, smoothingParam 0.25 and w 0.5 give
// 0.5.
inline double smoothingOf(const RegressionProblem& problem, std::size_t k) {
    return 2.0 * problem.lmbda * problem.smoothingParam / problem.w[k % problem.y.size()];
}

// The unclipped length d * lmbda / eta maximizes the gain in referencePair; the two rooms then cap
// it.
inline double referenceStepLength(const RegressionProblem& problem, double roomDown, double roomUp, double d, double eta) {
    return smaller(smaller(roomDown, roomUp), d * problem.lmbda / larger(eta, problem.regParam));
}

inline PairPositions referencePair(const RegressionProblem& problem, std::int64_t iPos, std::int64_t jPos,
                            const SolverState& state, double x) {
    const std::size_t n = problem.y.size();
    const std::size_t i = static_cast<std::size_t>(state.activeSet[iPos]);
    const std::size_t j = static_cast<std::size_t>(state.activeSet[jPos]);
    const SharedRow rowI = variableRow(problem, static_cast<std::int64_t>(i));
    const SharedRow rowJ = variableRow(problem, static_cast<std::int64_t>(j));
    const GaussianKernel& kernel = *problem.k->kernel;
    const double lmbda = problem.lmbda;
    // With lmbda 0.5, d 1 and eta 1 the free step is 0.5 and its gain 0.5 * (1 - 0.5) = 0.25.
    auto gain = [lmbda](double t, double d, double eta) { return t * (d - (0.5 / lmbda) * eta * t); };
    double bestA = 0.0;
    double bestB = 0.0;
    std::int64_t posA = -1;
    std::int64_t posB = -1;
    for (std::size_t pos = 0; pos < state.activeSet.size(); ++pos) {
        const std::size_t k = static_cast<std::size_t>(state.activeSet[pos]);
        if (!(x * sideOf(k, n) >= 0.0)) continue;
        // Here i falls and k rises; the second block mirrors it, with k falling and j rising.
        if (state.dUp[k] > 0.0 && state.g[i] - state.g[k] > 0.0) {
            const double d = state.g[i] - state.g[k];
            // The 1.0 is K(k, k) of a Gaussian kernel. The two variables of one sample have
            // curvature 1 - 2 + 1 = 0 without smoothing, which is where the regParam floor takes
            // over.
            const double eta = (valueAt(kernel, *rowI, iPos) - 2.0 * valueAt(kernel, *rowI, pos)) + (smoothingOf(problem, i) + 1.0) +
                               smoothingOf(problem, k);
            const double value = gain(referenceStepLength(problem, state.dUp[k], state.dDn[i], d, eta), d, eta);
            if (value > bestA) {
                bestA = value;
                posA = static_cast<std::int64_t>(pos);
            }
        }
        if (state.dDn[k] > 0.0 && state.g[k] - state.g[j] > 0.0) {
            const double d = state.g[k] - state.g[j];
            const double eta = (valueAt(kernel, *rowJ, jPos) - 2.0 * valueAt(kernel, *rowJ, pos)) + (smoothingOf(problem, j) + 1.0) +
                               smoothingOf(problem, k);
            const double value = gain(referenceStepLength(problem, state.dDn[k], state.dUp[j], d, eta), d, eta);
            if (value > bestB) {
                bestB = value;
                posB = static_cast<std::int64_t>(pos);
            }
        }
    }
    // A tie goes to the pair with j. When neither search gains anything this returns posB = -1,
    // which referenceRun takes as the signal to stop.
    if (bestA > bestB) return {iPos, posA};
    return {posB, jPos};
}

// Moves t from p to q, so the sum of the coefficients stays the same.
inline void referenceStep(const RegressionProblem& problem, std::int64_t pPos, std::int64_t qPos, SolverState& state) {
    const std::size_t n = problem.y.size();
    const std::size_t p = static_cast<std::size_t>(state.activeSet[pPos]);
    const std::size_t q = static_cast<std::size_t>(state.activeSet[qPos]);
    const SharedRow rowP = variableRow(problem, static_cast<std::int64_t>(p));
    const SharedRow rowQ = variableRow(problem, static_cast<std::int64_t>(q));
    const GaussianKernel& kernel = *problem.k->kernel;
    const double d = state.g[p] - state.g[q];
    const double eta = (smoothingOf(problem, q) + smoothingOf(problem, p)) + (valueAt(kernel, *rowP, pPos) + valueAt(kernel, *rowQ, qPos)) -
                       2.0 * valueAt(kernel, *rowP, qPos);
    double t = smaller(smaller(state.dUp[q], state.dDn[p]), d * problem.lmbda / larger(eta, problem.regParam));
    // Coefficients are at least 0 below n and at most 0 from n on, so this move shrinks both
    // magnitudes by t. A pair on one side leaves asum as it is.
    if (p < n && q >= n) {
        state.asum = state.asum - 2.0 * t;
    } else if (p >= n && q < n) {
        // With maxAsum 3, asum 2.75 and t 0.5, 1.0 >= 0.25 holds and t is cut to 0.125. Assigning
        // the limit itself, not a rounded sum, lets referenceRun's equality tests against maxAsum
        // hold.
        if (2.0 * t >= problem.maxAsum - state.asum) {
            t = (problem.maxAsum - state.asum) * 0.5;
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
    // The value rises by the gain formula of referencePair, at the final t. It needs the gradients
    // from before the step, which stay unchanged until the next scan.
    state.value = state.value - t * ((state.g[q] - state.g[p]) + 0.5 * eta * (t / problem.lmbda));
    // Rows hold values for the active layout only, so ka of inactive variables is left behind.
    for (std::size_t pos = 0; pos < state.activeSet.size(); ++pos) {
        const std::size_t k = static_cast<std::size_t>(state.activeSet[pos]);
        state.ka[k] += (valueAt(kernel, *rowQ, pos) - valueAt(kernel, *rowP, pos)) * (t / problem.lmbda);
    }
}

// The kernel layout inside problem matches state.activeSet, so positions are meaningful only when
// the two are used together.
struct RandomRegressionState {
    RegressionInput input;
    RegressionProblem problem;
    SolverState state;
};

// Few distinct values, so gradients, kernel values and gains tie often; the
// active set is full or a random ascending subset, the rooms need not match a.
inline RandomRegressionState randomRegressionState(std::mt19937_64& engine) {
    auto pick = [&engine](std::initializer_list<double> values) {
        std::uniform_int_distribution<std::size_t> index(0, values.size() - 1);
        return *(values.begin() + index(engine));
    };
    std::uniform_int_distribution<std::size_t> count(1, 12);
    // Two separate draws: one time in twelve n is 19, otherwise a fresh draw from 1 to 12.
    const std::size_t n = count(engine) == 12 ? 19 : count(engine);
    RandomRegressionState r;
    for (std::size_t k = 0; k < n; ++k) {
        r.input.rows.push_back({pick({0.0, 1.0, 2.0}), pick({0.0, 0.5})});
        r.input.y.push_back(pick({0.0, 0.5, -1.0}));
        // The repeated 1.0 doubles its chance; the 0.0 brings in zero-weight samples.
        r.input.w.push_back(pick({0.5, 1.0, 2.0, 1.0, 0.0}));
    }
    r.input.epsilon = pick({0.0, 0.25});
    r.input.smoothingParam = pick({0.0, 0.0, 0.25});
    r.input.lmbda = pick({0.5, 1.0});
    r.input.gamma = 0.5;
    r.input.maxAsum = pick({kNoLimit, 3.0});
    r.problem = makeRegressionProblem(r.input);
    SolverState& state = r.state;
    for (std::size_t k = 0; k < 2 * n; ++k) {
        state.a.push_back(pick({0.0, 0.25, -0.25, 0.5}));
        state.ka.push_back(pick({-0.5, 0.0, 0.25, 1.0}));
        state.g.push_back(pick({-1.0, 0.0, 1.0}));
        state.dUp.push_back(pick({0.0, 0.5, 1.0}));
        state.dDn.push_back(pick({0.0, 0.5, 1.0}));
    }
    // 2.75 under a limit of 3 leaves room for only 0.25, so steps can reach the capped branch of
    // referenceStep.
    state.asum = pick({0.0, 1.0, 2.75});
    state.value = 0.125;
    const bool full = pick({0.0, 1.0}) > 0.0;
    std::vector<std::int64_t> samples;
    for (std::size_t k = 0; k < 2 * n; ++k) {
        // Drawing for each variable separately can leave just one of a sample's two variables
        // active, or none at all.
        if (full || pick({0.0, 1.0}) > 0.0) {
            state.activeSet.push_back(static_cast<std::int64_t>(k));
            // The kernel layout is in samples, not variables: with n = 3, active variables 1 and 4
            // both list sample 1.
            samples.push_back(static_cast<std::int64_t>(k % n));
        }
    }
    // valueAt looks positions up in the kernel's layout, so it must follow the subset; the full
    // layout is already in place from makeRegressionProblem.
    if (!full) shrinkActiveSet(*r.problem.k, samples);
    // Either gradient form, the short one only where no weight is zero.
    state.quotientsFinite =
        pick({0.0, 1.0}) > 0.0 && std::find(r.input.w.begin(), r.input.w.end(), 0.0) == r.input.w.end();
    return r;
}

}  // namespace testing_support
}  // namespace tandil
