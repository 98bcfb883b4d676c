// tandil_bench: kernel-row throughput against the machine's peak, the exponentials, the linear passes, one full solve, and decision values.
//
//   tandil_bench                  all four tables
//   tandil_bench --rows           the kernel-row table only
//   tandil_bench --exp            the exponential line only
//   tandil_bench --passes         the linear-pass table only
//   tandil_bench --solve N D      only a solve of N x D (for profiling)
//   tandil_bench --split          only the row-split table: where a row's share pays its hand-over
//   tandil_bench --expansion      only the decision-value table: new rows against support vectors
//   --seconds S                   minimum timed seconds per row configuration (default 0.5)
//   --verbose N                   the solve loop's progress table every N steps
//   --threads T                   the solve's rows and passes on T threads (default 1)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "exp_bench.hpp"
#include "expansion_bench.hpp"
#include "kernel/distance_pass.hpp"
#include "kernel_row_bench.hpp"
#include "machine_peak.hpp"
#include "pass_bench.hpp"
#include "solve_bench.hpp"
#include "split_bench.hpp"

namespace {

using namespace tandil::bench;

// Command-line arguments become one Options value, and main runs the selected tables from it in a
// fixed order. Each table function calls its timing function for one configuration after another
// and prints the result as a line of a Markdown table on standard output. The constants here fix
// those configurations, and the headers are built from the same lists that are handed to the
// timing functions, so columns and figures stay in step. The minimum time per configuration
// reaches every table but the solve, which is governed by its own settings.
constexpr double kDefaultSeconds = 0.5;
constexpr double kNanosecondsPerSecond = 1e9;
constexpr double kPerMillion = 1e-6;
constexpr double kPercent = 100.0;

const std::vector<std::int64_t> kFeatureCounts = {2, 16, 64, 784};
const std::vector<std::int64_t> kActiveSizes = {1000, 20000};
const std::vector<std::int64_t> kPassSamples = {5000, 20000};
const std::vector<std::int64_t> kSplitFeatures = {20, 100, 784};
// Each size is four times the one before, so a few lines cover the range from short rows to long
// ones.
const std::vector<std::int64_t> kSplitSamples = {128, 512, 2048, 8192, 32768};
// The count of one thread must stay first: printSplitTable takes the first timing as the base of
// its ratios.
const std::vector<int> kSplitThreads = {1, 2, 4, 8};

// Support vectors, features and new rows of the decision-value table: the
// companion's predict target (about 4000 support vectors of 20 features),
// and wide rows, whose support vectors outgrow the cache.
struct ExpansionCase {
    std::int64_t supportVectors;
    std::int64_t features;
    std::int64_t rows;
};
// At 8 bytes a value, 4000 vectors of 20 features take 640 kB and 4000 of 784 features about 25
// MB. The wide case has a tenth of the new rows, 8 million kernel values instead of 80 million,
// which keeps a run from growing with the full width.
const std::vector<ExpansionCase> kExpansionCases = {{4000, 20, 20000}, {4000, 784, 2000}};
const std::vector<int> kExpansionThreads = {1, 2, 4, 8};

// The four flags that start true make up the run without arguments; split and expansion start
// false and so appear only on request.
struct Options {
    bool rows = true;
    bool exp = true;
    bool passes = true;
    bool solve = true;
    bool split = false;
    bool expansion = false;
    SolveSettings settings;
    double seconds = kDefaultSeconds;
};

// Arguments are read from left to right, and an option with values moves k past them. The options
// --rows, --exp, --passes and --solve rely on their own flag being true by default and only clear
// others, while --split and --expansion must also set theirs.
Options parseOptions(int argc, char** argv) {
    Options options;
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        if (arg == "--rows") {
            options.exp = false;
            options.passes = false;
            options.solve = false;
        } else if (arg == "--exp") {
            options.rows = false;
            options.passes = false;
            options.solve = false;
        } else if (arg == "--passes") {
            options.rows = false;
            options.exp = false;
            options.solve = false;
        } else if (arg == "--split") {
            options.rows = false;
            options.exp = false;
            options.passes = false;
            options.solve = false;
            options.split = true;
        } else if (arg == "--expansion") {
            options.rows = false;
            options.exp = false;
            options.passes = false;
            options.solve = false;
            options.expansion = true;
        } else if (arg == "--solve" && k + 2 < argc) {
            options.rows = false;
            options.exp = false;
            options.passes = false;
            // The two increments stand in separate statements, so N is read before D. The test k +
            // 2 < argc has made sure that both exist: with "--solve 2000 20" alone, k is 1 and
            // argc is 4.
            options.settings.n = std::atoll(argv[++k]);
            options.settings.d = std::atoll(argv[++k]);
        } else if (arg == "--verbose" && k + 1 < argc) {
            options.settings.verbose = std::atoll(argv[++k]);
        } else if (arg == "--threads" && k + 1 < argc) {
            // The thread count goes into the solve settings only; the split and expansion tables
            // use their own fixed lists of counts.
            options.settings.threads = std::atoi(argv[++k]);
        } else if (arg == "--seconds" && k + 1 < argc) {
            options.seconds = std::atof(argv[++k]);
        } else {
            // An unknown option lands here, and so does a known one that lacks its value, since
            // the length test is part of each condition. The process ends with status 2 before
            // anything is timed.
            std::fprintf(stderr, "usage: tandil_bench [--rows | --exp | --passes | --split | --expansion | --solve N D] [--seconds S] [--verbose N] "
                         "[--threads T]\n");
            std::exit(2);
        }
    }
    return options;
}

