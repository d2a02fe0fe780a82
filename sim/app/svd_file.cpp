/*
 * Builds a board from the options just to describe it, and writes that description to a file;
 * failures meet at one message.
 */
#include "app/svd_file.h"

#include <cstdio>
#include <exception>

#include "observe/output_file.h"
#include "board/svd.h"

namespace sim {

int write_svd_file(const CliOptions& opt) {
    std::string error;
    try {
        const Board board(opt.board);
        OutputFile f;
        if (f.open(opt.svd, &error)) {
            f.write(board_svd(board, GLOWTRIX_VERSION));
            // Success is decided at the close, after the whole text was written.
            if (f.close()) return kExitOk;
            error = f.error();
        }
    } catch (const std::exception& e) {  // a wiring the board cannot have
        error = e.what();
    }
    std::fprintf(stderr, "glowtrix-sim: %s\n", error.c_str());
    return kExitUsage;
}

}  // namespace sim
