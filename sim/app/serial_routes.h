// glowtrix-sim --serial N=WHERE: where a serial channel's line goes. Channel 0
// is the console (this terminal, or --pty) unless routed elsewhere; channels
// 1 and 3 go nowhere unless routed: to standard output, to a pseudo-terminal
// of their own (whose keys come back into the channel), or to a file.
//
// Like --pty, the board waits for a program to open each pseudo-terminal
// unless --pty-no-wait or a debugger says otherwise.
//
// A channel's bytes are those that reach its output pin. Channel 1 has no
// pins on this board: a route for it is a wire on the channel's own output
// signal, so it takes every byte the channel sends with its output enabled.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/console_io.h"
#include "app/terminal.h"
#include "board/board.h"
#include "board/typed_keys.h"
#include "observe/output_file.h"

namespace sim {

struct SerialRoute {
    enum class To { Stdout, Pty, File };
    unsigned channel = 0;
    To to = To::Stdout;
    std::string path;  // To::File
};

// The channels the chip has.
inline constexpr unsigned kSerialChannels[] = {0, 1, 3};

// "1=stdout", "3=pty", "1=file:log.txt". False with a message.
bool parse_serial_route(const std::string& text, SerialRoute* out, std::string* error);
// Adds `r` to `routes`; a channel routed twice, or two channels into one
// file, is refused with a message.
bool add_serial_route(std::vector<SerialRoute>* routes, const SerialRoute& r, std::string* error);

// The routes of channels other than 0 while the board runs.
class SerialRoutes {
public:
    SerialRoutes();
    ~SerialRoutes();
    SerialRoutes(const SerialRoutes&) = delete;
    SerialRoutes& operator=(const SerialRoutes&) = delete;

    // Makes the pseudo-terminals, opens the files and takes each routed
    // channel's output. With `wait`, the board is to wait until a program
    // has opened each pseudo-terminal (terminals() for the wait). False with
    // a message.
    bool open(Board& board, const std::vector<SerialRoute>& routes, bool wait, std::string* error);
    std::vector<PseudoTerminal*> terminals();
    // One line on stderr for each route: where the channel goes.
    void announce() const;
    // After a slice: writes what each channel sent since, and hands each
    // channel the next key from its pseudo-terminal when it takes one.
    // Closed when standard output's reader went away; Failed with `error`.
    WriteResult pass(std::string* error);
    // At the end: writes what is left and closes the files; false with `error`.
    bool close(std::string* error);

private:
    struct Line;
    std::vector<std::unique_ptr<Line>> lines_;
    bool wait_ = false;
};

}  // namespace sim
