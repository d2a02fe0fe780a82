// The linker script with statics of every alignment: the link-test images
// link_align1 ... link_align8 (example/linktest/aligned_statics.cpp) hold an
// initialised and a zero-initialised static of 1, 2, 4 or 8-byte alignment
// next to one-byte ones. Each links, and at main its RAM is as C promises:
// every static on its alignment with its value, and everything from the end
// of the initialised statics to the stack top zero, alignment padding too.
#include <gtest/gtest.h>

#include <vector>

#include "support/firmware.h"

namespace {

struct AlignCase {
    unsigned align;
    std::vector<uint8_t> data_bytes;  // initial value of link_data_aligned
};

void PrintTo(const AlignCase& c, std::ostream* os) { *os << c.align << "-byte"; }

class StaticAlignment : public ::testing::TestWithParam<AlignCase> {};

TEST_P(StaticAlignment, LinksAndStartsMainWithItsStaticsInPlace) {
    const AlignCase& c = GetParam();
    const std::string image = "link_align" + std::to_string(c.align) + ".elf";
    auto board = test::board_at_main({}, image);
    const uint32_t data_end = board->symbol("__data_end");
    const uint32_t bss_start = board->symbol("__bss_start");
    const uint32_t sp_top = board->symbol("__initial_sp");

    for (const char* name : {"link_data_aligned", "link_bss_aligned"}) {
        const auto s = board->find_symbol(name);
        ASSERT_TRUE(s) << name;
        EXPECT_EQ(s->value % c.align, 0u) << name;
        EXPECT_EQ(s->size, c.align) << name;
    }
    EXPECT_LT(board->symbol("link_data_aligned"), data_end);
    EXPECT_GE(board->symbol("link_bss_aligned"), bss_start);

    // Initialised statics hold their values ...
    EXPECT_EQ(board->read8(board->symbol("link_data_byte")), 0x5Au);
    EXPECT_EQ(board->read32(board->symbol("link_data_word")), 0x600DF00Du);
    EXPECT_EQ(board->read_bytes(board->symbol("link_data_aligned"), c.align), c.data_bytes);

    // ... the zero-initialised ones start after no more padding than their
    // alignment asks for, and every byte from the end of the initialised
    // statics up to the stack top is zero, the padding included, although RAM
    // powered on with a non-zero pattern.
    const uint32_t bss_align = c.align > 4 ? c.align : 4;  // the section starts on a word at least
    EXPECT_EQ(bss_start, (data_end + bss_align - 1) / bss_align * bss_align);
    ASSERT_NE(board->options().ram_fill, 0u);
    const std::vector<uint8_t> rest = board->read_bytes(data_end, sp_top - data_end);
    for (size_t i = 0; i < rest.size(); ++i)
        ASSERT_EQ(rest[i], 0u) << "at 0x" << std::hex << data_end + i << " (zero-fill from 0x" << data_end << ")";
    EXPECT_TRUE(board->bus().errors().empty()) << test::bus_errors(board->bus());
}

INSTANTIATE_TEST_SUITE_P(
    Images, StaticAlignment,
    ::testing::Values(AlignCase{1, {0x11}}, AlignCase{2, {0x21, 0x11}}, AlignCase{4, {0x41, 0x42, 0x21, 0x11}},
                      AlignCase{8, {0x81, 0x82, 0x83, 0x84, 0x41, 0x42, 0x21, 0x11}}),
    [](const auto& info) { return std::to_string(info.param.align) + "Byte"; });

}  // namespace
