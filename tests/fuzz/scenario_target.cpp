/*
 * Parses the input as scenario text, then describes whatever steps sc holds, without looking at
 * the error first.
 */
#include <string>

#include "fuzz_targets.h"
#include "scenario/scenario.h"

namespace fuzz {

void scenario_file(const uint8_t* data, size_t n) {
    sim::Scenario sc;
    std::string error;
    sim::parse_scenario(std::string(reinterpret_cast<const char*>(data), n), "fuzz.yaml", &sc, &error);
    for (size_t i = 0; i < sc.steps.size(); ++i) (void)sim::describe(sc.steps[i]);
}

}  // namespace fuzz
