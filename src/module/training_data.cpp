// convertTrainingData and checkParameterValues: everything that must pass before anything is printed.
#include "module/training_data.hpp"

#include <algorithm>
#include <string>

#include "module/argument_conversion.hpp"
#include "report/number_format.hpp"
#include "shared/failures.hpp"

namespace tandil {
namespace {

// None is the interpreter's exported singleton, the same object in every
// subinterpreter. An equality test that raises leaves w counting as given.
bool isNone(PyObject* w) {
    if (w == nullptr) return true;
    PyObject* none = api()._Py_NoneStruct;
    if (w == none) return true;
    const int equal = api().PyObject_RichCompareBool(w, none, kCompareEqual);
    if (equal < 0) api().PyErr_Clear();
    return equal == 1;
}

}  // namespace

TrainingData convertTrainingData(const BoundCall& call) {
    TrainingData data;
    data.x = convertFloatRows(call.x.get());
    data.rowCount = static_cast<std::int64_t>(data.x.size());
    data.y = convertFloatSequence(call.y.get());
    data.isWeighted = !isNone(call.w.get());
    if (data.isWeighted) {
        data.weights = convertFloatSequence(call.w.get());
    } else {
        data.weights.assign(data.x.size(), 1.0);
    }
    return data;
}

void checkParameterValues(const BoundCall& call, const TrainingData& data) {
    if (!(call.lmbda > 0.0)) {
        throw ValueError("lmbda must be a positive number, got " + formatParameterFloat(call.lmbda));
    }
    // Only the first len(y) weights are ever read; surplus ones are ignored.
    const std::size_t usedWeights = std::min(data.weights.size(), data.y.size());
    for (std::size_t k = 0; k < usedWeights; ++k) {
        if (!(data.weights[k] >= 0.0)) {
            throw ValueError("w must hold non-negative numbers, got " + formatParameterFloat(data.weights[k]) +
                             " at index " + std::to_string(k));
        }
    }
    if (!(call.maxAsum >= 0.0)) {
        throw ValueError("maxAsum must be a non-negative number, got " + formatParameterFloat(call.maxAsum));
    }
}

std::vector<double> problemWeights(const std::vector<double>& weights, std::size_t sampleCount) {
    if (!weights.empty()) return weights;
    return std::vector<double>(sampleCount, 1.0);
}

}  // namespace tandil
