/*
 * Renders the board's address space as a Markdown page. Fixed flash, RAM and bit alias regions are
 * joined by a row for each model the board holds, then the rows are sorted and printed as one
 * table.
 */
#include "board/memory_map_doc.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "board/board.h"
#include "bus/register_block.h"

namespace sim {

namespace {

struct Row {
    uint32_t base, size;
    std::string what;
};

// The end address is inclusive: base 0xE000E000 with size 0x1000 gives 0xE000E000-0xE000EFFF. A
// size of 0 would print an end just below the base.
std::string range(uint32_t base, uint32_t size) {
    char b[40];
    std::snprintf(b, sizeof b, "0x%08X-0x%08X", base, base + (size - 1));
    return b;
}

}  // namespace

std::string memory_map_markdown(const Board& board) {
    std::vector<Row> rows = {
        {Board::kFlashBase, Board::kImageBase, "flash below the image: not the image's (erased on the board)"},
        {Board::kImageBase, Board::kFlashSize - Board::kImageBase,
         "flash: the image's vector table, its code, constants and the data image"},
        {Board::kRamBase, Board::kRamSize, "RAM"},
        {Bus::kAliasBase, Bus::kAliasSize, "bit alias words of the peripheral bytes (bit-band)"},
    };
    for (const auto& m : board.models()) {
        std::string what = m->name();
        // Only register blocks carry an identifier, the same one the SVD file uses as the
        // peripheral's name; other models show their plain name.
        if (const auto* block = dynamic_cast<const RegisterBlock*>(m.get()))
            what = "`" + block->identifier() + "`: " + what;
        rows.push_back({m->base(), m->size(), what});
    }
    // Needed because the fixed regions are listed ahead of the models, whatever their addresses.
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.base < b.base; });
    std::string md =
        "# Memory map\n\n"
        "<!-- Made by `glowtrix-sim --reference memory-map` from the board's own map; `make docs` writes it "
        "anew. -->\n\n"
        "What the virtual board has at each address. Any other address is a bus error (status 3); so is a "
        "register a block does not model. The peripheral blocks' registers and fields are in the SVD file "
        "`glowtrix-sim --write-svd FILE` writes.\n\n"
        "| Range | What |\n|---|---|\n";
    for (const Row& r : rows) md += "| " + range(r.base, r.size) + " | " + r.what + " |\n";
    return md;
}

}  // namespace sim
