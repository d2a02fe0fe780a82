// A board with its GDB server, and gdb-multiarch driving it in batch mode.
//
// The server runs in the test's own thread: while GDB works through its
// commands the rig turns the server (and so the board) and collects GDB's
// output, so the test can look at both GDB's view and the board's.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "gdb/gdb_server.h"

namespace test {

class GdbRig {
public:
    explicit GdbRig(const std::string& image = "glowtrix.elf");

    // Runs gdb-multiarch on `elf` (default: the board's image) connected to
    // the server, with `commands` after the connection, and returns all it
    // printed. While the board runs, `interrupt_when` (if set) is asked
    // every turn; when it says so GDB gets a SIGINT, as from Ctrl-C.
    std::string run_gdb(const std::vector<std::string>& commands, const std::string& elf = "",
                        const std::function<bool()>& interrupt_when = nullptr);

    // Turns the server (and the board) for `seconds` of wall time, or until
    // the run is over (killed, or ended by the client's going).
    void turn_for(double seconds);

    // How run_gdb connects: "target remote" or "target extended-remote".
    std::string connect = "target remote";

    sim::Board& board() { return *board_; }
    sim::gdb::GdbServer& server() { return *server_; }
    const std::string& serial() const { return serial_; }
    int gdb_exit_status() const { return status_; }

private:
    std::unique_ptr<sim::Board> board_;
    std::unique_ptr<sim::gdb::GdbServer> server_;
    std::string image_;
    std::string serial_;
    int status_ = -1;
};

// True when every pattern matches `text`, each after the previous match;
// otherwise false with the first that does not in *missing.
bool matches_in_order(const std::string& text, const std::vector<std::string>& patterns, std::string* missing);

}  // namespace test
