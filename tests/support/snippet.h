// Runs a few hand-assembled Thumb instructions on the board's CPU, from the
// erased flash below the image, to drive the peripheral models through the
// real bus exactly as firmware would.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "board/board.h"

namespace test {

// Thumb encodings used by the snippets.
namespace thumb {
constexpr uint16_t str_r1_r0 = 0x6001;   // str  r1, [r0]
constexpr uint16_t strh_r1_r0 = 0x8001;  // strh r1, [r0]
constexpr uint16_t strb_r1_r0 = 0x7001;  // strb r1, [r0]
constexpr uint16_t ldr_r2_r0 = 0x6802;   // ldr  r2, [r0]
constexpr uint16_t ldrh_r2_r0 = 0x8802;  // ldrh r2, [r0]
constexpr uint16_t ldrb_r2_r0 = 0x7802;  // ldrb r2, [r0]
constexpr uint16_t udf = 0xDE00;         // udf  #0
constexpr uint16_t bkpt = 0xBE00;        // bkpt #0
constexpr uint16_t bx_r0 = 0x4700;       // bx   r0
constexpr uint16_t self_loop = 0xE7FE;   // b    .
}  // namespace thumb

constexpr uint32_t kSnippetBase = 0x1000;

// Loads `code` at kSnippetBase, sets the given registers and runs until the
// instruction after the last one (or `max_seconds`). Returns the outcome;
// registers and memory are left as the code left them.
inline sim::RunOutcome run_snippet(sim::Board& board, const std::vector<uint16_t>& code,
                                   std::initializer_list<std::pair<sim::Reg, uint32_t>> regs,
                                   double max_seconds = 0.001) {
    std::vector<uint8_t> bytes;
    for (uint16_t hw : code) {
        bytes.push_back(hw & 0xFF);
        bytes.push_back(hw >> 8);
    }
    bytes.push_back(thumb::self_loop & 0xFF);
    bytes.push_back(thumb::self_loop >> 8);
    board.write_bytes(kSnippetBase, bytes);
    board.engine().flush_code_cache();
    for (auto& [r, v] : regs) board.engine().set_reg(r, v);
    board.engine().set_reg(sim::Reg::PC, kSnippetBase);
    return board.run_until_pc(kSnippetBase + 2 * static_cast<uint32_t>(code.size()), max_seconds);
}

}  // namespace test
