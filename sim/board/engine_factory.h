// Choosing the board's CPU engine. This sits above both engines (our core
// and, unless the build leaves it out with GLOWTRIX_WITH_UNICORN=OFF, the
// Unicorn reference), so the engine layer itself never includes either.
#pragma once

#include <memory>
#include <string>

#include "engine/engine.h"

namespace sim {

enum class EngineKind { Unicorn, Core };

// Null when the build has no such engine (Unicorn left out).
std::unique_ptr<Engine> make_engine(EngineKind kind);
// "unicorn" or "core"; returns false for anything else.
bool parse_engine_kind(const std::string& name, EngineKind* out);

}  // namespace sim
