// ProgressCallback: the closure the solve loops call with their progress.
#pragma once

#include "shared/solve_result.hpp"

namespace tandil {

// Returning true asks the loop to stop. The environment is handed back to the
// function unchanged; a closure without one passes nullptr.
struct ProgressCallback {
    bool (*function)(const SolveResult& progress, void* environment) = nullptr;
    void* environment = nullptr;
};

// A closure needs its function to be callable; an environment alone is not a
// callback (calling through a missing function would crash the process).
inline bool isPresent(const ProgressCallback& callback) { return callback.function != nullptr; }

}  // namespace tandil
