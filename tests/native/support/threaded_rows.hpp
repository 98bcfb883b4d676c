// Cases of rows computed on several threads: plain, ragged and non-finite data, one or two positions per sample.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <vector>

#include "rows/kernel_row.hpp"
#include "support/test_support.hpp"

namespace tandil {
namespace testing_support {

enum class Data { Plain, Ragged, NonFinite };

struct RowCase {
    Data data;
    bool regressionLayout;  // every sample listed twice
    int threads;
};

inline std::ostream& operator<<(std::ostream& out, const RowCase& c) {
    const char* names[] = {"plain", "ragged", "non-finite"};
    return out << names[static_cast<int>(c.data)] << (c.regressionLayout ? ", doubled" : "") << ", " << c.threads
               << " threads";
}

constexpr std::size_t kThreadedSamples = 300;
constexpr double kThreadedGamma = 0.3;

inline const std::vector<RowCase>& threadedRowCases() {
    static const std::vector<RowCase> cases = {{Data::Plain, false, 2},  {Data::Plain, true, 3},
                                               {Data::Ragged, false, 7}, {Data::Ragged, true, 2},
                                               {Data::NonFinite, false, 3}, {Data::NonFinite, true, 7},
                                               {Data::Plain, false, 40}};
    return cases;
}

inline Rows rowsFor(Data data) {
    Rows rows = randomRows(17, kThreadedSamples, 5, data == Data::Ragged);
    if (data == Data::NonFinite) {
        rows[40][1] = std::numeric_limits<double>::infinity();
        rows[250][0] = std::numeric_limits<double>::quiet_NaN();
    }
    return rows;
}

// Every sample once, or twice as regression's layout lists them.
inline std::vector<std::int64_t> layoutFor(const RowCase& c) {
    std::vector<std::int64_t> layout = indexRange(kThreadedSamples);
    if (c.regressionLayout) layout.insert(layout.end(), layout.begin(), layout.end());
    return layout;
}

inline void expectRowsAgree(const Rows& rows, std::int64_t i, const std::vector<std::int64_t>& layout,
                            const KernelRow& row) {
    const std::vector<std::size_t> slot = slotNumbers(layout);
    ASSERT_EQ(row.data.size(), distinctCount(layout));
    for (std::size_t pos = 0; pos < layout.size(); ++pos) {
        ASSERT_EQ(bitsOf(row.data[slot[pos]]), bitsOf(scalarKernel(rows, kThreadedGamma, i, layout[pos])))
            << "row " << i << " pos " << pos;
    }
}

}  // namespace testing_support
}  // namespace tandil