// "ns (percent of peak)" for one timing.
std::string nsAndShare(double nsPerValue, double peakRate) {
    char text[64];
    // Dividing 1e9 by the nanoseconds per value gives values per second, which is then set against
    // the peak. With 2 ns and a peak of 1e9 values per second the text is "2.000 (50.0%)".
    std::snprintf(text, sizeof text, "%.3f (%.1f%%)", nsPerValue, kPercent * kNanosecondsPerSecond / nsPerValue / peakRate);
    return text;
}

// The "pass k" columns come from passRowCounts, the same list timeKernelRows walks when it fills
// passNsPerValue, so a changed list changes header, separator and figures together.
void printRowTable(const MachinePeak& peak, double seconds) {
    std::printf("%s\n", peakAssumptions(peak).c_str());
    std::printf("ns per kernel value over a full active set, in parentheses the share of the peak rate.\n"
                "row: computeRow (distance pass, exp, allocation). pass k: the distance pass alone, k rows per pass\n"
                "over the kernel's groups of %lld active samples, per value of every row.\n",
                static_cast<long long>(tandil::kGroupSize));
    std::printf("| d | active | rows | peak Mvalues/s | row Mvalues/s | row |");
    for (int k : passRowCounts()) std::printf(" pass %d |", k);
    std::printf("\n|--:|-------:|-----:|---------------:|--------------:|-----|");
    for (std::size_t k = 0; k < passRowCounts().size(); ++k) std::printf("--:|");
    std::printf("\n");
    for (const std::int64_t d : kFeatureCounts) {
        for (const std::int64_t active : kActiveSizes) {
            const RowTiming t = timeKernelRows(d, active, seconds);
            const double peakRate = peakValuesPerSecond(peak, static_cast<long>(d));
            // Rates are printed in millions per second: 4 ns per value becomes 250. The casts to
            // long long match %lld on platforms where std::int64_t is a plain long.
            std::printf("| %lld | %lld | %lld | %.1f | %.1f | %s |", static_cast<long long>(d),
                        static_cast<long long>(active), static_cast<long long>(t.rows), peakRate * kPerMillion,
                        kNanosecondsPerSecond / t.rowNsPerValue * kPerMillion,
                        nsAndShare(t.rowNsPerValue, peakRate).c_str());
            for (double ns : t.passNsPerValue) std::printf(" %s |", nsAndShare(ns, peakRate).c_str());
            std::printf("\n");
            // A configuration can take seconds, and output to a pipe or file is buffered, so the
            // flush makes each finished line visible at once.
            std::fflush(stdout);
        }
    }
    std::printf("\n");
}

