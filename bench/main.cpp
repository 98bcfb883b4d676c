// tandil_bench: kernel-row throughput against the machine's peak, and one full classification solve.
//
//   tandil_bench                  both tables
//   tandil_bench --rows           the kernel-row table only
//   tandil_bench --solve N D      only a solve of N x D (for profiling)
//   --seconds S                   minimum timed seconds per row configuration (default 0.5)
//   --verbose N                   the solve loop's progress table every N steps
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kernel_row_bench.hpp"
#include "machine_peak.hpp"
#include "solve_bench.hpp"

namespace {

using namespace tandil::bench;

constexpr double kDefaultSeconds = 0.5;
constexpr double kNanosecondsPerSecond = 1e9;
constexpr double kPerMillion = 1e-6;
constexpr double kPercent = 100.0;

const std::vector<std::int64_t> kFeatureCounts = {2, 16, 64, 784};
const std::vector<std::int64_t> kActiveSizes = {1000, 20000};

struct Options {
    bool rows = true;
    bool solve = true;
    SolveSettings settings;
    double seconds = kDefaultSeconds;
};

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        if (arg == "--rows") {
            options.solve = false;
        } else if (arg == "--solve" && k + 2 < argc) {
            options.rows = false;
            options.settings.n = std::atoll(argv[++k]);
            options.settings.d = std::atoll(argv[++k]);
        } else if (arg == "--verbose" && k + 1 < argc) {
            options.settings.verbose = std::atoll(argv[++k]);
        } else if (arg == "--seconds" && k + 1 < argc) {
            options.seconds = std::atof(argv[++k]);
        } else {
            std::fprintf(stderr, "usage: tandil_bench [--rows | --solve N D] [--seconds S] [--verbose N]\n");
            std::exit(2);
        }
    }
    return options;
}

void printRowTable(const MachinePeak& peak, double seconds) {
    std::printf("%s\n", peakAssumptions(peak).c_str());
    std::printf("computeRow over a full active set (row = distance pass + exp + allocation; pass = distance pass alone)\n");
    std::printf("| d   | active | rows  | row ns/value | row Mvalues/s | pass ns/value | pass Mvalues/s | peak Mvalues/s | row %% of peak | pass %% of peak |\n");
    std::printf("|-----|--------|-------|--------------|---------------|---------------|----------------|----------------|---------------|----------------|\n");
    for (const std::int64_t d : kFeatureCounts) {
        for (const std::int64_t active : kActiveSizes) {
            const RowTiming t = timeKernelRows(d, active, seconds);
            const double peakRate = peakValuesPerSecond(peak, static_cast<long>(d));
            const double rowRate = kNanosecondsPerSecond / t.rowNsPerValue;
            const double passRate = kNanosecondsPerSecond / t.passNsPerValue;
            std::printf("| %3lld | %6lld | %5lld | %12.3f | %13.1f | %13.3f | %14.1f | %14.1f | %12.1f%% | %13.1f%% |\n",
                        static_cast<long long>(d), static_cast<long long>(active), static_cast<long long>(t.rows),
                        t.rowNsPerValue, rowRate * kPerMillion, t.passNsPerValue, passRate * kPerMillion,
                        peakRate * kPerMillion, kPercent * rowRate / peakRate, kPercent * passRate / peakRate);
            std::fflush(stdout);
        }
    }
    std::printf("\n");
}

void printSolve(const SolveSettings& settings) {
    const SolveTiming t = timeClassificationSolve(settings);
    std::printf("classification solve: two blobs %lld x %lld, lmbda %g (C = %g), gamma 1/d, tol %g * lmbda, "
                "cacheSize %lld, shrinking every n steps\n",
                static_cast<long long>(settings.n), static_cast<long long>(settings.d), settings.lmbda,
                1.0 / settings.lmbda, settings.tolPerLambda, static_cast<long long>(settings.cacheSize));
    std::printf("| wall s | thread CPU s | setup s | steps | us/step | SVs | bounded SVs | violation*lmbda | value |\n");
    std::printf("|--------|--------------|---------|-------|---------|-----|-------------|-----------------|-------|\n");
    std::printf("| %.3f | %.3f | %.3f | %lld | %.2f | %lld | %lld | %.3g | %.10g |\n", t.wallSeconds, t.result.time,
                t.setupSeconds, static_cast<long long>(t.result.steps),
                1e6 * t.wallSeconds / static_cast<double>(t.result.steps), static_cast<long long>(t.supportVectors),
                static_cast<long long>(t.boundedSupportVectors), t.result.violation * settings.lmbda, t.result.value);
    std::printf("%s\n", t.cacheLine.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    if (options.rows) printRowTable(measureMachinePeak(), options.seconds);
    if (options.solve) printSolve(options.settings);
    return 0;
}
