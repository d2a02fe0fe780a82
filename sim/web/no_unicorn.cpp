// The WebAssembly build has no Unicorn: asking for it is an error the caller
// reports, the core is the engine.
#include <stdexcept>

#include "engine/unicorn_engine.h"

namespace sim {

std::unique_ptr<Engine> make_unicorn_engine() {
    throw std::runtime_error("the Unicorn engine is not part of the WebAssembly build");
}

}  // namespace sim
