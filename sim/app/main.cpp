// glowtrix-sim: run a firmware image on the virtual board.
#include <cstdio>

#include "app/cli_reference.h"
#include "app/options.h"
#include "app/runner.h"
#include "app/svd_file.h"
#include "board/board.h"
#include "board/memory_map_doc.h"
#include "scenario/scenario.h"

// Picks one job by the options, the first that applies: the SVD file, a reference page, or a run.
// An image named beside --write-svd or --reference is not run.
int main(int argc, char** argv) {
    sim::CliOptions opt;
    const int status = sim::parse_cli(argc, argv, &opt);
    // Help, version and errors have been printed by now.
    if (status != sim::kContinue) return status;
    if (!opt.svd.empty()) return sim::write_svd_file(opt);
    if (!opt.reference.empty()) {
        // The option's check admits three names, so what is left for the last branch is
        // memory-map.
        const std::string page = opt.reference == "cli"        ? sim::cli_reference_markdown()
                                 : opt.reference == "scenario" ? sim::scenario_reference_markdown()
                                                               : sim::memory_map_markdown(sim::Board(opt.board));
        std::fputs(page.c_str(), stdout);
        return 0;
    }
    return sim::run_cli(opt);
}
