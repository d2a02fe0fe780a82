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
#include "session/run_session.h"

namespace sim {

// Resolves the escapes and loads the scenario, before anything runs.
// False with a message for a bad text or scenario.
bool prepare_checks(const CiOptions& ci, CheckSettings* out, std::string* error);

// An observer of the run session (session/run_session.h).
class CiRun : public RunObserver {
public:
    using Say = std::function<void(const std::string& line)>;
    // `write_out(fd, bytes)` writes the firmware's semihosting output.
    CiRun(Board& board, const CiOptions& ci, CheckSettings checks, const std::string& image, Say say,
          std::function<void(int, const std::string&)> write_out);
    ~CiRun();

    // Opens the serial log; false with a message.
    bool open(std::string* error);

    // A frame channel 0 sent: its byte, when on the pin, checked and logged.
    void transmitted(const MfsUart::TxFrame& f) override;
    // Bytes to type into channel 0 now.
    std::string take_input() override { return check_.take_input(); }
    // How many typed bytes are still queued (see RunCheck::set_unsent).
    void set_unsent(std::function<size_t()> unsent) { check_.set_unsent(std::move(unsent)); }
    // How long the next piece of the run may be, at most `want` seconds.
    double slice(double want) const override;
    // Before each piece of the run: true when the run is over.
    bool over() override;
    // The run ended with `stop`: what was still awaited fails, the
    // firmware's exit status and the checks' failure go into `verdict`.
    bool finish(Verdict* verdict, const Stop& stop) override;
    // With the verdict complete: says that the checks passed, and writes the
    // JUnit report (a failure to write it is added to `verdict`).
    void report(Verdict* verdict);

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
