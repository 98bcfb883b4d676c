// The solve stage's inputs from Python: x, y and w converted, and the parameter values checked.
#pragma once

#include "module/solver_call.hpp"

namespace tandil {

// x, then y, then w (None, by identity or equality, gives one 1.0 per row of x).
TrainingData convertTrainingData(const BoundCall& call);

// ValueError naming the parameter and its value for an lmbda that is not
// positive, a negative or NaN weight, or a negative or NaN maxAsum.
void checkParameterValues(const BoundCall& call, const TrainingData& data);

}  // namespace tandil
