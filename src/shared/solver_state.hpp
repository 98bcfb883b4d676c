// SolverState: the working record that both solve loops keep between steps.
#pragma once

#include <cstdint>
#include <vector>

#include "shared/packed_active.hpp"

namespace tandil {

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
    std::vector<std::int64_t> activeSet;  // active variables, ascending
    PackedActive packed;                  // the passes' copies of the active state, when not one run
};

}  // namespace tandil
