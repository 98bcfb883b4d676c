// How the shared SMO passes read a regression problem: 2n signed variables over the n samples.
#pragma once

#include <algorithm>
#include <cstdint>

#include "regression/regression_problem.hpp"
#include "shared/lanes.hpp"
#include "smo/problem_view.hpp"
#include "smo/solver_state.hpp"

namespace tandil {

// Variable k belongs to sample k mod n and lies on side +1 (k < n, box
// [0, w]) or -1 (k >= n, box [-w, 0]). The side comes from the index alone,
// so no pass reads a label to filter by side. Over a packed state the
// "variables" are active positions (packed): n is then where the -1
// side's positions begin, and each position is its own entry of y and w.
struct RegressionView : ProblemFields {
    using Choice = NaNIgnoringChoice;

    double epsilon;
    const std::int64_t* slotOf;  // the kernel's active layout: position to row slot
    bool fullRange;              // every variable active, slot = sample
    std::int64_t sampleShift;    // taken off a variable at or past n to give its sample: n, or 0 when packed

    // A row holds one value per distinct sample of the active layout. The
    // first side's positions come first and are distinct, so their slots are
    // their positions, also where a shrunk set leaves gaps between their
    // variables; at the full range the second side's slot is the sample. Any
    // other block gathers through the layout's map.
    template <bool Direct>
    __attribute__((always_inline)) bool rowReadsStraight(VariableBlock block) const {
        if (Direct) return block.first < n || fullRange;
        return block.index[kLaneCount - 1] < n;
    }

    // Where rowLanes reads a block, or its first lane when it gathers.
    template <bool Direct>
    __attribute__((always_inline)) const double* rowBlock(const double* row, std::int64_t first, VariableBlock block) const {
        if (!rowReadsStraight<Direct>(block)) return row + slotOf[first];
        return Direct && block.first >= n ? row + (first - n) : row + first;
    }

    template <bool Direct>
    __attribute__((always_inline)) Lanes rowLanes(const double* row, std::int64_t first, VariableBlock block) const {
        if (rowReadsStraight<Direct>(block)) return loadLanes(rowBlock<Direct>(row, first, block));
        return gatherLanes(row, slotOf + first);
    }
    double rowValue(const double* row, std::int64_t pos) const { return row[slotOf[pos]]; }

    std::int64_t sample(std::int64_t k) const { return k < n ? k : k - sampleShift; }
    double side(std::int64_t k) const { return k < n ? 1.0 : -1.0; }
    double weight(std::int64_t k) const { return w[sample(k)]; }

    // Variable k < n lives in [0, w], variable k >= n in [-w, 0].
    void initialiseBoxes(SolverState& state) const;

    // Over all 2n variables, with i = k mod n and side s_k:
    // r_k = s_k (ka_k + b - s_k c - y_i) - epsilon, Z = sum w_i loss(r_k),
    // L = sum [-a_k y_i + sigma w_i m_k (m_k - 1) + epsilon s_k a_k], m_k = s_k a_k / w_i;
    // P = 0.5 Q + Z + maxAsum c, D = 0.5 Q + L, Q = sum ka_k a_k, gap = D + P.
    Objectives objectives(SolverState& state) const;

    // The view of a packed state: variable k is position k, its sample
    // values are the packed ones, and the +1 side is the positions before
    // lowerVariables, whose row slots are their positions. A packed set is
    // never the full range.
    RegressionView packed(const PackedActive& copies) const {
        RegressionView positions{overPacked(copies), epsilon, slotOf, false, 0};
        positions.n = copies.lowerVariables;
        return positions;
    }

    // Four consecutive variables on one side of the tube belong to four
    // consecutive samples, read straight from memory; any other block goes
    // variable by variable. When the whole active set is one run (the full
    // range, typically), only a block across the two sides is scattered, and
    // the run's first variable tells which one that is, so the set itself is
    // not read.
    template <typename Body>
    __attribute__((always_inline)) std::int64_t forEachBlock(const std::int64_t* active, std::int64_t positions,
                                                             Body body) const {
        std::int64_t pos = 0;
        if (positions > 0 && active[positions - 1] - active[0] == positions - 1) {
            // Three loops, so that within each the side and the sample
            // offset are the same for every block.
            const std::int64_t first = active[0];
            const std::int64_t whole = positions - positions % kLaneCount;
            const std::int64_t upperBlocks = std::max(std::int64_t{0}, n - first) / kLaneCount;
            const std::int64_t upperEnd = std::min(whole, upperBlocks * kLaneCount);
            for (; pos < upperEnd; pos += kLaneCount) {
                body(ConsecutiveBlock{}, pos, VariableBlock{active + pos, first + pos});
            }
            for (; pos < whole && first + pos < n; pos += kLaneCount) {
                body(ScatteredBlock{}, pos, VariableBlock{active + pos, first + pos});
            }
            for (; pos < whole; pos += kLaneCount) {
                body(ConsecutiveBlock{}, pos, VariableBlock{active + pos, first + pos});
            }
            return pos;
        }
        for (; pos + kLaneCount <= positions; pos += kLaneCount) {
            const VariableBlock block{active + pos, active[pos]};
            if (consecutive(block.index) && oneSide(block.index)) {
                body(ConsecutiveBlock{}, pos, block);
            } else {
                body(ScatteredBlock{}, pos, block);
            }
        }
        return pos;
    }

