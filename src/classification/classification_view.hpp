// How the shared SMO passes read a classification problem: one variable per sample, boxed by class.
#pragma once

#include <cstdint>

#include "classification/classification_problem.hpp"
#include "shared/lanes.hpp"
#include "smo/problem_view.hpp"
#include "smo/solver_state.hpp"

namespace tandil {

// Variable k is sample k; its side is its class, read from the label.
struct ClassificationView : ProblemFields {
    using Choice = ComparisonChoice;

    double shift;

    std::int64_t sample(std::int64_t k) const { return k; }
    double side(std::int64_t k) const { return classSign(y[k]); }
    double weight(std::int64_t k) const { return w[k]; }

    // Positive samples live in [0, w], negative ones in [-w, 0].
    void initialiseBoxes(SolverState& state) const;

    // D = 1/2 sum a ka + sum [s w tau (tau - 1) - shift y a], tau = y a / w;
    // P = 1/2 sum a ka + sum w hinge(shift - y (ka + b + sigma c)) + maxAsum c.
    Objectives objectives(SolverState& state) const;

    // The view of a packed state: variable k is position k, and its sample
    // values are the packed ones.
    ClassificationView packed(const PackedActive& copies) const { return ClassificationView{overPacked(copies), shift}; }

    template <typename Body>
    __attribute__((always_inline)) std::int64_t forEachBlock(const std::int64_t* active, std::int64_t positions,
                                                             Body body) const {
        return tandil::forEachBlock(active, positions, body);
    }

    // A row holds one value per position, since no sample repeats: every
    // block reads it straight.
    template <bool Direct>
    __attribute__((always_inline)) bool rowReadsStraight(VariableBlock) const {
        return true;
    }
    template <bool Direct>
    __attribute__((always_inline)) Lanes rowLanes(const double* row, std::int64_t first, VariableBlock) const {
        return loadLanes(row + first);
    }
    double rowValue(const double* row, std::int64_t pos) const { return row[pos]; }
    template <bool Direct>
    __attribute__((always_inline)) const double* rowBlock(const double* row, std::int64_t first, VariableBlock) const {
        return row + first;
    }

    template <bool Direct>
    __attribute__((always_inline)) Lanes sides(VariableBlock block) const {
        const Lanes one = broadcast(1.0);
        return loadBlock<Direct>(y, block) > 0.0 ? one : -one;
    }

    template <bool Direct>
    __attribute__((always_inline)) Lanes weights(VariableBlock block) const {
        return loadBlock<Direct>(w, block);
    }

    // g_k = ka_k - y_k shift + y_k s (2 y_k a_k / w_k - 1).
    double gradient(std::int64_t k, double ka, double a) const {
        return ka - y[k] * shift + y[k] * smoothingParam * (2.0 * y[k] * a / w[k] - 1.0);
    }

    // What the scan reads of four samples, loaded once for the gradient and the side.
    struct SampleLanes {
        Lanes y;
        Lanes w;
    };

    template <bool Direct>
    __attribute__((always_inline)) SampleLanes samples(VariableBlock block) const {
        return SampleLanes{loadBlock<Direct>(y, block), weights<Direct>(block)};
    }

    __attribute__((always_inline)) Lanes sides(const SampleLanes& samples) const {
        const Lanes one = broadcast(1.0);
        return samples.y > 0.0 ? one : -one;
    }

    // With s = 0 the smoothing term is a zero whenever 2 y a / w is finite,
    // and adding a zero to ka - y shift (never -0, since ka never is)
    // changes no bit: the scan takes the short form without smoothing while
    // the state knows every quotient finite, else the full formula and its
    // NaN. The short form reads neither a nor w.
    template <bool Short>
    __attribute__((always_inline)) Lanes gradient(const SampleLanes& samples, Lanes ka, Lanes a) const {
        const Lanes one = broadcast(1.0);
        const Lanes plain = ka - samples.y * shift;
        if (Short) return plain;
        return plain + samples.y * smoothingParam * (2.0 * samples.y * a / samples.w - one);
    }

    // The fixed candidate's terms of the search's curvature
    // Q = K(c, c) + 1 - 2 K(c, k) + 2 lmbda s / w_c + 2 lmbda s / w_k, in that order.
    double candidateDiagonal(double kcc) const { return kcc + 1.0; }
    double candidateTerm(std::int64_t c, double twoLambdaS) const { return twoLambdaS / w[c]; }

    // Without smoothing both smoothing terms are zeros, and adding a zero to
    // K(c, c) + 1 - 2 K(c, k), which is never -0, changes no bit: the
    // divisions are skipped.
    template <bool Smoothing, typename Value>
    __attribute__((always_inline)) Value partnerCurvature(double diagonal, Value kck, double candidate,
                                                          double twoLambdaS, Value wk) const {
        if (Smoothing) return diagonal - 2.0 * kck + candidate + twoLambdaS / wk;
        return diagonal - 2.0 * kck;
    }

    // The step's Q = K(p, p) + K(q, q) - 2 K(p, q) + 2 lmbda s / w_p + 2 lmbda s / w_q.
    double stepCurvature(std::int64_t p, std::int64_t q, double kpp, double kqq, double kpq) const {
        return kpp + kqq - 2.0 * kpq + 2.0 * lmbda * smoothingParam / w[p] + 2.0 * lmbda * smoothingParam / w[q];
    }

    // The room of a falling p and a rising q: min(dDn_p, dUp_q).
    template <typename Value>
    __attribute__((always_inline)) Value room(Value dDnP, Value dUpQ) const {
        return Choice::smaller(dDnP, dUpQ);
    }

    // 0.5 Q t / lmbda: the curvature's part of the step's change of value.
    double curvatureTerm(double eta, double t) const { return 0.5 * eta * t / lmbda; }
};

inline ClassificationView variableView(const ClassificationProblem& problem, WorkerPool* pool) {
    return ClassificationView{problemFields(problem, pool, static_cast<std::int64_t>(problem.y.size())), problem.shift};
}

}  // namespace tandil
