// glowtrix-sim: run a firmware image on the virtual board.
#include "app/options.h"
#include "app/runner.h"

int main(int argc, char** argv) {
    sim::CliOptions opt;
    const int status = sim::parse_cli(argc, argv, &opt);
    if (status != sim::kContinue) return status;
    return sim::run_cli(opt);
}
