// The image's memory map and exception vector table, read from the real
// ELF and from the flash of a powered-on board.
#include <gtest/gtest.h>

#include "support/firmware.h"

namespace {

using sim::Board;

// Checks the linked image against a fixed memory map, using a fresh board for each test. Expected
// addresses come from the ELF's symbols and actual contents from the board's memory, so a table
// that disagrees with the symbols fails even if each looks plausible alone. The tests read memory
// and symbols without running the firmware.
class ImageLayout : public ::testing::Test {
protected:
    void SetUp() override { board = test::make_board(); }
    uint32_t word(unsigned i) { return board->read32(Board::kImageBase + 4 * i); }
    // Vector entries carry bit 0 set to select Thumb state, while the symbol's address is even:
    // code at 0x4100 appears in the table as 0x4101.
    uint32_t handler(const char* name) { return board->symbol(name) | 1; }
    std::unique_ptr<Board> board;
};

TEST_F(ImageLayout, VectorTableAt0x4000) {
    EXPECT_EQ(board->symbol("__Vectors"), 0x4000u);
    // 0xC0 bytes are 48 words: 16 for the stack pointer and system exceptions, then 32 for
    // interrupts.
    EXPECT_EQ(board->symbol("__Vectors_Size"), 0xC0u);
    EXPECT_EQ(board->symbol("__Vectors_End"), 0x4000u + 0xC0u);

    EXPECT_EQ(word(0), 0x20000348u);
    EXPECT_EQ(word(0), board->symbol("__initial_sp"));
    EXPECT_EQ(word(1), handler("Reset_Handler"));
    EXPECT_EQ(word(2), handler("NMI_Handler"));
    EXPECT_EQ(word(3), handler("HardFault_Handler"));
    // The gaps in this list are 11, 14 and 15, whose handlers are checked below.
    for (unsigned i : {4u, 5u, 6u, 7u, 8u, 9u, 10u, 12u, 13u}) EXPECT_EQ(word(i), 0u) << "word " << i;
    EXPECT_EQ(word(11), handler("SVC_Handler"));
    EXPECT_EQ(word(14), handler("PendSV_Handler"));
    EXPECT_EQ(word(15), handler("SysTick_Handler"));
    for (unsigned i = 16; i < 48; ++i) EXPECT_EQ(word(i), handler("Default_Handler")) << "word " << i;
}

TEST_F(ImageLayout, InterruptNamesShareTheDefaultHandler) {
    // Equal addresses mean the names are aliases, so one shared loop serves them all.
    const uint32_t def = board->symbol("Default_Handler");
    EXPECT_EQ(board->symbol("DummyIRQHandler"), def);
    for (const char* name :
         {"ADC0_IRQHandler", "BT0_3_FLASH_IRQHandler", "CSV_IRQHandler", "DMAC0_IRQHandler", "DMAC1_IRQHandler",
          "DT_QDU_IRQHandler", "EXINT0_7_IRQHandler", "LVD_IRQHandler", "MFS0_RX_IRQHandler", "MFS0_TX_IRQHandler",
          "MFS1_RX_IRQHandler", "MFS1_TX_IRQHandler", "MFS3_RX_IRQHandler", "MFS3_TX_IRQHandler",
          "MFT_FRT_IRQHandler", "MFT_IPC_IRQHandler", "MFT_OPC_IRQHandler", "MFT_WFG_DTIF_IRQHandler",
          "PPG_IRQHandler", "SWDT_IRQHandler", "TIM_IRQHandler"})
        EXPECT_EQ(board->symbol(name), def) << name;
}

TEST_F(ImageLayout, TrapHandlersBranchToThemselves) {
    // 0xE7FE encodes an offset of -4 bytes; Thumb's PC reads 4 ahead, so the branch lands on
    // itself.
    for (const char* name :
         {"NMI_Handler", "HardFault_Handler", "SVC_Handler", "PendSV_Handler", "SysTick_Handler", "Default_Handler"})
        EXPECT_EQ(board->read16(board->symbol(name)), 0xE7FE) << name;  // b .
}

TEST_F(ImageLayout, NothingBelow0x4000AndStaticsBelowTheStack) {
    for (const sim::Segment& s : board->image().segments()) {
        const bool in_ram = s.addr >= Board::kRamBase;
        if (!in_ram) {
            EXPECT_GE(s.addr, 0x4000u) << "segment in the flash below the image";
        }
    }
    const uint32_t stack_top = board->symbol("__initial_sp");
    // With the top at 0x20000348, the 512-byte stack reaches down to 0x20000148.
    const uint32_t stack_bottom = stack_top - 512;
    // The ARM procedure call standard requires 8-byte stack alignment at public calls.
    EXPECT_EQ(stack_top % 8, 0u);
    // Every object in RAM lies below the stack.
    for (const char* name : {"SystemCoreClock", "u8IoRegisterRead", "UART_BASE", "u8DefaultUart", "line_buffer",
                             "line_buffer_ptr", "tbuf", "brk_siz", "_heap"}) {
        auto s = board->find_symbol(name);
        ASSERT_TRUE(s) << name;
        EXPECT_GE(s->value, Board::kRamBase) << name;
        // The end address is exclusive, so an object may finish exactly at the stack's bottom.
        EXPECT_LE(s->value + s->size, stack_bottom) << name;
    }
    // The console's buffers come last among the statics, in this order.
    const auto lb = *board->find_symbol("line_buffer");
    const auto heap = *board->find_symbol("_heap");
    EXPECT_EQ(lb.size, 255u);
    EXPECT_EQ(heap.size, 16u);
    // Word alignment isn't a given here, since the line buffer's size of 255 is odd.
    EXPECT_EQ(heap.value % 4, 0u);
    EXPECT_LT(lb.value, heap.value);
}

}  // namespace
