// The machine's clock and the peak rate of the kernel's distance pass on it.
#pragma once

#include <string>

namespace tandil {
namespace bench {

struct MachinePeak {
    double calibratedHz = 0.0;  // from a chain of dependent integer adds
    double cpuinfoHz = 0.0;     // first "cpu MHz" line, 0 when unreadable
    int vectorLanes = 0;        // doubles per vector in the pass the library runs
    std::string instructionSet;
};

// Measures the clock (about a quarter of a second) and names the pass that
// the library's dispatch picks on this processor.
MachinePeak measureMachinePeak();

// Floating-point operations of one kernel value in the distance pass: for
// each feature one multiply, one multiply by 2 and one subtract.
double distanceOpsPerValue(long features);

// Values per second the distance pass could reach if every cycle issued
// kVectorOpsPerCycle full-width vector operations.
double peakValuesPerSecond(const MachinePeak& peak, long features);

// One line per assumption behind the peak.
std::string peakAssumptions(const MachinePeak& peak);

}  // namespace bench
}  // namespace tandil
