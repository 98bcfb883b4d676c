// LineSink: where a solve loop sends its output lines, one whole line at a time.
#pragma once

#include <string>

#include "report/progress_table.hpp"

namespace tandil {

// The text comes without its newline. A progress row also comes as the record
// it was formatted from (null for the header and the messages), so that a
// reader need not parse the text back. A sink without a function drops lines.
struct LineSink {
    void (*function)(const std::string& text, const ProgressRow* row, void* environment) = nullptr;
    void* environment = nullptr;
};

inline void sendLine(const LineSink& sink, const std::string& text, const ProgressRow* row = nullptr) {
    if (sink.function != nullptr) sink.function(text, row, sink.environment);
}

}  // namespace tandil
