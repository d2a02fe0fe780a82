// glowtrix-sim: run a firmware image on the virtual board.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/options.h"
#include "app/runner.h"

int main(int argc, char** argv) {
    sim::CliOptions opt;
    std::string error;
    if (!sim::parse_cli(argc, argv, &opt, &error)) {
        std::fprintf(stderr, "glowtrix-sim: %s\n", error.c_str());
        std::fprintf(stderr, "Try 'glowtrix-sim --help'.\n");
        return sim::kExitUsage;
    }
    if (opt.help) {
        sim::print_usage(stdout);
        return 0;
    }
    return sim::run_cli(opt);
}
