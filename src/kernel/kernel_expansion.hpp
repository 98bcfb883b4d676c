// Decision values of new rows: kernel expansions over support vectors, with the training kernel's own arithmetic.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/dense_rows.hpp"
#include "kernel/gaussian_kernel.hpp"
#include "parallel/worker_pool.hpp"

namespace tandil {

// The nonzero coefficients of each output column (one-vs-one: a column per
// class pair, over support vectors the pairs share), column by column, in
// ascending support-vector order within a column.
struct ExpansionTerms {
    std::int64_t columns = 0;
    std::vector<std::int64_t> columnStart;    // column c's terms: [columnStart[c], columnStart[c + 1])
    std::vector<std::int64_t> supportVector;  // of each term
    std::vector<double> coefficient;          // of each term
};

// The terms of a row-major matrix of `columns` rows and `supportVectors`
// coefficients each.
ExpansionTerms expansionTerms(const double* coefficients, std::int64_t columns, std::int64_t supportVectors);

// out[r * columns + c] = intercepts[c] + (the sum, from 0.0 in term order,
// of coefficient * K(row r, support vector) over column c's terms), every
// product and sum rounded on its own, so the values do not depend on how the
// rows are split. K is the kernel's own (`supportVectors` lays the support
// vectors out, its gamma is the kernel's): the squared norms, then the cross
// terms in feature order and the same exp, so a row equal to a training row
// gets the very bits the solver used. Rows must have the support vectors'
// width. Tiles of a few rows share each pass over the support
// vectors; tiles are split over the pool.
void expandKernel(const GaussianKernel& supportVectors, const ExpansionTerms& terms, const double* intercepts,
                  const DenseRows& rows, double* out, WorkerPool* pool);

}  // namespace tandil
