// SolverState: the working record both solve loops keep, and the position-ordered copies the passes read it through.
#pragma once

#include <cmath>
#include <cstdint>
#include <numeric>
#include <type_traits>
#include <vector>

namespace tandil {

// Once shrinking leaves gaps in the active set, blocks of four positions are
// mostly not four consecutive variables, and a pass would gather and scatter
// each of them. While `on`, the passes read and write these copies instead,
// indexed by active position, where every block is consecutive. a, dUp and
// dDn are copied from the variable-indexed state and follow each move; g and
// ka live here only and go back to the state before anything else reads them.
struct PackedActive {
    bool on = false;
    std::vector<std::int64_t> positions;  // 0, 1, ..., the passes' index while packed
    std::vector<double> a;
    std::vector<double> g;
    std::vector<double> ka;
    std::vector<double> dUp;
    std::vector<double> dDn;
    std::vector<double> y;  // the label or target of each position's sample
    std::vector<double> w;  // the weight of each position's sample
    std::int64_t lowerVariables = 0;  // positions whose variable is below n: regression's +1 side
};

// Vectors are indexed by variable: n samples for classification, 2n dual
// variables for regression. ka and g are current only for active variables,
// and while the active set is packed, only in its copies.
struct SolverState {
    std::vector<double> a;      // coefficients
    std::vector<double> g;      // gradient of the dual objective
    std::vector<double> ka;     // (1/lmbda) * sum_l a_l K(l, k)
    std::vector<double> dUp;    // room to the upper bound
    std::vector<double> dDn;    // room to the lower bound
    double b = 0.0;             // multiplier of sum a = 0
    double c = 0.0;             // multiplier of the maxAsum limit
    double violation = 0.0;     // violation of the last selection, unscaled
    double gap = 0.0;           // duality gap of the last progress row with objectives
    double value = 0.0;         // running estimate of the dual value
    double asum = 0.0;          // sum of |a_k|
    // Every 2 u a / w of the gradient (u a label or a side) is known to be
    // finite: set with the start boxes, kept by each move of a coefficient.
    // Unset, the scans take the full gradient formula.
    bool quotientsFinite = false;
    // The active variables, ascending: the one list of them. The kernel's
    // layout is derived from it (smo::layOutActiveSet) and the packed copies
    // follow it.
    std::vector<std::int64_t> activeSet;
    PackedActive packed;
};

// Whether 2 * u * a / w cannot overflow, u being a label or a side: with
// |u| and |a| at most 2^kQuotientExponent and w at least 2^-kQuotientExponent
// (and finite) the quotient stays below 2^(3 kQuotientExponent + 1), far from
// the largest double. A NaN fails every comparison and so never passes.
constexpr int kQuotientExponent = 250;

inline bool magnitudeSurelySmall(double v) { return std::fabs(v) <= std::ldexp(1.0, kQuotientExponent); }

inline bool weightSurelyModerate(double w) {
    return w >= std::ldexp(1.0, -kQuotientExponent) && w <= std::ldexp(1.0, kQuotientExponent);
}

namespace smo {

// Position pos of the active set is entry index[pos] of each array: its
// variable, or pos itself while the state is packed. Value is const double
// for a pass that only reads.
template <typename Value>
struct ActiveArraysOf {
    const std::int64_t* index;
    const Value* a;
    Value* ka;
    Value* g;
    const Value* dUp;
    const Value* dDn;
};

using ActiveArrays = ActiveArraysOf<double>;
using ReadOnlyArrays = ActiveArraysOf<const double>;

template <typename State, typename Value = std::conditional_t<std::is_const_v<State>, const double, double>>
ActiveArraysOf<Value> variableArrays(State& state) {
    return {state.activeSet.data(), state.a.data(), state.ka.data(), state.g.data(), state.dUp.data(), state.dDn.data()};
}

template <typename State, typename Value = std::conditional_t<std::is_const_v<State>, const double, double>>
ActiveArraysOf<Value> packedArrays(State& state) {
    auto& packed = state.packed;
    return {packed.positions.data(), packed.a.data(), packed.ka.data(), packed.g.data(), packed.dUp.data(), packed.dDn.data()};
}

template <typename State>
auto activeArrays(State& state) {
    return state.packed.on ? packedArrays(state) : variableArrays(state);
}

// Runs pass(view, arrays) on the state as it is kept: over the variables
// with the problem's view, or over the packed copies with the view of them.
template <typename View, typename State, typename Pass>
__attribute__((always_inline)) inline auto onActiveState(const View& view, State& state, Pass pass) {
    if (state.packed.on) return pass(view.packed(state.packed), packedArrays(state));
    return pass(view, variableArrays(state));
}

// Packs the state when the active set is not one run: a pass over one run
// reads the variable-indexed vectors straight already. The view gives each
// variable's sample.
template <typename View>
void packActive(const View& view, SolverState& state) {
    const std::vector<std::int64_t>& active = state.activeSet;
    const std::int64_t positions = static_cast<std::int64_t>(active.size());
    PackedActive& packed = state.packed;
    packed.on = positions > 0 && active[positions - 1] - active[0] != positions - 1;
    if (!packed.on) return;
    packed.positions.resize(positions);
    std::iota(packed.positions.begin(), packed.positions.end(), std::int64_t{0});
    for (std::vector<double>* copy : {&packed.a, &packed.g, &packed.ka, &packed.dUp, &packed.dDn, &packed.y, &packed.w}) {
        copy->resize(positions);
    }
    packed.lowerVariables = 0;
    for (std::int64_t pos = 0; pos < positions; ++pos) {
        const std::int64_t k = active[pos];
        packed.a[pos] = state.a[k];
        packed.g[pos] = state.g[k];
        packed.ka[pos] = state.ka[k];
        packed.dUp[pos] = state.dUp[k];
        packed.dDn[pos] = state.dDn[k];
        packed.y[pos] = view.y[view.sample(k)];
        packed.w[pos] = view.w[view.sample(k)];
        if (k < view.n) ++packed.lowerVariables;
    }
}

// Brings g and ka of the active variables back from the packed copies,
// which stay in use.
inline void syncPacked(SolverState& state) {
    if (!state.packed.on) return;
    const std::int64_t positions = static_cast<std::int64_t>(state.activeSet.size());
    for (std::int64_t pos = 0; pos < positions; ++pos) {
        const std::int64_t k = state.activeSet[pos];
        state.g[k] = state.packed.g[pos];
        state.ka[k] = state.packed.ka[pos];
    }
}

// Ends the packing, before the active set changes.
inline void unpackActive(SolverState& state) {
    syncPacked(state);
    state.packed.on = false;
}

// The copies of a move's variables p and q, at positions pPos and qPos,
// after moveAmount.
inline void followMove(SolverState& state, std::int64_t pPos, std::int64_t qPos) {
    if (!state.packed.on) return;
    for (const std::int64_t pos : {pPos, qPos}) {
        const std::int64_t k = state.activeSet[pos];
        state.packed.a[pos] = state.a[k];
        state.packed.dUp[pos] = state.dUp[k];
        state.packed.dDn[pos] = state.dDn[k];
    }
}

}  // namespace smo
}  // namespace tandil
