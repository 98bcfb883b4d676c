// glibc's exp, four values at a time with AVX2 and FMA, fused exactly where its FMA build fuses.
#pragma once

#include <cstdint>

namespace tandil {

// True when this build carries the replica (a baseline-only build leaves it
// out) and the CPU runs AVX2 and FMA. The replica functions below may be
// called only then.
bool exactExpReplicaRunnable();

// out[b] = exp(x[b]) for b < count by the C library's algorithm: the same
// reduction by ln2/128, table, polynomial and scale, with a multiply-add
// fused at each place where glibc's FMA build fuses one and every other
// operation rounded on its own. Arguments outside the range that algorithm
// covers without its special cases (magnitudes below 2^-54 or from 512 on,
// zero, NaN, infinities) go one by one to the C library's exp.
void exactExpReplica(const double* x, double* out, std::int64_t count);

// out[b] = exactExpReplica of -(s[b] * gamma): the product rounded, then negated.
void exactExpReplicaOfNegatedProducts(const double* s, double gamma, double* out, std::int64_t count);

}  // namespace tandil
