// Rebuilds exp's table of 2^(k/128) in 256-bit fixed point and rounds each entry to the nearest double.
#include "kernel/exact_exp_table.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace tandil {
namespace {

// Unsigned fixed point: value = sum of limb[i] * 2^(64 i - 192), so 192
// fraction bits and a 64-bit integer part. The entries need about 120 bits
// (the closest one sits 2^-119 from a rounding boundary of its double), and
// every operation below truncates at 2^-192, so the few hundred truncations
// stay far below that.
constexpr int kLimbs = 4;
constexpr int kLimbBits = 64;
constexpr int kFractionBits = 192;
constexpr int kTotalBits = kLimbs * kLimbBits;
constexpr int kMantissaBits = 53;      // significand of a double, with its leading one
constexpr int kExponentShift = 45;     // 52 - kExpTableBits: where k lands in a double's bits
using Wide = unsigned __int128;

struct Fixed {
    std::uint64_t limb[kLimbs] = {0, 0, 0, 0};
};

bool bitAt(const Fixed& a, int pos) { return (a.limb[pos / kLimbBits] >> (pos % kLimbBits)) & 1u; }

void setBit(Fixed& a, int pos) { a.limb[pos / kLimbBits] |= std::uint64_t{1} << (pos % kLimbBits); }

bool isZero(const Fixed& a) {
    for (std::uint64_t l : a.limb) {
        if (l != 0) return false;
    }
    return true;
}

// value * 2^exponent, for an integer value whose bits all land inside the format.
Fixed scaledInteger(std::uint64_t value, int exponent) {
    Fixed a;
    for (int j = 0; j < kLimbBits; ++j) {
        if ((value >> j) & 1u) setBit(a, kFractionBits + exponent + j);
    }
    return a;
}

Fixed add(const Fixed& a, const Fixed& b) {
    Fixed sum;
    Wide carry = 0;
    for (int i = 0; i < kLimbs; ++i) {
        const Wide s = Wide{a.limb[i]} + b.limb[i] + carry;
        sum.limb[i] = static_cast<std::uint64_t>(s);
        carry = s >> kLimbBits;
    }
    return sum;
}

// a - b modulo 2^256: negative results come out in two's complement.
Fixed subtract(const Fixed& a, const Fixed& b) {
    Fixed notB;
    for (int i = 0; i < kLimbs; ++i) notB.limb[i] = ~b.limb[i];
    return add(add(a, notB), scaledInteger(1, -kFractionBits));
}

bool isNegative(const Fixed& a) { return bitAt(a, kTotalBits - 1); }

Fixed multiplySmall(const Fixed& a, std::uint64_t m) {
    Fixed product;
    Wide carry = 0;
    for (int i = 0; i < kLimbs; ++i) {
        const Wide p = Wide{a.limb[i]} * m + carry;
        product.limb[i] = static_cast<std::uint64_t>(p);
        carry = p >> kLimbBits;
    }
    return product;
}

Fixed divideSmall(const Fixed& a, std::uint64_t d) {
    Fixed quotient;
    Wide remainder = 0;
    for (int i = kLimbs - 1; i >= 0; --i) {
        const Wide n = (remainder << kLimbBits) | a.limb[i];
        quotient.limb[i] = static_cast<std::uint64_t>(n / d);
        remainder = n % d;
    }
    return quotient;
}

// Truncated product; both factors are below 2 here, so nothing overflows.
Fixed multiply(const Fixed& a, const Fixed& b) {
    std::uint64_t full[2 * kLimbs] = {};
    for (int i = 0; i < kLimbs; ++i) {
        Wide carry = 0;
        for (int j = 0; j < kLimbs; ++j) {
            const Wide p = Wide{a.limb[i]} * b.limb[j] + full[i + j] + carry;
            full[i + j] = static_cast<std::uint64_t>(p);
            carry = p >> kLimbBits;
        }
        full[i + kLimbs] = static_cast<std::uint64_t>(carry);
    }
    const int dropped = kFractionBits / kLimbBits;
    Fixed product;
    for (int i = 0; i < kLimbs; ++i) product.limb[i] = full[i + dropped];
    return product;
}

// ln 2 = 2 atanh(1/3) = 2 * sum over m of 3^-(2m+1) / (2m+1).
Fixed lnTwo() {
    const Fixed one = scaledInteger(1, 0);
    Fixed power = divideSmall(one, 3);
    Fixed sum;
    for (std::uint64_t odd = 1; !isZero(power); odd += 2) {
        sum = add(sum, divideSmall(power, odd));
        power = divideSmall(power, 9);
    }
    return multiplySmall(sum, 2);
}

// e^z by its Taylor series, for 0 <= z < 1.
Fixed exponential(const Fixed& z) {
    Fixed term = scaledInteger(1, 0);
    Fixed sum = term;
    for (std::uint64_t n = 1; !isZero(term); ++n) {
        term = divideSmall(multiply(term, z), n);
        sum = add(sum, term);
    }
    return sum;
}

// The double nearest to a positive value, ties to even.
double nearestDouble(const Fixed& a) {
    int top = kTotalBits - 1;
    while (!bitAt(a, top)) --top;
    std::uint64_t mantissa = 0;
    for (int k = 0; k < kMantissaBits; ++k) {
        const int pos = top - k;
        mantissa = (mantissa << 1) | (pos >= 0 && bitAt(a, pos) ? 1u : 0u);
    }
    const int roundPos = top - kMantissaBits;
    const bool roundBit = roundPos >= 0 && bitAt(a, roundPos);
    bool sticky = false;
    for (int pos = roundPos - 1; pos >= 0 && !sticky; --pos) sticky = bitAt(a, pos);
    if (roundBit && (sticky || (mantissa & 1u))) ++mantissa;
    return std::ldexp(static_cast<double>(mantissa), top - kFractionBits - (kMantissaBits - 1));
}

std::uint64_t bitsOfDouble(double value) {
    std::uint64_t bits;
    static_assert(sizeof bits == sizeof value, "double is 64 bits");
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

ExpTable buildTable() {
    ExpTable table;
    const Fixed ln2 = lnTwo();
    for (std::int64_t k = 0; k < kExpTableSize; ++k) {
        const Fixed z = divideSmall(multiplySmall(ln2, static_cast<std::uint64_t>(k)), kExpTableSize);
        const Fixed exact = exponential(z);
        const double high = nearestDouble(exact);
        // high is in [1, 2): an integer count of 2^-52.
        const auto highUnits = static_cast<std::uint64_t>(std::ldexp(high, kMantissaBits - 1));
        const Fixed rest = subtract(exact, scaledInteger(highUnits, -(kMantissaBits - 1)));
        double tail = 0.0;
        if (!isZero(rest)) {
            const bool negative = isNegative(rest);
            const Fixed magnitude = negative ? subtract(Fixed{}, rest) : rest;
            // rest / high = rest * 2^52 / highUnits; rest is below 2^-52, so no overflow.
            const Fixed quotient = divideSmall(multiplySmall(magnitude, std::uint64_t{1} << (kMantissaBits - 1)), highUnits);
            tail = negative ? -nearestDouble(quotient) : nearestDouble(quotient);
        }
        table.words[2 * k] = bitsOfDouble(tail);
        table.words[2 * k + 1] = bitsOfDouble(high) - (static_cast<std::uint64_t>(k) << kExponentShift);
    }
    return table;
}

}  // namespace

const ExpTable& exactExpTable() {
    static const ExpTable table = buildTable();
    return table;
}

}  // namespace tandil
