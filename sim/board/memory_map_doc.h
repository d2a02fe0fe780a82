// The board's memory map as a Markdown table, from the board's own regions
// and the models on its bus (docs/memory-map.md is this page).
#pragma once

#include <string>

namespace sim {

class Board;

std::string memory_map_markdown(const Board& board);

}  // namespace sim
