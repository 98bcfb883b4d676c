// Timing of the solvers' linear passes per active variable, over a full and a fragmented active set.
#pragma once

#include <cstdint>

namespace tandil {
namespace bench {

struct PassTiming {
    std::int64_t variables = 0;
    std::int64_t active = 0;
    double scanNs = 0.0;      // the candidate scan (gradient refresh and extremes)
    double searchNs = 0.0;    // the pair search over both kinds of partner
    double updateNs = 0.0;    // the pair step with its ka pass
    double fusedNs = 0.0;     // the pair step with the next scan in its ka pass
};

// Classification over `samples` samples, regression over `samples` samples
// (twice as many variables); every third variable dropped when fragmented.
PassTiming timeClassificationPasses(std::int64_t samples, bool fragmented, double minSeconds);
PassTiming timeRegressionPasses(std::int64_t samples, bool fragmented, double minSeconds);

}  // namespace bench
}  // namespace tandil
