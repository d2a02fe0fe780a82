// The firmware images run in lockstep on our core and on Unicorn, each
// engine on a board of its own: registers, flags, faults, cycles, every
// peripheral access and RAM agree after every instruction, through
// interrupts (taken at the same boundary), sleeps and wake-ups.
#include <gtest/gtest.h>

#include "core/lockstep.h"
#include "support/firmware.h"

namespace {

struct ImageCase {
    const char* image;
    uint64_t instructions;
    bool prints;  // sends on serial channel 0
    unsigned exceptions;  // at least this many taken (SysTick, PendSV, SVC)
};

void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.image; }

class LockstepImages : public ::testing::TestWithParam<ImageCase> {};

std::unique_ptr<sim::Board> board_on(sim::EngineKind kind, const std::string& image) {
    sim::BoardOptions opt;
    opt.engine = kind;
    auto board = std::make_unique<sim::Board>(opt);
    std::string error;
    EXPECT_TRUE(board->load(test::image_path(image), &error)) << error;
    return board;
}

TEST_P(LockstepImages, CoreAndUnicornAgreeFromReset) {
    const ImageCase& c = GetParam();
    auto core = board_on(sim::EngineKind::Core, c.image);
    auto uni = board_on(sim::EngineKind::Unicorn, c.image);

    sim::LockstepOptions opt;
    opt.max_insns = c.instructions;
    opt.memory = {{sim::Board::kRamBase, sim::Board::kRamSize}};
    opt.memory_every = 997;
    opt.compare_cycles = true;
    // The models of each board see time pass and fire their events.
    opt.after_step = [&] {
        core->timebase().fire_due(core->engine().cycles());
        uni->timebase().fire_due(uni->engine().cycles());
    };
    // Both asleep: time jumps to the next event on both boards.
    opt.on_sleep = [&] {
        const uint64_t next = core->timebase().next_event();
        if (next != uni->timebase().next_event() || next == UINT64_MAX) return false;
        for (sim::Board* b : {core.get(), uni.get()}) {
            if (next > b->engine().cycles()) b->engine().add_cycles(next - b->engine().cycles());
            b->timebase().fire_due(b->engine().cycles());
        }
        return true;
    };
    unsigned taken = 0;
    core->engine().exceptions().on_taken = [&](unsigned) { ++taken; };
    const sim::LockstepResult r = sim::lockstep(core->engine(), uni->engine(), opt);
    EXPECT_FALSE(r.diverged) << "after " << r.instructions << " instructions, at 0x" << std::hex << r.pc << ": "
                             << r.what;
    EXPECT_EQ(r.instructions, c.instructions) << (r.stopped ? sim::stop_reason_name(r.stop.reason) : "");

    // The boards saw the same peripheral traffic, access for access.
    const auto& la = core->bus().log();
    const auto& lb = uni->bus().log();
    ASSERT_EQ(la.size(), lb.size());
    for (size_t i = 0; i < la.size(); ++i) {
        ASSERT_EQ(la[i].addr, lb[i].addr) << "access " << i;
        ASSERT_EQ(la[i].write, lb[i].write) << "access " << i;
        ASSERT_EQ(la[i].size, lb[i].size) << "access " << i;
        ASSERT_EQ(la[i].value, lb[i].value) << "access " << i;
        ASSERT_EQ(la[i].cycle, lb[i].cycle) << "access " << i;
    }
    // Far enough to have left the start-up code and sent the banner.
    if (c.prints) {
        EXPECT_GT(core->uart(0).sent().size(), 0u);
    }
    EXPECT_GE(taken, c.exceptions);
    if (c.exceptions == 0) {
        EXPECT_EQ(taken, 0u) << "the demo and the console never take an exception";
    }
    EXPECT_TRUE(core->bus().errors().empty()) << test::bus_errors(core->bus());
}

INSTANTIATE_TEST_SUITE_P(Images, LockstepImages,
                         ::testing::Values(ImageCase{"glowtrix.elf", 120000, true, 0},
                                           ImageCase{"console.elf", 120000, true, 0},
                                           ImageCase{"ticker.elf", 400000, true, 1000},
                                           ImageCase{"tests/round_robin.elf", 300000, false, 500}),
                         [](const auto& info) {
                             std::string n = info.param.image;
                             n = n.substr(n.rfind('/') + 1);
                             return n.substr(0, n.find('.'));
                         });

}  // namespace
