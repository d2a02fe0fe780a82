// The real glowtrix-sim as a person runs it: from a shell, on a terminal (a
// pseudo-terminal made here) or between pipes. Every run gets the engine
// under test (GLOWTRIX_ENGINE) as --engine.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>

#include <string>
#include <utility>
#include <vector>

namespace test {

// glowtrix-sim's argv: the binary, --engine of the run, then `args`.
std::vector<std::string> sim_args(std::vector<std::string> args);
[[noreturn]] void exec_args(const std::vector<std::string>& args);

struct SimResult {
    int status;  // exit status, 128 + signal when killed
    std::string output;  // stdout and stderr together
};
// Through the shell: `args` is a command-line tail, quoting and redirections
// as in sh; the output is stderr and (unless redirected) stdout.
SimResult run_sim(const std::string& args);

// glowtrix-sim (or any program) on the slave side of a new pseudo-terminal of
// the given size, as it is in a terminal window started from a shell.
struct Session {
    pid_t pid = -1;
    int master = -1;
    std::string output;
    termios before{};

    explicit Session(const std::vector<std::string>& args, unsigned short rows = 24, unsigned short cols = 100);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Reads until `text` has appeared (true) or `seconds` of wall time passed.
    bool read_until(const std::string& text, double seconds = 20);
    // False at end of output.
    bool read_some(int ms);
    // Reads to the end of the output and returns the exit status (-1: killed,
    // also after `seconds` without an end).
    int finish(double seconds = 30);
    termios mode() const;
};

// The same terminal mode, as far as a program running in it notices.
::testing::AssertionResult same_mode(const termios& a, const termios& b);

// Runs `args` with pipes for stdin and stdout (stderr to /dev/null unless
// `err` is given); returns stdout and the exit status.
std::pair<std::string, int> run_piped(const std::vector<std::string>& args, const std::string& input,
                                      std::string* err = nullptr);

// Runs `args` with stdin from the file `input` ("": /dev/null) and the
// output discarded. The exit status (-1 when killed) and the peak resident
// memory of the process in KiB.
struct MeasuredRun {
    int status;
    long peak_kib;
};
MeasuredRun run_measured(const std::vector<std::string>& args, const std::string& input = "");

// Peak memory figures mean something only without AddressSanitizer, whose
// shadow memory swamps them.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kPeakMemoryMeasurable = false;
#else
inline constexpr bool kPeakMemoryMeasurable = true;
#endif

}  // namespace test
