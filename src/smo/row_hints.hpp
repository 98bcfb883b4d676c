// Hints to the row cache after a selection: the runner-up candidates, whose rows the next steps often fetch.
#pragma once

#include <cstdint>

#include "cache/kernel_cache.hpp"
#include "smo/candidate_scan.hpp"
#include "smo/solver_state.hpp"

namespace tandil {
namespace smo {

// Position of the largest gradient that can fall, other than the chosen
// one, and of the smallest that can rise (-1 when there is none): after the
// step moves the chosen pair, they are the likeliest next candidates.
struct RunnerUps {
    std::int64_t fallPos = -1;
    std::int64_t risePos = -1;
};

// Whether a variable can move is a coin toss to a branch predictor, so it
// only selects the value compared, four positions at a time.
RunnerUps runnerUps(const SolverState& state, const Extremes& chosen);

// Offers the cache the runner-ups of each selection for the loop's
// lifetime; they are looked for only when a miss's pass has room for one.
template <typename Problem>
class RowHintOffer {
public:
    RowHintOffer(const Problem& problem, const SolverState& state) : problem_(problem), state_(state) {}
    ~RowHintOffer() { offerRowHints(*problem_.k, RowHintSource{}); }
    RowHintOffer(const RowHintOffer&) = delete;
    RowHintOffer& operator=(const RowHintOffer&) = delete;

    void afterSelection(const Extremes& chosen) {
        chosen_ = chosen;
        offerRowHints(*problem_.k, RowHintSource{&RowHintOffer::fill, this});
    }

private:
    static void fill(const void* context, KernelCache& cache) {
        const auto& offer = *static_cast<const RowHintOffer*>(context);
        const RunnerUps found = runnerUps(offer.state_, offer.chosen_);
        std::int64_t keys[kMaxRowHints];
        int count = 0;
        const auto view = variableView(offer.problem_, nullptr);
        if (found.fallPos >= 0) keys[count++] = view.sample(offer.state_.activeSet[found.fallPos]);
        if (found.risePos >= 0) keys[count++] = view.sample(offer.state_.activeSet[found.risePos]);
        hintNextRows(cache, keys, count);
    }

    const Problem& problem_;
    const SolverState& state_;
    Extremes chosen_;
};

}  // namespace smo
}  // namespace tandil
