// The likeliest candidates of the next selections, by a partial selection over the active gradients.
#include "smo/row_hints.hpp"

#include <algorithm>
#include <cstdint>

namespace tandil {
namespace smo {
namespace {

// The `count` best of `side` by `better`, best first, ties by position.
template <typename Better>
void keepBest(std::vector<RankedCandidate>& side, int count, Better better) {
    const auto order = [&](const RankedCandidate& a, const RankedCandidate& b) {
        return better(a.gradient, b.gradient) || (a.gradient == b.gradient && a.pos < b.pos);
    };
    const std::size_t kept = std::min(side.size(), static_cast<std::size_t>(count));
    std::nth_element(side.begin(), side.begin() + static_cast<std::ptrdiff_t>(kept), side.end(), order);
    side.resize(kept);
    std::sort(side.begin(), side.end(), order);
}

}  // namespace

void rankCandidates(const SolverState& state, int count, std::vector<RankedCandidate>& falling,
                    std::vector<RankedCandidate>& rising, std::vector<std::int64_t>& positions) {
    const ReadOnlyArrays arrays = activeArrays(state);
    const std::int64_t active = static_cast<std::int64_t>(state.activeSet.size());
    falling.clear();
    rising.clear();
    for (std::int64_t pos = 0; pos < active; ++pos) {
        const std::int64_t k = arrays.index[pos];
        const double g = arrays.g[k];
        if (g != g) continue;
        if (arrays.dDn[k] > 0.0) falling.push_back(RankedCandidate{g, pos});
        if (arrays.dUp[k] > 0.0) rising.push_back(RankedCandidate{g, pos});
    }
    keepBest(falling, count, [](double a, double b) { return a > b; });
    keepBest(rising, count, [](double a, double b) { return a < b; });
    positions.clear();
    for (std::size_t r = 0; r < std::max(falling.size(), rising.size()); ++r) {
        if (r < falling.size()) positions.push_back(falling[r].pos);
        if (r < rising.size()) positions.push_back(rising[r].pos);
    }
}

}  // namespace smo
}  // namespace tandil
