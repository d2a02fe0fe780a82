/*
 * Sorts engine outcomes into good and bad ends, and turns a run's failures into an exit status and
 * a line of text. Both exit_status and verdict_line go through deciding_failure, so they speak of
 * the same failure. Failures stay in the order they were added, and that order settles ties.
 */
#include "session/verdict.h"

#include <cstdio>

namespace sim {

bool ended_badly(const RunOutcome& o) {
    switch (o.what) {
        case Outcome::Trap:
        case Outcome::Lockup:
        case Outcome::Asleep:
        case Outcome::Error: return true;
        case Outcome::Reached:
        case Outcome::Breakpoint:
        case Outcome::TimeUp:
        case Outcome::Stopped:
        case Outcome::Watchpoint: return false;
    }
    return false;
}

void Verdict::fail(Ending ending, int status, double seconds, std::string reason) {
    failures_.push_back(Failure{ending, status, seconds, std::move(reason)});
}


bool Verdict::has(Ending e) const {
    for (const Failure& f : failures_)
        if (f.ending == e) return true;
    return false;
}

const Failure* deciding_failure(const Verdict& v) {
    // A status of 0 (--timeout-exit-code 0) reports a failure without failing
    // the run: any other failure decides before it.
    const Failure* d = nullptr;
    // The strict < keeps the earlier of two equal statuses: 0, 42, 3, 3 picks the first 3. The
    // pointer leads into v's own vector, so adding a failure to v can leave it dangling.
    for (const Failure& f : v.failures())
        if (!d || (f.status != kExitOk && (d->status == kExitOk || f.status < d->status))) d = &f;
    return d;
}

int exit_status(const Verdict& v) {
    const Failure* d = deciding_failure(v);
    return d ? d->status : kExitOk;
}

std::string failure_line(const Failure& f) {
    char head[64];
    std::snprintf(head, sizeof head, "failed at %.6f s simulated: ", f.seconds);
    return head + f.reason;
}

std::string verdict_line(const Verdict& v) {
    const Failure* d = deciding_failure(v);
    return d ? failure_line(*d) : "";
}

}  // namespace sim
