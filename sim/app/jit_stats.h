// glowtrix-sim --stats: how much of a run our core spent in compiled code,
// and where and why compiled code gave control back to the interpreter (the
// next shape worth compiling is found there).
#pragma once

#include <cstdio>

namespace sim {

class Board;

// Starts counting the ways out of compiled code (our core only).
void start_jit_stats(Board& board);
// Prints the share of the cycles run in compiled code and the most frequent
// ways out of it, each with its address, function and reason.
void print_jit_stats(Board& board, std::FILE* out);

}  // namespace sim