void printExpLine(double seconds) {
    const ExpTiming t = timeExp(seconds);
    std::printf("exp(-(s * gamma)) over blocks of %lld values, arguments uniform on [-30, 0], ns per value:\n",
                static_cast<long long>(tandil::kDistanceBlock));
    // The replica's time stays 0 when it cannot run, so the speed ratio may be formed only in this
    // branch. It is library time over replica time: 4 ns against 2 ns prints 2.00x, and a value
    // below 1 means the replica is slower.
    if (t.replicaRunnable) {
        std::printf("C library %.3f | replica %.3f (%.2fx) | chosen: %s %.3f\n\n", t.libraryNsPerValue,
                    t.replicaNsPerValue, t.libraryNsPerValue / t.replicaNsPerValue,
                    t.replicaChosen ? "replica" : "C library", t.chosenNsPerValue);
    } else {
        std::printf("C library %.3f | replica cannot run here (baseline build or no AVX2/FMA) | chosen: C library %.3f\n\n",
                    t.libraryNsPerValue, t.chosenNsPerValue);
    }
    std::fflush(stdout);
}

void printPassRow(const char* solver, ActiveLayout layout, const PassTiming& t) {
    // The order of the five timings must match the column titles that printPassTable writes;
    // nothing but position ties them together.
    std::printf("| %s | %lld | %lld | %s | %.3f | %.3f | %.3f | %.3f | %.3f |\n", solver,
                static_cast<long long>(t.variables), static_cast<long long>(t.active), layoutName(layout), t.scanNs,
                t.searchNs, t.extremesNs, t.updateNs, t.fusedNs);
    std::fflush(stdout);
}

void printPassTable(double seconds) {
    std::printf("ns per active variable of one pass; rows cached. Gathered and packed: every third variable\n"
                "inactive, so most blocks of four are not consecutive variables; gathered reads them from the\n"
                "variable-indexed state, packed from the position-ordered copies a solve's shrink makes.\n");
    std::printf("| solver | variables | active | layout | scan | pair search | search from extremes | step (ka pass) | "
                "step with next scan |\n");
    std::printf("|--------|----------:|-------:|--------|-----:|------------:|---------------------:|---------------:|"
                "--------------------:|\n");
    for (const std::int64_t samples : kPassSamples) {
        // Two sizes, three layouts and two solvers give 12 lines. Every line times five passes for
        // at least the given seconds each, so at the default of 0.5 the table needs 30 s or more.
        for (const ActiveLayout layout : {ActiveLayout::full, ActiveLayout::gathered, ActiveLayout::packed}) {
            printPassRow("classification", layout, timeClassificationPasses(samples, layout, seconds));
            // Regression has two variables per sample, so its line for 5000 samples shows 10000
            // variables. In the gathered and packed layouts 6667 of them are active, against 3333
            // of 5000 for classification.
            printPassRow("regression", layout, timeRegressionPasses(samples, layout, seconds));
        }
    }
    std::printf("\n");
}

