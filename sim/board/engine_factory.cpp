/*
 * Turns a name into an engine kind and a kind into an engine. "unicorn" parses in every build,
 * even where make_engine then returns null, so check the pointer too.
 */
#include "board/engine_factory.h"

#include "core/core_engine.h"
#ifdef GLOWTRIX_WITH_UNICORN
#include "unicorn/unicorn_engine.h"
#endif

namespace sim {

std::unique_ptr<Engine> make_engine(EngineKind kind) {
    switch (kind) {
        case EngineKind::Unicorn:
#ifdef GLOWTRIX_WITH_UNICORN
            return make_unicorn_engine();
#else
            return nullptr;
#endif
        case EngineKind::Core:
            return make_core_engine();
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
    // Matching is case-sensitive, and *out keeps its old value here.
    return false;
}

}  // namespace sim
