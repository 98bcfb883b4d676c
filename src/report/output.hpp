// Standard output, one whole line at a time.
#pragma once

#include <string>

namespace tandil {

// Writes the text and a newline under the stream's lock, then flushes, so
// that lines from tandil never interleave with other output.
void writeLine(const std::string& text);

}  // namespace tandil
