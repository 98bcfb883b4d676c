// The likeliest candidates of the next selections, by a partial selection over the active gradients.
#include "smo/row_hints.hpp"

#include <algorithm>
#include <cstdint>

namespace tandil {
namespace smo {
namespace {

// The `count` best candidates of one side, ties by position: a heap whose top
// is the worst kept, so that most gradients cost one comparison with it.
template <typename Better>
class BestCandidates {
public:
    BestCandidates(std::vector<RankedCandidate>& kept, int count, Better better)
        : kept_(kept), count_(static_cast<std::size_t>(std::max(count, 0))), better_(better) {
        kept_.clear();
    }

    // Offered in increasing position, so that an equal gradient ranks below
    // every kept one.
    void offer(double gradient, std::int64_t pos) {
        if (kept_.size() < count_) {
            kept_.push_back(RankedCandidate{gradient, pos});
            std::push_heap(kept_.begin(), kept_.end(), order());
        } else if (count_ > 0 && better_(gradient, kept_.front().gradient)) {
            std::pop_heap(kept_.begin(), kept_.end(), order());
            kept_.back() = RankedCandidate{gradient, pos};
            std::push_heap(kept_.begin(), kept_.end(), order());
        }
    }

    // Best first.
    void finish() { std::sort_heap(kept_.begin(), kept_.end(), order()); }

private:
    auto order() const {
        return [better = better_](const RankedCandidate& a, const RankedCandidate& b) {
            return better(a.gradient, b.gradient) || (a.gradient == b.gradient && a.pos < b.pos);
        };
    }

    std::vector<RankedCandidate>& kept_;
    std::size_t count_;
    Better better_;
};

template <typename Better>
BestCandidates<Better> bestCandidates(std::vector<RankedCandidate>& kept, int count, Better better) {
    return BestCandidates<Better>(kept, count, better);
}

}  // namespace

void rankCandidates(const SolverState& state, int count, std::vector<RankedCandidate>& falling,
                    std::vector<RankedCandidate>& rising, std::vector<std::int64_t>& positions) {
    const ReadOnlyArrays arrays = activeArrays(state);
    const std::int64_t active = static_cast<std::int64_t>(state.activeSet.size());
    auto bestFalling = bestCandidates(falling, count, [](double a, double b) { return a > b; });
    auto bestRising = bestCandidates(rising, count, [](double a, double b) { return a < b; });
    for (std::int64_t pos = 0; pos < active; ++pos) {
        const std::int64_t k = arrays.index[pos];
        const double g = arrays.g[k];
        if (g != g) continue;
        if (arrays.dDn[k] > 0.0) bestFalling.offer(g, pos);
        if (arrays.dUp[k] > 0.0) bestRising.offer(g, pos);
    }
    bestFalling.finish();
    bestRising.finish();
    positions.clear();
    for (std::size_t r = 0; r < std::max(falling.size(), rising.size()); ++r) {
        if (r < falling.size()) positions.push_back(falling[r].pos);
        if (r < rising.size()) positions.push_back(rising[r].pos);
    }
}

}  // namespace smo
}  // namespace tandil
