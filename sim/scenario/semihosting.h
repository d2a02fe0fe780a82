// ARM semihosting, as QEMU's -semihosting and debug probes offer it: the
// firmware executes BKPT 0xAB with an operation number in r0 and its
// argument (a value or the address of a parameter block) in r1; the host
// carries the operation out and leaves the result in r0.
//
// Served here: console output (SYS_WRITEC, SYS_WRITE0, SYS_WRITE to handles
// 1 and 2), console input (SYS_READC, SYS_READ from handle 0), the ":tt"
// console handles and the ":semihosting-features" file (which tells the C
// library that SYS_EXIT_EXTENDED is served), SYS_ISTTY, SYS_CLOSE of them, SYS_CLOCK, SYS_ELAPSED and
// SYS_TICKFREQ in simulated time, SYS_TIME, SYS_ERRNO, and SYS_EXIT and
// SYS_EXIT_EXTENDED, which end the run. There is no access to the host's
// files: opening anything but ":tt", and every other file operation,
// returns -1. Operations not served return -1 and are reported once.
//
// The firmware is untrusted: every pointer and length a call passes is
// checked against the board's memory map before the host allocates, reads
// or writes anything, and the host writes only where a CPU store may (RAM,
// not flash). A call given a bad buffer fails as it defines (-1, or for
// SYS_READ and SYS_WRITE the whole count not transferred), errno EFAULT,
// and the first such call of each kind is reported.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "board/board.h"

namespace sim {

class Semihosting {
public:
    // The host side of the console: write to stdout (1) or stderr (2);
    // read one byte (-1 at the end of input); say something to the user.
    struct Host {
        std::function<void(int fd, const std::string& bytes)> write;
        std::function<int()> read_char;
        std::function<void(const std::string& message)> report;
    };
    // ADP_Stopped_ApplicationExit: a normal exit of the application.
    static constexpr uint32_t kApplicationExit = 0x20026;

    // Serves BKPT 0xAB on the board's CPU from now on.
    Semihosting(Board& board, Host host);
    ~Semihosting();
    Semihosting(const Semihosting&) = delete;
    Semihosting& operator=(const Semihosting&) = delete;

    // SYS_EXIT or SYS_EXIT_EXTENDED was called: the run is over.
    bool exited() const { return exited_; }
    // The exit status: the application's own code for a normal exit, 1 for
    // any other reason (see exit_message).
    int exit_status() const { return exit_status_; }
    const std::string& exit_message() const { return exit_message_; }

private:
    bool call(uint8_t imm);
    uint32_t serve(uint32_t op, uint32_t arg);
    struct Transfer {
        uint32_t handle, buffer, length;
    };
    Transfer transfer(uint32_t op, uint32_t arg);
    uint32_t write(uint32_t op, uint32_t arg);
    uint32_t read(uint32_t op, uint32_t arg);
    // Firmware memory, as a CPU access by `op` would see it (see check()).
    void check(uint32_t op, uint32_t addr, uint64_t n, bool write);
    bool allowed(uint32_t op, uint32_t addr, uint64_t n, bool write);
    uint32_t word(uint32_t op, uint32_t addr);
    std::string bytes(uint32_t op, uint32_t addr, uint32_t n);
    void store(uint32_t op, uint32_t addr, const void* data, uint32_t n);
    void exit_with(uint32_t reason, uint32_t subcode, bool has_subcode);
    uint32_t refuse(uint32_t op, int err, bool files);

    Board& board_;
    Host host_;
    int errno_ = 0;
    bool exited_ = false;
    int exit_status_ = 0;
    std::string exit_message_;
    std::set<uint32_t> reported_;
    double start_time_ = 0;  // host time (epoch seconds) when the run began
    uint32_t features_pos_ = 0;  // read position in ":semihosting-features"
};

}  // namespace sim
