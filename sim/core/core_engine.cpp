// Our core as an Engine: construction, running to a deadline, stopping,
// and the factory (the parts are listed in core/core.h).
#include "core/core_engine.h"

#include <algorithm>

#include "core/core.h"

namespace sim {
namespace core {

CoreEngine::CoreEngine() {
    empty_l2_.reset(new Page[kL2Size]);
    for (auto& p : l1_) p = empty_l2_.get();
    execute(true);  // fetches the handler table
}

RunResult CoreEngine::run(uint64_t deadline) {
    RunResult res;
    if (locked_) {
        res.reason = StopReason::Lockup;
        res.pc = lock_pc_;
        res.message = "core is locked up";
        return res;
    }
    stop_requested_ = false;
    stop_reason_ = StopReason::Deadline;
    limit_ = deadline;
    execute();
    if (stop_reason_ == StopReason::Deadline && stop_requested_)
        stop_reason_ = StopReason::StopRequested;
    res.reason = stop_reason_;
    res.pc = stop_reason_ == StopReason::Lockup ? lock_pc_ : pc_;
    if (stop_reason_ == StopReason::Lockup) res.message = "fault while in HardFault (lockup)";
    stop_requested_ = false;
    return res;
}

// Only ever lowers the deadline (as the interface says, and as the
// Unicorn engine does).
void CoreEngine::set_deadline(uint64_t deadline) {
    if (!stop_requested_ && stop_reason_ == StopReason::Deadline)
        limit_ = std::min(limit_, deadline);
}

void CoreEngine::request_stop() {
    stop_requested_ = true;
    limit_ = 0;
}

}  // namespace core

std::unique_ptr<Engine> make_core_engine() {
    return std::make_unique<core::CoreEngine>();
}

}  // namespace sim
