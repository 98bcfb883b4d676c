// Exponentials of kernel values: the C library's exp bits, by its four-lane replica where a probe shows them equal.
#pragma once

#include <cstdint>
#include <vector>

namespace tandil {

using ExpFunction = double (*)(double);

// out[b] = exp(-(s[b] * gamma)) for b < count: the product rounded, then
// negated, then the C library's exp. Runs the replica when it was chosen,
// otherwise calls the C library once per value.
void expOfNegatedProducts(const double* s, double gamma, double* out, std::int64_t count);

// Decided once, at first use: true when the CPU runs the replica and it
// gives the C library's own bits on every probe argument. Any other libc,
// exp variant (another ifunc choice, a CPU without FMA, tunables that change
// the choice) or a build without the replica keeps the library per value.
bool exactExpReplicaChosen();

// The probe: arguments where a build of the same algorithm that rounds one
// of its multiply-adds in two steps gives other bits, a sweep over the range
// the kernel uses, and the boundaries of the library's special cases.
std::vector<double> exactExpProbeArguments();

// True when the replica gives the bits of `reference` on every probe
// argument; only for a CPU where the replica is runnable.
bool replicaAgreesWith(ExpFunction reference);

}  // namespace tandil
