// The module record, the builtins reference and the fixed-storage method table.
#include "module/module_registration.hpp"

#include <array>

#include "host/api_table.hpp"
#include "host/binding.hpp"
#include "host/error_translation.hpp"
#include "host/owned_ref.hpp"
#include "module/decision_values.hpp"
#include "module/solver_call.hpp"

namespace tandil {
namespace {

// The two exported functions, then the companion's private entries.
constexpr std::size_t kFunctionCount = 5;
// Initialisations beyond this many reuse the last terminator: the table ends
// with an all-zero entry either way.
constexpr std::size_t kTerminatorSlots = 64;

struct ModuleRecord {
    const char* name = "tandil";
    const char* documentation = "";
};

// Plain data for the whole process: nothing runs at exit that could touch
// an interpreter that is already gone.
const ModuleRecord moduleRecord;
std::array<MethodEntry, kFunctionCount + kTerminatorSlots> methodTable{};
std::size_t methodCount = 0;

void appendMethod(const MethodEntry& entry) { methodTable[methodCount++] = entry; }

}  // namespace

void registerModule() {
    if (!isBindingInitialised()) initBinding();
    // Only checked, not kept: the importing interpreter may be a
    // subinterpreter that ends long before the process does.
    OwnedRef builtins(api().PyImport_ImportModule(api().major == kPython2 ? "__builtin__" : "builtins"));
    if (!builtins) raisePythonError();
    if (methodCount == 0) {
        appendMethod(MethodEntry{"solveClassification", solveClassificationEntry, kMethodVarargsKeywords, nullptr});
        appendMethod(MethodEntry{"solveRegression", solveRegressionEntry, kMethodVarargsKeywords, nullptr});
        appendMethod(
            MethodEntry{"_solveClassification", companionClassificationEntry, kMethodVarargsKeywords, nullptr});
        appendMethod(MethodEntry{"_solveRegression", companionRegressionEntry, kMethodVarargsKeywords, nullptr});
        appendMethod(MethodEntry{"_decisionValues", decisionValuesEntry, kMethodVarargsKeywords, nullptr});
    }
}

const char* moduleName() { return moduleRecord.name; }

const char* moduleDocumentation() { return moduleRecord.documentation; }

MethodEntry* terminatedMethodTable() {
    if (methodCount < methodTable.size()) methodTable[methodCount++] = MethodEntry{};
    return methodTable.data();
}

}  // namespace tandil
