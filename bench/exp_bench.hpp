// Timing of the kernel's exponentials: the C library's exp per value against its four-lane replica.
#pragma once

namespace tandil {
namespace bench {

struct ExpTiming {
    double libraryNsPerValue = 0.0;  // std::exp(-(s * gamma)) one value at a time
    double replicaNsPerValue = 0.0;  // the replica over the same blocks; 0 when it cannot run here
    double chosenNsPerValue = 0.0;   // expOfNegatedProducts, whichever it chose
    bool replicaRunnable = false;
    bool replicaChosen = false;
};

// Arguments -(s * gamma) uniform on [-30, 0], in blocks of the distance
// pass's size, each variant timed for at least the given seconds.
ExpTiming timeExp(double minSeconds);

}  // namespace bench
}  // namespace tandil
