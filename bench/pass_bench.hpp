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
    double extremesNs = 0.0;  // the same search from the scan's candidates, which a solve's prunes resemble
    double updateNs = 0.0;    // the pair step with its ka pass
    double fusedNs = 0.0;     // the pair step with the next scan in its ka pass
};

// The active set of a timing: every variable; every third variable dropped,
// the passes gathering the rest from the variable-indexed state; or the same
// set packed by position, as a solve's shrink leaves it.
enum class ActiveLayout { full, gathered, packed };

const char* layoutName(ActiveLayout layout);

// Classification over `samples` samples, regression over `samples` samples
// (twice as many variables).
PassTiming timeClassificationPasses(std::int64_t samples, ActiveLayout layout, double minSeconds);
PassTiming timeRegressionPasses(std::int64_t samples, ActiveLayout layout, double minSeconds);

}  // namespace bench
}  // namespace tandil
