// TrainingData: x, y and the weights as the solve stage converts and checks them, before anything is printed.
#pragma once

#include <cstdint>
#include <vector>

#include "module/solver_call.hpp"

namespace tandil {

struct TrainingData {
    std::vector<std::vector<double>> x;  // released once the kernel holds its own copy
    std::int64_t rowCount = 0;           // rows of x
    std::vector<double> y;
    std::vector<double> weights;  // as given, or one 1.0 per row of x when w is None
    bool isWeighted = false;
};

// x, then y, then w (None, by identity or equality, gives one 1.0 per row of x).
TrainingData convertTrainingData(const BoundCall& call);

// ValueError naming the parameter and its value for an lmbda that is not
// positive, a negative or NaN weight, or a negative or NaN maxAsum.
void checkParameterValues(const BoundCall& call, const TrainingData& data);

// The problem's weights: the given ones, or one 1.0 per sample when none were given.
std::vector<double> problemWeights(const std::vector<double>& weights, std::size_t sampleCount);

}  // namespace tandil
