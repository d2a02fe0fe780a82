// The benchmark's rows for the GDB server: the demo with a debugger attached
// and continuing, three breakpoints set where the show never goes, against
// the same run without the server.
#pragma once

#include <string>

namespace bench {

// Prints the rows and the target (at least 0.9 of the speed without) for
// both engines. False if a run failed.
bool gdb_rows(const std::string& image);

}  // namespace bench
