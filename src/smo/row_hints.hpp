// Hints to the row cache after a selection: the likeliest candidates of the next selections, whose rows the next steps fetch.
#pragma once

#include <cstdint>
#include <vector>

#include "cache/kernel_cache.hpp"
#include "smo/candidate_scan.hpp"
#include "smo/solver_state.hpp"

namespace tandil {
namespace smo {

// A candidate of the scan's kind: its gradient, by which a side ranks it,
// and its active position.
struct RankedCandidate {
    double gradient;
    std::int64_t pos;
};

// The positions of the `count` largest gradients that can fall and of the
// `count` smallest that can rise, each side best first and the two sides
// taken in turn: after the step moves the chosen pair, they are the
// likeliest candidates of the next selections. A gradient that is not a
// number is never a candidate. The two sides' lists are scratch.
void rankCandidates(const SolverState& state, int count, std::vector<RankedCandidate>& falling,
                    std::vector<RankedCandidate>& rising, std::vector<std::int64_t>& positions);

// Offers the cache the ranked candidates of each selection for the loop's
// lifetime; they are looked for only when a miss's pass has room for one.
template <typename Problem>
class RowHintOffer {
public:
    RowHintOffer(const Problem& problem, const SolverState& state) : problem_(problem), state_(state) {}
    ~RowHintOffer() { offerRowHints(*problem_.k, RowHintSource{}); }
    RowHintOffer(const RowHintOffer&) = delete;
    RowHintOffer& operator=(const RowHintOffer&) = delete;

    void afterSelection() { offerRowHints(*problem_.k, RowHintSource{&RowHintOffer::fill, this}); }

private:
    static void fill(void* context, KernelCache& cache) {
        auto& offer = *static_cast<RowHintOffer*>(context);
        rankCandidates(offer.state_, kMaxRowHints / 2, offer.falling_, offer.rising_, offer.positions_);
        const auto view = variableView(offer.problem_, nullptr);
        offer.keys_.clear();
        for (std::int64_t pos : offer.positions_) offer.keys_.push_back(view.sample(offer.state_.activeSet[pos]));
        hintNextRows(cache, offer.keys_.data(), static_cast<int>(offer.keys_.size()));
    }

    const Problem& problem_;
    const SolverState& state_;
    std::vector<RankedCandidate> falling_;
    std::vector<RankedCandidate> rising_;
    std::vector<std::int64_t> positions_;
    std::vector<std::int64_t> keys_;
};

}  // namespace smo
}  // namespace tandil
