// ReleasedInterpreter and HeldInterpreter: the interpreter's save and restore of the calling thread's state.
#include "host/interpreter_release.hpp"

#include "host/api_table.hpp"

namespace tandil {

ReleasedInterpreter::ReleasedInterpreter(bool release) {
    if (release && api().PyEval_SaveThread != nullptr) state_ = api().PyEval_SaveThread();
}

ReleasedInterpreter::~ReleasedInterpreter() {
    if (state_ != nullptr) api().PyEval_RestoreThread(state_);
}

HeldInterpreter::HeldInterpreter(ReleasedInterpreter* release)
    : release_(release != nullptr && release->released() ? release : nullptr) {
    if (release_ != nullptr) api().PyEval_RestoreThread(release_->state_);
}

HeldInterpreter::~HeldInterpreter() {
    if (release_ != nullptr) release_->state_ = api().PyEval_SaveThread();
}

}  // namespace tandil
