#include "engine/engine.h"

#include "core/core_engine.h"
#include "engine/unicorn_engine.h"

namespace sim {

const char* fault_kind_name(FaultKind k) {
    switch (k) {
        case FaultKind::None: return "none";
        case FaultKind::ReadUnmapped: return "read of unmapped memory";
        case FaultKind::WriteUnmapped: return "write to unmapped memory";
        case FaultKind::FetchUnmapped: return "instruction fetch from unmapped memory";
        case FaultKind::UndefinedInstruction: return "undefined instruction";
        case FaultKind::Unaligned: return "unaligned access";
        case FaultKind::BadExcReturn: return "invalid EXC_RETURN";
        case FaultKind::BadVector: return "vector without the Thumb bit";
    }
    return "?";
}

const char* stop_reason_name(StopReason r) {
    switch (r) {
        case StopReason::Deadline: return "deadline";
        case StopReason::Breakpoint: return "breakpoint";
        case StopReason::StopRequested: return "stop requested";
        case StopReason::SelfLoop: return "self loop";
        case StopReason::Lockup: return "lockup";
        case StopReason::Sleep: return "asleep";
        case StopReason::Error: return "engine error";
    }
    return "?";
}

std::unique_ptr<Engine> make_engine(EngineKind kind) {
    switch (kind) {
        case EngineKind::Unicorn: return make_unicorn_engine();
        case EngineKind::Core: return make_core_engine();
    }
    return nullptr;
}

bool parse_engine_kind(const std::string& name, EngineKind* out) {
    if (name == "unicorn") {
        *out = EngineKind::Unicorn;
        return true;
    }
    if (name == "core") {
        *out = EngineKind::Core;
        return true;
    }
    return false;
}

}  // namespace sim
