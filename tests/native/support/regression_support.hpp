// Builders and plain reference formulas for the regression tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "regression/regression_problem.hpp"
#include "regression/regression_view.hpp"
#include "support/test_support.hpp"

namespace tandil {
namespace testing_support {

using RegressionInput = ProblemInput;

// Samples 0 .. n-1, then 0 .. n-1 again: position v stands for variable v.
inline std::vector<std::int64_t> doubledRange(std::int64_t n) {
    std::vector<std::int64_t> layout = indexRange(n);
    const std::vector<std::int64_t> again = indexRange(n);
    layout.insert(layout.end(), again.begin(), again.end());
    return layout;
}

// Built the way solveRegression builds it, with the full layout.
inline RegressionProblem makeRegressionProblem(const RegressionInput& input) {
    RegressionProblem problem = problemFrom<RegressionProblem>(input);
    problem.epsilon = input.epsilon;
    return withFullLayout(problem);
}

// A smooth target with noise over random rows.
inline RegressionInput randomRegressionInput(std::uint64_t seed, std::size_t n, std::size_t width) {
    RegressionInput input;
    input.lmbda = 0.5;
    input.gamma = 1.5;
    input.rows = testing_support::randomRows(seed, n, width);
    std::mt19937_64 engine(seed ^ 0x7f4a7c15u);
    std::normal_distribution<double> noise(0.0, 0.1);
    for (const auto& row : input.rows) input.y.push_back(std::sin(3.0 * row[0]) + noise(engine));
    input.w = testing_support::randomWeights(seed, n);
    return input;
}

using Controls = LoopControls;

inline SolveResult solveRegression(const RegressionProblem& problem, const Controls& controls,
                                   RecordedLines* lines = nullptr) {
    return solveOnKernelThreads(problem, controls, lines);
}

inline double sideOf(std::size_t k, std::size_t n) { return k < n ? 1.0 : -1.0; }

// ka_k = (1/lmbda) sum_m a_m K(m mod n, k mod n), from the rows.
inline std::vector<double> regressionKa(const RegressionInput& input, const std::vector<double>& a) {
    const std::size_t n = input.y.size();
    std::vector<double> ka(2 * n, 0.0);
    for (std::size_t k = 0; k < 2 * n; ++k) {
        double sum = 0.0;
        for (std::size_t m = 0; m < 2 * n; ++m) sum += a[m] * scalarKernel(input.rows, input.gamma, m % n, k % n);
        ka[k] = sum / input.lmbda;
    }
    return ka;
}

// Boxes, sum zero, the limit, and g + b + s_k c within tol / lmbda of 0
// wherever the variable may still move in that direction; zero-weight
// samples keep both variables at 0.
inline void expectRegressionOptimal(const RegressionInput& input, const SolveResult& result, double tol) {
    const std::size_t n = input.y.size();
    ASSERT_EQ(result.a.size(), 2 * n);
    const std::vector<double> ka = regressionKa(input, result.a);
    const double bound = tol / input.lmbda;
    const double sigma = input.smoothingParam;
    double sum = 0.0;
    double asum = 0.0;
    double weightSum = 0.0;
    for (std::size_t k = 0; k < 2 * n; ++k) {
        const double side = sideOf(k, n);
        const double w = input.w[k % n];
        const double a = result.a[k];
        const double lower = side > 0.0 ? 0.0 : -w;
        const double upper = side > 0.0 ? w : 0.0;
        const double margin = 1e-9 * w;  // the rooms are tracked apart from a
        EXPECT_GE(a, lower - margin) << "variable " << k;
        EXPECT_LE(a, upper + margin) << "variable " << k;
        sum += a;
        asum += std::fabs(a);
        weightSum += w;
        if (w == 0.0) {
            EXPECT_EQ(a, 0.0) << "variable " << k;
            continue;
        }
        const double g = (ka[k] - input.y[k % n]) + side * (input.epsilon + sigma * (2.0 * side * a / w - 1.0));
        const double residual = g + result.b + side * result.c;
        if (a > lower + margin) {
            EXPECT_LE(residual, bound) << "variable " << k << " can fall";
        }
        if (a < upper - margin) {
            EXPECT_GE(residual, -bound) << "variable " << k << " can rise";
        }
    }
    EXPECT_LE(std::fabs(sum), 1e-9 * weightSum);
    EXPECT_LE(asum, input.maxAsum * (1.0 + 1e-12));
    EXPECT_LT(result.violation * input.lmbda, tol);
}

}  // namespace testing_support
}  // namespace tandil
