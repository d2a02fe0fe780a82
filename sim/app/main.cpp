// glowtrix-sim: run a firmware image on the virtual board.
#include "app/options.h"
#include "app/runner.h"
#include "app/svd_file.h"

int main(int argc, char** argv) {
    sim::CliOptions opt;
    const int status = sim::parse_cli(argc, argv, &opt);
    if (status != sim::kContinue) return status;
    if (!opt.svd.empty()) return sim::write_svd_file(opt);
    return sim::run_cli(opt);
}
