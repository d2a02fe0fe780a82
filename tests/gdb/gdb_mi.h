// gdb-multiarch driven through its machine interface (--interpreter=mi2),
// one command at a time, as an editor drives it. While it waits for an
// answer it turns the rig's server, so the board runs when GDB lets it.
#pragma once

#include <sys/types.h>

#include <string>

#include "gdb/gdb_rig.h"

namespace test {

class MiGdb {
public:
    // Starts gdb-multiarch on `elf` (a path), not yet connected.
    MiGdb(GdbRig& rig, const std::string& elf);
    ~MiGdb();
    MiGdb(const MiGdb&) = delete;
    MiGdb& operator=(const MiGdb&) = delete;

    // Sends `command` and returns what GDB printed from then until a line
    // matching `until` (a regular expression) has come; the test fails and
    // gets what came when none does within 20 s of wall time.
    std::string command(const std::string& command, const std::string& until);
    // Waits for output matching `until` without sending anything.
    std::string wait_for(const std::string& until);
    // Turns the server (the board runs if GDB lets it) for `seconds` of wall time.
    void turn_for(double seconds);

private:
    void pump(int wait_ms);

    GdbRig& rig_;
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string text_;  // what GDB printed and no wait has taken yet
};

}  // namespace test
