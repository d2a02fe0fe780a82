#include <string>

#include "fuzz_targets.h"
#include "scenario/scenario.h"

namespace fuzz {

void scenario_file(const uint8_t* data, size_t n) {
    sim::Scenario sc;
    std::string error;
    sim::parse_scenario(std::string(reinterpret_cast<const char*>(data), n), "fuzz.yaml", &sc, &error);
    for (const sim::Step& s : sc.steps) (void)sim::describe(s);
}

}  // namespace fuzz