    __attribute__((always_inline)) bool oneSide(const std::int64_t* k) const {
        return k[0] >= n || k[kLaneCount - 1] < n;
    }

    template <bool Direct>
    __attribute__((always_inline)) Lanes sampleValues(const double* values, VariableBlock block) const {
        if (Direct) return loadLanes(values + sample(block.first));
        const std::int64_t* k = block.index;
        const std::int64_t samples[kLaneCount] = {sample(k[0]), sample(k[1]), sample(k[2]), sample(k[3])};
        return gatherLanes(values, samples);
    }

    template <bool Direct>
    __attribute__((always_inline)) Lanes sides(VariableBlock block) const {
        if (Direct) return broadcast(side(block.first));
        const std::int64_t* k = block.index;
        return Lanes{side(k[0]), side(k[1]), side(k[2]), side(k[3])};
    }

    template <bool Direct>
    __attribute__((always_inline)) Lanes weights(VariableBlock block) const {
        return sampleValues<Direct>(w, block);
    }

    // g_k = (ka_k - y_i) + s_k (epsilon + sigma (2 s_k a_k / w_i - 1)).
    double gradient(std::int64_t k, double ka, double a) const {
        const std::int64_t i = sample(k);
        const double s = side(k);
        return (ka - y[i]) + s * (epsilon + smoothingParam * (2.0 * s * a / w[i] - 1.0));
    }

    // What the scan reads of four variables' samples, with their sides.
    struct SampleLanes {
        Lanes y;
        Lanes w;
        Lanes side;
    };

    template <bool Direct>
    __attribute__((always_inline)) SampleLanes samples(VariableBlock block) const {
        return SampleLanes{sampleValues<Direct>(y, block), weights<Direct>(block), sides<Direct>(block)};
    }

    __attribute__((always_inline)) Lanes sides(const SampleLanes& samples) const { return samples.side; }

    // With sigma = 0 the inner product is a zero whenever 2 s a / w is
    // finite, so the sum is (ka - y) + s epsilon to the bit (ka - y is never
    // -0, since ka never is): the scan takes the short form without smoothing
    // while the state knows every quotient finite, else the full formula.
    // The short form reads neither a nor w.
    template <bool Short>
    __attribute__((always_inline)) Lanes gradient(const SampleLanes& samples, Lanes ka, Lanes a) const {
        const Lanes one = broadcast(1.0);
        const Lanes s = samples.side;
        if (Short) return (ka - samples.y) + s * epsilon;
        return (ka - samples.y) + s * (epsilon + smoothingParam * (2.0 * s * a / samples.w - one));
    }

    // The fixed candidate's terms of the search's curvature
    // eta = (K(c, c) - 2 K(c, k)) + (2 lmbda sigma / w_c + 1) + 2 lmbda sigma / w_k.
    double candidateDiagonal(double kcc) const { return kcc; }
    double candidateTerm(std::int64_t c, double twoLambdaSigma) const { return twoLambdaSigma / weight(c) + 1.0; }

    // Without smoothing the last term is a zero added to a sum that is never
    // -0 (it contains the + 1), which changes no bit: its division is skipped.
    template <bool Smoothing, typename Value>
    __attribute__((always_inline)) Value partnerCurvature(double diagonal, Value kck, double candidate,
                                                          double twoLambdaSigma, Value wk) const {
        if (Smoothing) return (diagonal - 2.0 * kck) + candidate + twoLambdaSigma / wk;
        return (diagonal - 2.0 * kck) + candidate;
    }

    // The step's eta = (2 lmbda sigma / w_q + 2 lmbda sigma / w_p) + (K_pp + K_qq) - 2 K_pq.
    double stepCurvature(std::int64_t p, std::int64_t q, double kpp, double kqq, double kpq) const {
        const double twoLambdaSigma = 2.0 * lmbda * smoothingParam;
        return (twoLambdaSigma / weight(q) + twoLambdaSigma / weight(p)) + (kpp + kqq) - 2.0 * kpq;
    }

    // The room of a falling p and a rising q: the smaller of dUp_q and dDn_p.
    template <typename Value>
    __attribute__((always_inline)) Value room(Value dDnP, Value dUpQ) const {
        return Choice::smaller(dUpQ, dDnP);
    }

    // 0.5 eta (t / lmbda): the curvature's part of the step's change of value.
    double curvatureTerm(double eta, double t) const { return 0.5 * eta * (t / lmbda); }
};

inline RegressionView variableView(const RegressionProblem& problem, WorkerPool* pool) {
    const SampleView& layout = problem.k->kernel->active;
    const auto n = static_cast<std::int64_t>(problem.y.size());
    return RegressionView{problemFields(problem, pool, 2 * n), problem.epsilon, layout.slotOf.data(),
                          static_cast<std::int64_t>(layout.slotOf.size()) == 2 * n, n};
}

}  // namespace tandil
