// make fuzz and make fuzz-cpu: the long runs show their progress (rounds or
// instructions, rate, seed) and refuse a knob that is not a number. Runs this
// test program itself, as the make targets do, on the fuzz test alone.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>

namespace {

// How a child run ended: its exit status, or -1 if it did not exit normally or could not be
// started for want of its own path, and its stdout and stderr in one text.
struct SelfRun {
    int status;
    std::string output;
};

// The settings in env go before the command, so the shell gives them to the child alone and this
// process keeps its own environment. The quotes round the filter keep the shell from expanding its
// "*".
SelfRun run_self(const std::string& env, const std::string& filter) {
    // readlink writes no terminator: the zeroed array, with one byte held back, supplies it.
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {-1, "no /proc/self/exe"};
    const std::string cmd = env + " " + std::string(self) + " --gtest_filter='" + filter + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    SelfRun r{-1, ""};
    char b[4096];
    size_t got;
    while ((got = fread(b, 1, sizeof b, p)) > 0) r.output.append(b, got);
    // Called only after the output is read to its end, so a child with much to say is neither
    // blocked on a full pipe nor cut off.
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

size_t count(const std::string& text, const std::regex& re) {
    return static_cast<size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

// 20k and 1e6 begin with digits: a reader that stopped at the first odd character would run with
// 20 or 1 instead of refusing.
TEST(LongRuns, KnobsThatAreNotNumbersAreRefused) {
    const struct {
        const char* env;
        const char* filter;
    } cases[] = {
        {"GLOWTRIX_FUZZ_SEED=abc", "ConsoleFuzz.*"},
        {"GLOWTRIX_FUZZ_SEED=-3", "ConsoleFuzz.*"},
        {"GLOWTRIX_FUZZ_ITERATIONS=20k", "ConsoleFuzz.*"},
        {"GLOWTRIX_CPU_FUZZ_INSNS=1e6", "RandomStream.CoreMatchesUnicorn*"},
    };
    for (const auto& c : cases) {
        const SelfRun r = run_self(c.env, c.filter);
        EXPECT_NE(r.status, 0) << c.env << "\n" << r.output;
        EXPECT_NE(r.output.find(std::string(c.env) + " is not a whole number"), std::string::npos)
            << c.env << "\n" << r.output;
    }
}

TEST(LongRuns, TheConsoleFuzzShowsItsProgress) {
    const SelfRun r = run_self("GLOWTRIX_FUZZ_ITERATIONS=30 GLOWTRIX_FUZZ_SEED=0x1234", "ConsoleFuzz.*");
    EXPECT_EQ(r.status, 0) << r.output;
    const std::regex line("\\[ ConsoleFuzz \\] ([0-9]+)/30 rounds, [0-9]+ cycles, [0-9]+ rounds/s, seed 0x1234\n");
    // A tenth of 30 rounds is 3, so the lines fall at 3, 6 and on to 30, where the last tenth is
    // also the end: ten lines, not eleven.
    EXPECT_EQ(count(r.output, line), 10u) << r.output;  // at each tenth, and the end
    EXPECT_NE(r.output.find("[ ConsoleFuzz ] 30/30 rounds"), std::string::npos) << r.output;
}

TEST(LongRuns, TheCpuFuzzShowsItsProgress) {
    const SelfRun r = run_self("GLOWTRIX_CPU_FUZZ_INSNS=20000", "RandomStream.CoreMatchesUnicorn*");
    EXPECT_EQ(r.status, 0) << r.output;
    const std::regex line(
        "\\[ RandomStream \\] [0-9]+/20000 instructions, [0-9]+ streams, [0-9]+ instructions/s, seed 0x5EED4E20\n");
    // A lower bound, unlike the exact count for the console fuzz; the check below makes sure that
    // the last line reaches the full number.
    EXPECT_GE(count(r.output, line), 5u) << r.output;
    EXPECT_NE(r.output.find("[ RandomStream ] 20000/20000 instructions"), std::string::npos) << r.output;
}

}  // namespace
