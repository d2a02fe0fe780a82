// The parts of a glowtrix-sim run that a CI job relies on: the texts and
// scenario that decide whether it passes, semihosting, the serial log and
// the JUnit report. The run loop calls in at a few points and otherwise
// runs as it does interactively.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/options.h"
#include "observe/output_file.h"
#include "board/board.h"
#include "scenario/run_check.h"
#include "scenario/semihosting.h"

namespace sim {

// Resolves the escapes and loads the scenario, before anything runs.
// False with a message for a bad text or scenario.
bool prepare_checks(const CiOptions& ci, CheckSettings* out, std::string* error);

class CiRun {
public:
    using Say = std::function<void(const std::string& line)>;
    // `write_out(fd, bytes)` writes the firmware's semihosting output.
    CiRun(Board& board, const CiOptions& ci, CheckSettings checks, const std::string& image, Say say,
          std::function<void(int, const std::string&)> write_out);
    ~CiRun();

    // Opens the serial log; false with a message.
    bool open(std::string* error);

    // A byte channel 0 put on its pin.
    void serial_byte(const MfsUart::TxFrame& f);
    // Bytes to type into channel 0 now.
    std::string take_input() { return check_.take_input(); }
    // How many typed bytes are still queued (see RunCheck::set_unsent).
    void set_unsent(std::function<size_t()> unsent) { check_.set_unsent(std::move(unsent)); }
    // How long the next piece of the run may be, at most `want` seconds.
    double slice(double want) const;
    // After each piece of the run: true when the run is over.
    bool after_slice();
    // The run loop ended with `stop`; `verdict` holds what failed before
    // (bus errors, a reset loop). Adds the stop and the checks' failures to
    // it, prints a line per failure (or that the checks passed), writes the
    // report, and returns the exit status.
    int finish(Verdict* verdict, const Stop& stop);

    bool semihost_exited() const { return semihost_ && semihost_->exited(); }

private:
    Board& board_;
    CiOptions ci_;
    RunCheck check_;
    std::string image_;
    Say say_;
    std::function<void(int, const std::string&)> write_out_;
    std::unique_ptr<Semihosting> semihost_;
    OutputFile log_;  // --serial-log
};

}  // namespace sim
