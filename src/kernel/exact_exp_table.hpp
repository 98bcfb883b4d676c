// The C library's table of 2^(k/128) for its exp, rebuilt from its definition.
#pragma once

#include <cstdint>

namespace tandil {

constexpr int kExpTableBits = 7;
constexpr std::int64_t kExpTableSize = std::int64_t{1} << kExpTableBits;

// For k in 0 .. 127, with H the double nearest to 2^(k/128) and T the double
// nearest to 2^(k/128) / H - 1:
//   words[2k]     = the bits of T,
//   words[2k + 1] = the bits of H minus k << 45 (so adding the scaled
//                   quotient's bits back gives the scale's exponent).
// These are the words glibc's exp reads; they are computed in fixed point
// with 192 fraction bits, far more than the nearest doubles need, so every
// word comes out exactly.
struct ExpTable {
    std::uint64_t words[2 * kExpTableSize];
};

// Built on first use, thread-safe.
const ExpTable& exactExpTable();

}  // namespace tandil
