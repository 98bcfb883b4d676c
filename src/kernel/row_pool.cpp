// Reusing row buffers across misses.
#include "kernel/row_pool.hpp"

#include <utility>

namespace tandil {

SharedRow takeRow(RowPool& pool, std::size_t positions) {
    SharedRow row;
    if (pool.spare.empty()) {
        row = std::make_shared<KernelRow>();
    } else {
        row = std::move(pool.spare.back());
        pool.spare.pop_back();
    }
    row->data.resize(positions);
    return row;
}

void giveBack(RowPool& pool, SharedRow row) {
    if (row && row.use_count() == 1 && pool.spare.size() < kSpareRows) pool.spare.push_back(std::move(row));
}

}  // namespace tandil
