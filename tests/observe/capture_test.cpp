// The capture behind the web page's logic analyser: it keeps the latest
// changes, hands them out from where the reader left off, and its VCD file
// starts the kept window with the values the dropped changes had left.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "observe/capture.h"
#include "support/sim_cli.h"

namespace {

std::string read_file(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(Capture, KeepsTheLatestChangesAndReadsOnFromWhereItLeft) {
    sim::Capture c(3);
    const int pin = c.wire("pin", 1, "1");
    const int byte = c.wire("byte", 8, "0");
    const int level = c.real("level", 0.5);
    c.begin();
    EXPECT_EQ(c.signals(), "pin 1\nbyte 8\nlevel 0\n");
    c.change(10, pin, std::string("x"));
    c.change(20, byte, uint64_t(0x41));
    uint64_t next = 0;
    EXPECT_EQ(c.changes_since(0, &next), "10 0 x\n20 1 65\n");
    EXPECT_EQ(next, 2u);
    c.change_real(30, level, 0.25);
    c.change(40, byte, uint64_t(0x42));  // the change at 10 is dropped
    EXPECT_EQ(c.changes_since(next, &next), "30 2 0.25\n40 1 66\n");
    EXPECT_EQ(next, 4u);
    // A reader that fell behind gets what is still kept.
    EXPECT_EQ(c.changes_since(0, &next), "20 1 65\n30 2 0.25\n40 1 66\n");

    const std::string path = test::temp_path("capture.vcd");
    std::string error;
    ASSERT_TRUE(c.write_vcd(path, 50, &error)) << error;
    const std::string vcd = read_file(path);
    // The dropped change's value opens the window; the kept ones follow.
    EXPECT_NE(vcd.find("#10\nx!\n#20\nb1000001 \"\n#30\nr0.25 #\n#40\nb1000010 \"\n#50\n"), std::string::npos) << vcd;

    c.clear();
    EXPECT_EQ(c.changes_since(0, &next), "");
    EXPECT_EQ(next, 0u);
}

}  // namespace
