/*
 * Runs the simulator through run_piped and handles the small files that tests exchange with it.
 */
#include "support/sim_cli.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "support/sim_process.h"

namespace test {

SimRun run_glowtrix_sim(const std::vector<std::string>& args, const std::string& input) {
    SimRun r;
    auto [out, status] = run_piped(sim_args(args), input, &r.err);
    r.out = std::move(out);
    r.status = status;
    return r;
}

std::string temp_path(const std::string& name) {
    return ::testing::TempDir() + "glowtrix_" + std::to_string(getpid()) + "_" + name;
}

std::string temp_file(const std::string& name, const std::string& text) {
    const std::string path = temp_path(name);
    // The unnamed stream is closed at the end of this statement, so the text is written out before
    // the path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// A file that cannot be opened reads as an empty string.
std::string read_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

}  // namespace test
