// Messages of the index, range and overflow checks.
#include "shared/failures.hpp"

#include <limits>

namespace tandil {

// Raises the typed exceptions behind the index, range and overflow checks. This function throws
// unconditionally, its caller having tested the index, while the others test their own arguments
// and return normally when these pass. An empty container has its own message, as its range would
// end at -1.
void throwIndexDefect(std::int64_t index, std::int64_t size) {
    if (size <= 0) throw IndexDefect("index out of bounds, the container is empty");
    throw IndexDefect("index " + std::to_string(index) + " not in 0 .. " + std::to_string(size - 1));
}

void checkNonNegative(std::int64_t value) {
    if (value < 0) {
        throw RangeDefect("value out of range: " + std::to_string(value) + " notin 0 .. " +
                          std::to_string(std::numeric_limits<std::int64_t>::max()));
    }
}

std::int64_t checkedMultiply(std::int64_t a, std::int64_t b) {
    std::int64_t product;
    // The builtin reports overflow without performing a wrapping signed operation, so 2^62 times 2
    // throws.
    if (__builtin_mul_overflow(a, b, &product)) throw OverflowDefect();
    return product;
}

std::int64_t checkedAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum;
    if (__builtin_add_overflow(a, b, &sum)) throw OverflowDefect();
    return sum;
}

}  // namespace tandil
