/*
 * Builds the board in stages: merge the interrupt wiring, construct, load the image, then turn off
 * record keeping and start statistics if asked. A failure in the first three returns null with the
 * reason in *error.
 */
#include "app/run_board.h"

#include <stdexcept>

#include "app/jit_stats.h"

namespace sim {

std::unique_ptr<Board> make_run_board(const CliOptions& opt, const std::vector<IrqWiring>& scenario_irq,
                                      const std::string& image, std::string* error) {
    BoardOptions bo = opt.board;
    bo.irq_wiring = scenario_irq;
    // Reads opt.board because bo's own list now holds the scenario's wiring, to which these
    // entries are added.
    for (const IrqWiring& w : opt.board.irq_wiring)
        if (!add_irq_wiring(&bo.irq_wiring, w, error)) {
            *error = "--irq " + std::string(w.source) + "=" + std::to_string(w.irq) + " and the scenario: " + *error;
            return nullptr;
        }
    std::unique_ptr<Board> board;
    try {
        board = std::make_unique<Board>(bo);
    } catch (const std::exception& e) {
        *error = e.what();
        return nullptr;
    }
    if (!board->load(image, error)) return nullptr;
    board->keep_no_records();
    if (opt.stats) start_jit_stats(*board);
    return board;
}

}  // namespace sim
