// The board a run of glowtrix-sim uses, made from its options: the engine and
// the board's settings, the interrupt wiring (the scenario's, with --irq over
// it), the image loaded, and no records that would grow for hours.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/options.h"
#include "board/board.h"

namespace sim {

// Null with a message when the options or the image do not make a board.
std::unique_ptr<Board> make_run_board(const CliOptions& opt, const std::vector<IrqWiring>& scenario_irq,
                                      const std::string& image, std::string* error);

}  // namespace sim
