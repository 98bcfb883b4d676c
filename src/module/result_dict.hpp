// resultToDict: a SolveResult as the dictionary Python receives, keys in the record's order.
#pragma once

#include "host/owned_ref.hpp"
#include "shared/solve_result.hpp"

namespace tandil {

// Keys a, b, c, steps, time, violation, gap, value. ValueError
// "Could not serialize object key: <key>" when a value can't be stored.
OwnedRef resultToDict(const SolveResult& result);

}  // namespace tandil
