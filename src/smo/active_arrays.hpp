// Where the linear passes find the active positions' state: the variable-indexed vectors or their packed copies.
#pragma once

#include <cstdint>
#include <numeric>
#include <type_traits>

#include "shared/solver_state.hpp"

namespace tandil {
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
    if (state.packed.on) return pass(packedView(view, state.packed), packedArrays(state));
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
