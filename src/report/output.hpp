// Standard output, one whole line at a time.
#pragma once

#include <string>

#include "report/line_sink.hpp"

namespace tandil {

// Writes the text and a newline under the stream's lock, then flushes, so
// that lines from tandil never interleave with other output.
void writeLine(const std::string& text);

// A sink that passes every line to writeLine.
LineSink standardOutputSink();

}  // namespace tandil
