// Runs the real glowtrix-sim command line on the engine under test and
// collects what it printed and its exit status.
#pragma once

#include <string>
#include <vector>

namespace test {

struct SimRun {
    int status = -1;  // exit status, -1 when killed
    std::string out;  // standard output
    std::string err;  // standard error
    std::string all() const { return out + err; }
};

// glowtrix-sim with `args` (the engine under test added), `input` on its
// standard input (then end of file).
SimRun run_glowtrix_sim(const std::vector<std::string>& args, const std::string& input = "");

// A path in the test's temporary directory, distinct for each test process
// (CTest runs the suites of both engines at the same time).
std::string temp_path(const std::string& name);
// A file there holding `text`; returns its path.
std::string temp_file(const std::string& name, const std::string& text);
std::string read_text(const std::string& path);

}  // namespace test
