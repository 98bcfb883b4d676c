// Line output through C stdio, the stream the host interpreter shares.
#include "report/output.hpp"

#include <cstdio>

namespace tandil {

void writeLine(const std::string& text) {
    flockfile(stdout);
    fwrite_unlocked(text.data(), 1, text.size(), stdout);
    fputc_unlocked('\n', stdout);
    fflush_unlocked(stdout);
    funlockfile(stdout);
}

LineSink standardOutputSink() {
    return LineSink{[](const std::string& text, const ProgressRow*, void*) { writeLine(text); }, nullptr};
}

}  // namespace tandil
