// ARM semihosting through the real command line: the probe image makes the
// call named by the key it is sent, and glowtrix-sim --semihosting serves it
// (or, without the option, the BKPT is a HardFault as on a board with no
// debugger). The self-test example runs its checks and exits through it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/firmware.h"
#include "support/sim_cli.h"

namespace {

using test::run_glowtrix_sim;

struct Call {
    const char* name;
    const char* key;      // sent to the probe
    bool semihosting;     // --semihosting given
    int status;
    const char* out;      // in standard output ("" for none)
    const char* err;      // in standard error
};

void PrintTo(const Call& c, std::ostream* os) { *os << c.name; }

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class Semihosting : public ::testing::TestWithParam<Call> {};

TEST_P(Semihosting, ServesTheCall) {
    const Call& c = GetParam();
    std::vector<std::string> args = {"--fast", "--timeout", "2", "--send", c.key};
    if (c.semihosting) args.push_back("--semihosting");
    args.push_back(test::image_path("semihost_probe.elf"));
    const test::SimRun r = run_glowtrix_sim(args, "Z");
    EXPECT_EQ(r.status, c.status) << r.all();
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    // The run ends at the call: the firmware goes no further.
    EXPECT_EQ(r.all().find("the run went on after the call"), std::string::npos) << r.all();
}

INSTANTIATE_TEST_SUITE_P(
    Calls, Semihosting,
    ::testing::Values(
        Call{"WritesToStdoutAndStderr", "w", true, 0, "write0 to stdout\nc\nwrite to stdout\n", "write to stderr\n"},
        Call{"ExitStatus0", "0", true, 0, "", "the firmware exited with status 0"},
        Call{"ExitStatus1", "1", true, 1, "", "the firmware exited with status 1"},
        Call{"ExitStatus7", "7", true, 7, "", "the firmware exited with status 7"},
        Call{"PlainExitIsStatus0", "x", true, 0, "", "the firmware exited with status 0"},
        Call{"OtherReasonIsStatus1", "r", true, 1, "",
             "the firmware stopped with reason 0x20023 (ADP_Stopped_RunTimeErrorUnknown)"},
        Call{"OtherReasonWithSubcodeIsStatus1", "s", true, 1, "",
             "the firmware stopped with reason 0x20023 (ADP_Stopped_RunTimeErrorUnknown), subcode 7"},
        Call{"UnsupportedCallReturnsMinus1", "u", true, 0,
             "unsupported call returned 0xffffffff\nunsupported call returned 0xffffffff\n",
             "semihosting operation 0x99 is not supported here; it returns -1"},
        Call{"NoHostFiles", "o", true, 0, "open returned 0xffffffff errno 0x0000000d\n",
             "semihosting SYS_OPEN (0x01) refused: the firmware has no access to the host's files"},
        Call{"ReadsAKeyFromStdin", "k", true, 0, "key Z\n", "exited with status 0"},
        Call{"WithoutTheOptionAHardFault", "w", false, 2, "",
             "CPU stuck in HardFault_Handler (exception entered from PC 0x"},
        Call{"WithoutTheOptionTheCallIsNamed", "w", false, 2, "",
             "the image made a semihosting call (BKPT 0xAB), and semihosting is off: run with --semihosting to serve "
             "it"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Semihosting, AnUnsupportedCallIsReportedOnce) {
    const test::SimRun r = run_glowtrix_sim(
        {"--fast", "--timeout", "2", "--send", "u", "--semihosting", test::image_path("semihost_probe.elf")});
    ASSERT_EQ(r.status, 0) << r.all();
    EXPECT_EQ(count(r.out, "unsupported call returned 0xffffffff"), 2u) << r.out;
    EXPECT_EQ(count(r.err, "is not supported here"), 1u) << r.err;
}

TEST(Semihosting, ClockAndElapsedFollowSimulatedTime) {
    const test::SimRun r = run_glowtrix_sim(
        {"--fast", "--timeout", "2", "--send", "t", "--semihosting", test::image_path("semihost_probe.elf")});
    ASSERT_EQ(r.status, 0) << r.all();
    unsigned clock = 0, high = 0, low = 0;
    const size_t at = r.out.find("clock ");
    ASSERT_NE(at, std::string::npos) << r.out;
    ASSERT_EQ(std::sscanf(r.out.c_str() + at, "clock 0x%x elapsed 0x%x 0x%x", &clock, &high, &low), 3) << r.out;
    // The same moment in centiseconds and in nanoseconds.
    const double ns = double(high) * 4294967296.0 + low;
    EXPECT_GT(ns, 1e6);
    EXPECT_EQ(clock, static_cast<unsigned>(ns / 1e7)) << r.out;
    // And it is the time the run ended at (the exit follows at once).
    const size_t end = r.err.find("stopped after ");
    ASSERT_NE(end, std::string::npos) << r.err;
    EXPECT_NEAR(std::stod(r.err.substr(end + 14)), ns / 1e9, 1e-4) << r.err;
}

TEST(Semihosting, ExpectedTextsStillAwaitedWhenTheFirmwareExits) {
    const test::SimRun r = run_glowtrix_sim({"--fast", "--timeout", "2", "--send", "0", "--semihosting",
                                             "--expect-text", "never", test::image_path("semihost_probe.elf")});
    EXPECT_EQ(r.status, 44) << r.all();
    EXPECT_NE(r.err.find("expected \"never\" on serial channel 0, but the firmware exited first"), std::string::npos)
        << r.err;
}

// newlib's semihosting runtime (rdimon specs) opens the console and reads
// :semihosting-features to learn that exit() can pass its status.
TEST(Semihosting, AProgramLinkedWithRdimonPrintsAndExitsWithItsStatus) {
    const test::SimRun r =
        run_glowtrix_sim({"--fast", "--timeout", "2", "--semihosting", test::image_path("rdimon_exit.elf")});
    EXPECT_EQ(r.status, 3) << r.all();
    EXPECT_EQ(r.out, "rdimon: 3 checks\n");
    EXPECT_NE(r.err.find("rdimon: 1 failed\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("refused"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("not supported"), std::string::npos) << r.err;
}

TEST(SelftestExample, PassesItsChecksAndExitsWith0) {
    const test::SimRun r =
        run_glowtrix_sim({"--fast", "--timeout", "5", "--semihosting", test::image_path("selftest.elf")});
    EXPECT_EQ(r.status, 0) << r.all();
    EXPECT_EQ(count(r.out, "PASS "), 5u) << r.out;
    EXPECT_EQ(count(r.out, "FAIL "), 0u) << r.out;
    EXPECT_NE(r.out.find("5 of 5 checks passed\n"), std::string::npos) << r.out;
}

}  // namespace
