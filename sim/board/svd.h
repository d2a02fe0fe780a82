// The board's peripherals as a CMSIS-SVD file, the format editors read to
// show peripheral registers with their fields decoded (VS Code's
// Cortex-Debug, Eclipse, CLion). It is made from the models' own register
// tables, so the view and the models cannot disagree:
//
//   every register block on the bus        -> <peripheral>, named by its identifier
//   every register the block models        -> <register> with its offset, width,
//                                             access and reset value
//   every declared field but reserved ones -> <field> with its bit position and access
//   every interrupt line the board wires   -> <interrupt> of the peripheral raising it,
//                                             named by its --irq key (UART0_RX)
//
// Registers the chip has but the board does not model (any access is a bus
// error) are left out: an editor reading them would only get errors.
#pragma once

#include <string>

namespace sim {

class Board;

// The SVD document for the board as it is wired now; `version` is the
// simulator's, which the file gives as the description's version.
std::string board_svd(const Board& board, const std::string& version);

}  // namespace sim
