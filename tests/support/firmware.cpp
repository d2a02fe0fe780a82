/*
 * Builds simulated boards on the engine under test and turns their bus logs into test verdicts.
 * board_at_main starts from make_board, which takes its engine from engine_under_test. accesses_in
 * cuts one address range out of the log, in a form that same_accesses can compare with a table.
 * Failed loads and runs are recorded as non-fatal expectations, so the caller gets a board back
 * even then.
 */
#include "support/firmware.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace test {

sim::EngineKind engine_under_test() {
    sim::EngineKind kind = sim::BoardOptions{}.engine;
    if (const char* e = std::getenv("GLOWTRIX_ENGINE")) {
        const bool known = sim::parse_engine_kind(e, &kind);
        EXPECT_TRUE(known) << "GLOWTRIX_ENGINE=" << e << " names no engine";
    }
    return kind;
}

std::unique_ptr<sim::Board> make_board(sim::BoardOptions options, const std::string& image) {
    // Replaces whatever engine the caller put in options, so that one run of the suite stays on
    // one engine.
    options.engine = engine_under_test();
    auto board = std::make_unique<sim::Board>(options);
    std::string error;
    const bool ok = board->load(image_path(image), &error);
    EXPECT_TRUE(ok) << error;
    return board;
}

std::unique_ptr<sim::Board> board_at_main(sim::BoardOptions options, const std::string& image) {
    auto board = make_board(options, image);
    const sim::RunOutcome o = board->run_until_symbol("main", 0.1);
    EXPECT_TRUE(o.reached()) << sim::describe(o);
    return board;
}

// Only the start address counts: with [0x100, 0x104) an access at 0x100 is kept and one at 0x104
// is not.
std::vector<sim::BusAccess> accesses_in(const sim::Bus& bus, uint32_t lo, uint32_t hi) {
    std::vector<sim::BusAccess> out;
    for (const sim::BusAccess& a : bus.log())
        if (a.addr >= lo && a.addr < hi) out.push_back(a);
    return out;
}

namespace {
std::string show(bool write, unsigned bits, uint32_t addr, uint32_t value) {
    char b[64];
    std::snprintf(b, sizeof b, "%s%-2u 0x%08X 0x%X", write ? "W" : "R", bits, addr, value);
    return b;
}
}  // namespace

::testing::AssertionResult same_accesses(const std::vector<sim::BusAccess>& got, const std::vector<Expect>& want) {
    // A difference in length ends the loop below before it can index past the shorter list. got
    // holds sizes in bytes and want in bits, so a size of 2 matches 16.
    bool same = got.size() == want.size();
    for (size_t i = 0; same && i < got.size(); ++i)
        same = got[i].write == want[i].write && got[i].size * 8u == want[i].bits && got[i].addr == want[i].addr &&
               got[i].value == want[i].value;
    if (same) return ::testing::AssertionSuccess();
    std::ostringstream s;
    s << "accesses differ\n   got                          want\n";
    for (size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
        std::string g = i < got.size() ? show(got[i].write, got[i].size * 8u, got[i].addr, got[i].value) : "";
        std::string w = i < want.size() ? show(want[i].write, want[i].bits, want[i].addr, want[i].value) : "";
        // A row that one list lacks is an empty string on that side, so it gets the star too.
        s << (g == w ? "   " : " * ") << g << std::string(g.size() < 29 ? 29 - g.size() : 1, ' ') << w << "\n";
    }
    return ::testing::AssertionFailure() << s.str();
}

std::string bus_errors(const sim::Bus& bus) {
    std::ostringstream s;
    for (const sim::BusError& e : bus.errors()) s << e.message << " (" << sim::format_access(e.access) << ")\n";
    return s.str();
}

}  // namespace test
