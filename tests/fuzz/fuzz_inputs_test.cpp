// Every input kept for the fuzz targets runs through its target in the
// suite: the seeds, and each input that once crashed a target (saved here
// as a regression the moment it was found). A crash, a sanitizer report
// (make sanitize) or an exception fails the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_targets.h"

namespace {

struct Target {
    const char* name;  // its folder in tests/fuzz/inputs/
    void (*run)(const uint8_t*, size_t);
};

void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }

class FuzzInputs : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzInputs, RunWithoutAFinding) {
    const std::filesystem::path dir = std::filesystem::path(GLOWTRIX_SOURCE_DIR) / "tests/fuzz/inputs" / GetParam().name;
    size_t inputs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream f(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(f), {}};
        SCOPED_TRACE(entry.path().string());
        EXPECT_NO_THROW(GetParam().run(bytes.data(), bytes.size()));
        ++inputs;
    }
    EXPECT_GT(inputs, 0u) << "no inputs in " << dir;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzInputs,
                         ::testing::Values(Target{"gdb_packets", fuzz::gdb_packets},
                                           Target{"scenario_file", fuzz::scenario_file},
                                           Target{"elf_file", fuzz::elf_file},
                                           Target{"semihosting_call", fuzz::semihosting_call}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
