// --serial: each channel's output where it is routed and nowhere else. The
// probe image greets on channels 1 and 3 and says "probe ready" on channel 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/firmware.h"
#include "support/sim_cli.h"
#include "support/sim_process.h"

namespace {

const char* const kOne = "channel 1 here\r\n";
const char* const kThree = "channel 3 here\r\n";
const char* const kZero = "probe ready\r\n";

struct RouteCase {
    const char* name;
    std::vector<std::string> routes;  // "@" stands for the case's file
    std::string out;                  // standard output, whole
    std::string file;                 // the file, whole
};

void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

class SerialRoutes : public ::testing::TestWithParam<RouteCase> {};

TEST_P(SerialRoutes, EachChannelGoesWhereItIsRouted) {
    const RouteCase& c = GetParam();
    const std::string file = test::temp_path(std::string("serial_route_") + c.name + ".txt");
    std::remove(file.c_str());
    std::vector<std::string> args = {"--fast", "--seconds", "0.01"};
    for (const std::string& r : c.routes) {
        args.push_back("--serial");
        args.push_back(r.back() == '@' ? r.substr(0, r.size() - 1) + file : r);
    }
    args.push_back(test::image_path("serial_probe.elf"));
    std::string err;
    const auto [out, status] = test::run_piped(test::sim_args(args), "", &err);
    EXPECT_EQ(status, 0) << err;
    // Channel 0's text goes out before what the other channels sent in the
    // same slice of the run.
    EXPECT_EQ(out, c.out) << err;
    if (!c.file.empty()) {
        EXPECT_EQ(test::read_text(file), c.file) << err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Channels, SerialRoutes,
    ::testing::Values(RouteCase{"NoneRouted", {}, kZero, ""},
                      // Channel 1 has no pins on this board: its route takes the channel's own output.
                      RouteCase{"OneToStdout", {"1=stdout"}, std::string(kZero) + kOne, ""},
                      RouteCase{"ThreeToAFile", {"3=file:@"}, kZero, kThree},
                      RouteCase{"BothToStdout", {"3=stdout", "1=stdout"}, std::string(kZero) + kOne + kThree, ""},
                      RouteCase{"ConsoleToAFileOneToStdout", {"0=file:@", "1=stdout"}, kOne, kZero},
                      RouteCase{"ConsoleToStdoutAsByDefault", {"0=stdout", "3=file:@"}, kZero, kThree}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
