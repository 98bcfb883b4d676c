// convertTrainingData and checkParameterValues: everything that must pass before anything is printed.
#include "module/training_data.hpp"

#include <algorithm>
#include <string>

#include "module/argument_conversion.hpp"
#include "module/array_arguments.hpp"
#include "report/number_format.hpp"
#include "shared/failures.hpp"

namespace tandil {

// None is the interpreter's exported singleton, the same object in every
// subinterpreter. An equality test that raises leaves w counting as given.
bool isNoneArgument(PyObject* object) {
    if (object == nullptr) return true;
    PyObject* none = api()._Py_NoneStruct;
    if (object == none) return true;
    // The comparison can run Python code of the argument's own, which is why identity is tested
    // first. An array of several elements compared with None typically raises here, since its
    // truth value is ambiguous.
    const int equal = api().PyObject_RichCompareBool(object, none, kCompareEqual);
    // A pending exception left here would surface in a later, unrelated interpreter call. The -1
    // then falls through to false.
    if (equal < 0) api().PyErr_Clear();
    return equal == 1;
}

// The conversions run in the order x, y, w, so with several bad arguments the first of them is the
// one reported. Lengths are not compared here.
TrainingData convertTrainingData(const BoundCall& call) {
    TrainingData data;
    data.x = convertFloatRows(call.x.get());
    data.rowCount = static_cast<std::int64_t>(data.x.size());
    data.y = convertFloatSequence(call.y.get());
    data.isWeighted = !isNoneArgument(call.w.get());
    if (data.isWeighted) {
        data.weights = convertFloatSequence(call.w.get());
    } else {
        data.weights.assign(data.x.size(), 1.0);
    }
    return data;
}

namespace {

constexpr int kMatrixDimensions = 2;

// The rows of x: an array read in place, a selection of its rows, or lists
// (of which a selection keeps only the rows it names, in its order).
void convertArrayRows(const BoundCall& call, TrainingData& data) {
    // Kept apart from rowSelection being empty: a selection that names no rows gives zero training
    // rows, not all of them.
    const bool selected = !isNoneArgument(call.rows.get());
    if (selected) data.rowSelection = indexArgument(call.rows.get(), "rows");
    std::int64_t available = 0;
    if (isSequenceArgument(call.x.get())) {
        data.x = convertFloatRows(call.x.get());
        available = static_cast<std::int64_t>(data.x.size());
    } else {
        data.array = requiredArray(call.x.get(), "x", ElementType::Float64, kMatrixDimensions, false);
        available = data.array.extent(0);
        data.dense = DenseRows{static_cast<const double*>(data.array.values()), available, data.array.extent(1), nullptr};
    }
    // Must come before any use of the selection, because the pick below indexes x unchecked.
    // Without a selection the loop has nothing to do.
    for (std::int64_t row : data.rowSelection) checkIndex(row, available);
    data.rowCount = selected ? static_cast<std::int64_t>(data.rowSelection.size()) : available;
    if (!selected) return;
    if (readsInPlace(data)) {
        data.dense.rowCount = data.rowCount;
        // Points into rowSelection's own storage, so that vector must not grow or change
        // afterwards. Moving the TrainingData keeps the pointer good; a copy's pointer would still
        // refer to the original's vector.
        data.dense.rowIndex = data.rowSelection.data();
        return;
    }
    std::vector<std::vector<double>> picked;
    picked.reserve(data.rowSelection.size());
    // Rows are copied, not moved, because a selection may repeat one: {2, 0, 2} gives three
    // samples, and a move would leave the last one empty.
    for (std::int64_t row : data.rowSelection) picked.push_back(data.x[row]);
    data.x = std::move(picked);
}

void checkOnePerRow(const char* name, const std::vector<double>& values, std::int64_t rows) {
    if (static_cast<std::int64_t>(values.size()) == rows) return;
    throw ValueError(std::string(name) + " must hold one value per training row: " + std::to_string(values.size()) +
                     " values for " + std::to_string(rows) + " rows");
}

}  // namespace

TrainingData convertArrayTrainingData(const BoundCall& call) {
    TrainingData data;
    // Goes first because it sets rowCount, against which y and w are then measured.
    convertArrayRows(call, data);
    data.y = vectorArgument(call.y.get(), "y");
    checkOnePerRow("y", data.y, data.rowCount);
    data.isWeighted = !isNoneArgument(call.w.get());
    if (data.isWeighted) {
        data.weights = vectorArgument(call.w.get(), "w");
        checkOnePerRow("w", data.weights, data.rowCount);
    } else {
        // Sized by rowCount, as x is empty when the rows are read in place.
        data.weights.assign(static_cast<std::size_t>(data.rowCount), 1.0);
    }
    checkThreadCount(call.threads);
    return data;
}

std::int64_t firstRowLength(const TrainingData& data) {
    if (readsInPlace(data)) return data.dense.width;
    return data.x.empty() ? 0 : static_cast<std::int64_t>(data.x.front().size());
}

double heldValues(const TrainingData& data) {
    // Widened before multiplying, so a large product cannot overflow an integer. For rows read in
    // place this term is the whole result and the loop adds nothing; lists may differ in length,
    // so their rows are summed one by one.
    double values = static_cast<double>(data.dense.rowCount) * static_cast<double>(data.dense.width);
    for (const std::vector<double>& row : data.x) values += static_cast<double>(row.size());
    return values;
}

void checkParameterValues(const BoundCall& call, const TrainingData& data) {
    // Written as a negated comparison so that NaN, for which every comparison is false, is refused
    // too. The weights and maxAsum are tested the same way, but there zero passes.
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
    // Given weights are returned whole, whatever sampleCount is; an empty vector counts as none
    // given.
    if (!weights.empty()) return weights;
    return std::vector<double>(sampleCount, 1.0);
}

}  // namespace tandil
