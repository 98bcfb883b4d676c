// TrainingData: x, y and the weights as the solve stage converts and checks them, before anything is printed.
#pragma once

#include <cstdint>
#include <vector>

#include "host/array_buffer.hpp"
#include "kernel/dense_rows.hpp"
#include "module/solver_call.hpp"

namespace tandil {

// The rows come either converted from lists (x) or read in place from an
// array (dense, over the held buffer and the selection of its rows).
struct TrainingData {
    std::vector<std::vector<double>> x;  // released once the kernel holds its own copy
    ArrayBuffer array;                   // held until the call ends, with the interpreter
    std::vector<std::int64_t> rowSelection;  // the array's rows the samples are, when selected
    DenseRows dense;
    std::int64_t rowCount = 0;           // training rows
    std::vector<double> y;
    std::vector<double> weights;  // as given, or one 1.0 per row of x when w is None
    bool isWeighted = false;
};

// Whether the rows are read in place (dense's, over the held array; x is empty).
inline bool readsInPlace(const TrainingData& data) { return data.array.held(); }

// x, then y, then w (None, by identity or equality, gives one 1.0 per row of x).
TrainingData convertTrainingData(const BoundCall& call);

// The companion's data: x as an array (the rows `rows` selects, or all) or
// as lists; y and w as arrays or lists, one value per training row; a thread
// count of at least 1. ValueError for anything else, IndexDefect for a
// selected row that x does not have.
TrainingData convertArrayTrainingData(const BoundCall& call);

// The length of the first row (the array's width), 0 without rows.
std::int64_t firstRowLength(const TrainingData& data);

// The values of all training rows.
double heldValues(const TrainingData& data);

// True for a missing argument or None (by identity, or by equality when the
// test does not raise).
bool isNoneArgument(PyObject* object);

// ValueError naming the parameter and its value for an lmbda that is not
// positive, a negative or NaN weight, or a negative or NaN maxAsum.
void checkParameterValues(const BoundCall& call, const TrainingData& data);

// The problem's weights: the given ones, or one 1.0 per sample when none were given.
std::vector<double> problemWeights(const std::vector<double>& weights, std::size_t sampleCount);

}  // namespace tandil