void printSplitTable(double seconds) {
    std::printf("us per kernel row (distance pass, exp, allocation) over every active sample, split as far as the\n"
                "threads go; work = samples x d feature products, the split rule's measure; in parentheses the\n"
                "time against one thread.\n");
    std::printf("| d | samples | work |");
    for (int threads : kSplitThreads) std::printf(" %d thread%s |", threads, threads == 1 ? "" : "s");
    std::printf("\n|--:|--:|--:|");
    for (std::size_t t = 0; t < kSplitThreads.size(); ++t) std::printf("--:|");
    std::printf("\n");
    for (const std::int64_t d : kSplitFeatures) {
        for (const std::int64_t samples : kSplitSamples) {
            const SplitTiming t = timeRowSplits(d, samples, kSplitThreads, seconds);
            // The work column is the product of the first two: 100 features by 2048 samples give
            // 204800. It lets lines of different shape be compared by the amount of arithmetic in
            // a row.
            std::printf("| %lld | %lld | %lld |", static_cast<long long>(d), static_cast<long long>(samples),
                        static_cast<long long>(d * samples));
            // The first figure is the base of the ratios and is printed without one, which is why
            // the loop below starts at 1.
            std::printf(" %.2f |", t.rowMicroseconds[0]);
            for (std::size_t k = 1; k < t.rowMicroseconds.size(); ++k) {
                // A ratio below 1 means the split pays: 12 us against 40 us on one thread prints
                // 0.30. Above 1, handing out the shares costs more than it saves.
                std::printf(" %.2f (%.2f) |", t.rowMicroseconds[k], t.rowMicroseconds[k] / t.rowMicroseconds[0]);
            }
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    std::printf("\n");
}

void printExpansionTable(double seconds) {
    std::printf("ns per kernel value of decision values (expandKernel): new rows from an array against support\n"
                "vectors laid out for the distance pass, one output column, split as far as the threads go.\n");
    std::printf("| support vectors | d | rows |");
    for (int threads : kExpansionThreads) std::printf(" %d thread%s |", threads, threads == 1 ? "" : "s");
    std::printf("\n|--:|--:|--:|");
    for (std::size_t t = 0; t < kExpansionThreads.size(); ++t) std::printf("--:|");
    std::printf("\n");
    for (const ExpansionCase& c : kExpansionCases) {
        // All thread counts of a case are timed in this one call, so its line appears only when
        // the last count is done. The returned figures follow the order of kExpansionThreads, as
        // the header does.
        const ExpansionTiming t = timeExpansion(c.supportVectors, c.features, c.rows, kExpansionThreads, seconds);
        std::printf("| %lld | %lld | %lld |", static_cast<long long>(c.supportVectors), static_cast<long long>(c.features),
                    static_cast<long long>(c.rows));
        // These are absolute times without a ratio. They are wall time per value, so a split that
        // helps shows as a smaller number further right.
        for (double ns : t.nsPerValue) std::printf(" %.3f |", ns);
        std::printf("\n");
        std::fflush(stdout);
    }
    std::printf("\n");
}

void printSolve(const SolveSettings& settings) {
    const SolveTiming t = timeClassificationSolve(settings);
    // The solve runs to its end before the heading is printed, so a progress table requested with
    // --verbose is not placed under that heading by this function.
    std::printf("classification solve: two blobs %lld x %lld, lmbda %g (C = %g), gamma 1/d, tol %g * lmbda, "
                "cacheSize %lld, shrinking every n steps\n",
                static_cast<long long>(settings.n), static_cast<long long>(settings.d), settings.lmbda,
                1.0 / settings.lmbda, settings.tolPerLambda, static_cast<long long>(settings.cacheSize));
    std::printf("| wall s | CPU s | setup s | steps | us/step | SVs | bounded SVs | violation*lmbda | value |\n");
    std::printf("|--------|-------|---------|-------|---------|-----|-------------|-----------------|-------|\n");
    // The time per step is the wall time spread over all steps: 2 s for 100000 steps prints 20.00
    // us. The violation is multiplied by lmbda, so it is shown on a scale that does not carry the
    // factor 1/lmbda, which the heading gives as C.
    std::printf("| %.3f | %.3f | %.3f | %lld | %.2f | %lld | %lld | %.3g | %.10g |\n", t.wallSeconds, t.result.time,
                t.setupSeconds, static_cast<long long>(t.result.steps),
                1e6 * t.wallSeconds / static_cast<double>(t.result.steps), static_cast<long long>(t.supportVectors),
                static_cast<long long>(t.boundedSupportVectors), t.result.violation * settings.lmbda, t.result.value);
    std::printf("%s\n", t.cacheLine.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    // The clock calibration runs only for this table, the one that uses the peak, and directly
    // before it, so the other modes do not pay for it.
    if (options.rows) printRowTable(measureMachinePeak(), options.seconds);
    if (options.exp) printExpLine(options.seconds);
    if (options.passes) printPassTable(options.seconds);
    if (options.split) printSplitTable(options.seconds);
    if (options.expansion) printExpansionTable(options.seconds);
    // The solve comes last, after the tables, and receives its settings without the minimum
    // seconds.
    if (options.solve) printSolve(options.settings);
    return 0;
}
