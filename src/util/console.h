#pragma once
// The plain step lines some commands print for whoever runs the application from a terminal
// ("[BRQ] ..." on standard error, "[wallet_balance] ..." on standard output), beside the log.

#include <string_view>

namespace dravik::console {

// One whole line per call, newline added and flushed; lines of concurrent commands never
// interleave within a line.
void out_line(std::string_view line);
void err_line(std::string_view line);

}  // namespace dravik::console
