// Our core as an Engine: construction, running to a deadline, stopping,
// and the factory (the parts are listed in core/core.h).
#include "core/core_engine.h"

#include <algorithm>

#include "core/core.h"

namespace sim {
namespace core {

CoreEngine::CoreEngine() : LoopHost(r_) {
    empty_l2_.reset(new Page[kL2Size]);
    for (auto& p : l1_) p = empty_l2_.get();
    execute(true);  // fetches the handler table
    jit_on_ = Jit::available();
    // Whatever may let an exception in stops the dispatch at the next
    // boundary; run() takes it there. Nothing is checked per instruction.
    exceptions_.on_change = [this] { request_irq_check(); };
    exceptions_.clock = [this] { return cycles_; };
}

RunResult CoreEngine::run(uint64_t deadline) {
    if (exceptions_.locked_up()) return lockup_result();
    RunResult res;
    stop_requested_ = false;
    deadline_ = deadline;
    // Interrupts are taken between dispatches: at the start, and whenever
    // the dispatch stopped only to let one in.
    for (bool first = true;; first = false) {
        irq_check_ = false;
        const bool entered = take_interrupts();
        stop_reason_ = StopReason::Deadline;
        if (exceptions_.locked_up()) {
            stop_reason_ = StopReason::Lockup;
            break;
        }
        if (sleep_ != Sleep::None) {
            res.reason = StopReason::Sleep;
            res.pc = sleep_pc_;
            res.message = sleep_ == Sleep::Wfe ? "WFE" : "WFI";
            return res;
        }
        if (stop_requested_ || cycles_ >= deadline_) break;
        limit_ = deadline_;
        step_off_bp_ = first && !entered;
        execute();
        if (stop_reason_ != StopReason::Deadline || stop_requested_) break;
        if (!irq_check_ && sleep_ == Sleep::None && cycles_ >= deadline_) break;
    }
    if (stop_reason_ == StopReason::Deadline && stop_requested_)
        stop_reason_ = StopReason::StopRequested;
    if (stop_reason_ == StopReason::Lockup) {
        stop_requested_ = false;
        return lockup_result();
    }
    res.reason = stop_reason_;
    res.pc = pc_;
    if (stop_reason_ == StopReason::Watchpoint) {
        res.watch_addr = watch_addr_;
        res.watch_kind = watch_kind_;
    }
    stop_requested_ = false;
    return res;
}

// Only ever lowers the deadline (as the interface says, and as the
// Unicorn engine does).
void CoreEngine::set_deadline(uint64_t deadline) {
    if (!stop_requested_ && stop_reason_ == StopReason::Deadline) {
        deadline_ = std::min(deadline_, deadline);
        if (!irq_check_) limit_ = std::min(limit_, deadline);
    }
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
