// Two-blob classification data and plain normal rows from a fixed-seed generator.
#include "bench_data.hpp"

#include <cmath>
#include <random>

namespace tandil {
namespace bench {
namespace {

// Distance between the blob means in units of the per-feature standard
// deviation: about 10% of the samples lie on the wrong side of the midplane,
// so the solve has many bounded support vectors, as real data does.
constexpr double kMeanDistance = 2.56;

}  // namespace

std::vector<std::vector<double>> normalRows(std::int64_t n, std::int64_t d, std::uint64_t seed) {
    std::mt19937_64 engine(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<std::vector<double>> rows(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(d)));
    for (auto& row : rows) {
        for (double& v : row) v = normal(engine);
    }
    return rows;
}

LabelledRows twoBlobs(std::int64_t n, std::int64_t d, std::uint64_t seed) {
    LabelledRows data;
    data.x = normalRows(n, d, seed);
    data.y.resize(static_cast<std::size_t>(n));
    const double offset = 0.5 * kMeanDistance / std::sqrt(static_cast<double>(d));
    for (std::int64_t i = 0; i < n; ++i) {
        const double label = i % 2 == 0 ? 1.0 : -1.0;
        data.y[i] = label;
        for (double& v : data.x[i]) v += label * offset;
    }
    return data;
}

}  // namespace bench
}  // namespace tandil
