// Run description, summary and cache statistics lines, one writeLine each.
#include "module/run_description.hpp"

#include <string>

#include "report/number_format.hpp"
#include "report/output.hpp"

namespace tandil {
namespace {

// Prints the text around a verbose solve, one writeLine call per line: the data's size and the
// parameters beforehand, the step count, time and cache statistics afterwards.
constexpr int kSummaryTimeDigits = 1;

// Labels bring their own padding to 16 characters, which keeps the equals signs in one column; a
// new label needs the same width.
void writeParameter(const char* label, const std::string& value) { writeLine(std::string(label) + " = " + value); }

}  // namespace

void printRunDescription(const SolverDescription& description, const BoundCall& call, const TrainingData& data) {
    writeLine(description.startLine);
    writeLine(" " + formatInt(data.rowCount) + " x " + formatInt(firstRowLength(data)));
    writeLine("with parameters");
    writeParameter(" isWeighted     ", data.isWeighted ? "true" : "false");
    writeParameter(" lmbda          ", formatParameterFloat(call.lmbda));
    writeParameter(" gamma          ", formatParameterFloat(call.gamma));
    // The label comes from the solver's description, so the same line reads shift or epsilon.
    writeParameter(description.lossParameterLabel, formatParameterFloat(call.lossParameter));
    writeParameter(" smoothingParam ", formatParameterFloat(call.smoothingParam));
    writeParameter(" maxAsum        ", formatParameterFloat(call.maxAsum));
    writeParameter(" tol            ", formatParameterFloat(call.tol));
    // Shows the period as passed: a classification call with 0 on 500 rows prints 0, though its
    // solve then uses 500.
    writeParameter(" shrinkingPeriod", formatInt(call.shrinkingPeriod));
    writeParameter(" cacheSize      ", formatInt(call.cacheSize));
}

void printRunSummary(const SolveResult& result, const KernelCache& cache) {
    writeLine("It took " + formatInt(result.steps) + " steps in " + formatFixed(result.time, 0, kSummaryTimeDigits) +
              " seconds...");
    writeLine(cacheStatistics(cache));
}

}  // namespace tandil
