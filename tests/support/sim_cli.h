// Runs the real glowtrix-sim command line on the engine under test and
// collects what it printed and its exit status.
#pragma once

#include <string>
#include <vector>

namespace test {

struct SimRun {
    int status = -1;  // exit status, or 128 + signal
    std::string out;  // standard output
    std::string err;  // standard error
    std::string all() const { return out + err; }
};

// glowtrix-sim with `args` (the engine under test added), `input` on its
// standard input (then end of file).
SimRun run_glowtrix_sim(const std::vector<std::string>& args, const std::string& input = "");

// A file in the test's temporary directory holding `text`; returns its path.
std::string temp_file(const std::string& name, const std::string& text);
std::string read_text(const std::string& path);

}  // namespace test
