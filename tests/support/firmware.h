// Shared test support: the real firmware images and a board running them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "board/board.h"

namespace test {

inline std::string image_path(const std::string& name = "glowtrix.elf") {
    return std::string(GLOWTRIX_FIRMWARE_DIR) + "/" + name;
}

// The engine the suite runs on: GLOWTRIX_ENGINE (unicorn or core), the
// board's default when unset. CTest runs the whole suite once per engine.
sim::EngineKind engine_under_test();

// A powered-on board with `image` loaded; fails the test if it cannot load.
std::unique_ptr<sim::Board> make_board(sim::BoardOptions options = {}, const std::string& image = "glowtrix.elf");

// A board that has run from reset to the entry of main.
std::unique_ptr<sim::Board> board_at_main(sim::BoardOptions options = {},
                                          const std::string& image = "glowtrix.elf");

// The logged accesses inside [lo, hi), in order.
std::vector<sim::BusAccess> accesses_in(const sim::Bus& bus, uint32_t lo, uint32_t hi);

// One expected access for table-driven comparisons.
struct Expect {
    bool write;
    unsigned bits;
    uint32_t addr;
    uint32_t value;
};
inline constexpr bool R = false;
inline constexpr bool W = true;

// Compares accesses with expectations, printing both lists on a mismatch.
::testing::AssertionResult same_accesses(const std::vector<sim::BusAccess>& got, const std::vector<Expect>& want);

// Prints every bus error, for a failing EXPECT on errors().empty().
std::string bus_errors(const sim::Bus& bus);

}  // namespace test
