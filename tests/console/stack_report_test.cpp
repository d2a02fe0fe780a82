// Stack depth of the console library on the real image. Every call made
// through the console rig paints the free stack first and records the
// deepest word it wrote; at the end of the run the deepest use per image is
// printed and checked against the image's stack (512 bytes for the demo
// image). The test below walks each routine's deepest path on its own, so
// that the figure is there also when a test runs alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/console_rig.h"

namespace {

using namespace test::console;

class StackReport : public ::testing::Environment {
public:
    void TearDown() override {
        for (const StackRecord& r : deepest_stack_use()) {
            std::printf("[ stack    ] %s: deepest stack use %u of %u bytes (%s)\n", r.image.c_str(),
                        r.bytes, r.stack_size, r.routine.c_str());
            EXPECT_LE(r.bytes, r.stack_size)
                << r.image << ": " << r.routine << " overran the stack";
        }
    }
};

const ::testing::Environment* const kStackReport =
    ::testing::AddGlobalTestEnvironment(new StackReport);

TEST(ConsoleStack, DeepestPathOfEveryRoutineFitsTheStack) {
    auto board = console_board();
    const uint32_t size = board->symbol("__initial_sp") - board->symbol("__stack_limit");
    const uint32_t buf = kScratch;
    const uint32_t keyword = place(*board, kScratch + 0x200, "set");
    const std::string long_line(300, 'x');
    struct Path {
        std::string routine;
        std::vector<uint32_t> args;
        std::vector<Key> keys;
    };
    const Path paths[] = {
        {"Uart_Init", {0, 347}, {}},
        {"puts", {place(*board, kScratch + 0x300, "hello")}, {}},
        {"puthex", {0xDEADBEEF, 65}, {}},
        {"putdec", {4294967295u}, {}},
        {"ASCIItobin", {'f'}, {}},
        {"upcase", {'q'}, {}},
        {"getkey", {'1', '4'}, typed("x9\x1B")},
        {"getkey", {'1', '4'}, typed("x2")},
        {"Inputhex", {8}, typed("1g2345678")},
        {"Inputhex", {8}, typed("12\x1B")},
        {"receive_line", {}, typed(long_line + "\r")},
        {"receive_line_echo", {buf}, typed(long_line + "\r")},
        {"scan_line", {keyword}, {}},
        {"Uart_HasData", {0}, {}},
        {"getch", {}, typed("a")},
        {"__write", {1, keyword, 3}, {}},
        {"__read", {0, buf, 8}, typed("ab\r")},
        {"__close", {5}, {}},
        {"sbrk", {8}, {}},
    };
    for (const Path& p : paths) {
        const CallResult r = call(*board, p.routine, p.args, p.keys);
        EXPECT_TRUE(r.returned) << p.routine << ": " << sim::describe(r.outcome);
        std::printf("[ stack    ] %-18s %3u bytes\n", p.routine.c_str(), r.stack_bytes);
        EXPECT_LE(r.stack_bytes, size) << p.routine;
    }
}

}  // namespace
