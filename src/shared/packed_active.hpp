// PackedActive: position-ordered copies of the active variables' state, kept while the active set is not one run.
#pragma once

#include <cstdint>
#include <vector>

namespace tandil {

// Once shrinking leaves gaps in the active set, blocks of four positions are
// mostly not four consecutive variables, and a pass would gather and scatter
// each of them. While `on`, the passes read and write these copies instead,
// indexed by active position, where every block is consecutive. a, dUp and
// dDn are copied from the variable-indexed state and follow each move; g and
// ka live here only and go back to the state before anything else reads them.
struct PackedActive {
    bool on = false;
    std::vector<std::int64_t> positions;  // 0, 1, ..., the passes' index while packed
    std::vector<double> a;
    std::vector<double> g;
    std::vector<double> ka;
    std::vector<double> dUp;
    std::vector<double> dDn;
    std::vector<double> y;  // the label or target of each position's sample
    std::vector<double> w;  // the weight of each position's sample
    std::int64_t lowerVariables = 0;  // positions whose variable is below n: regression's +1 side
};

}  // namespace tandil
