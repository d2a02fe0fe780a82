// glowtrix-sim refuses what it cannot run with a clear message and a
// non-zero status, never a crash. The bad images are made from the real one.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/firmware.h"
#include "support/sim_cli.h"
#include "support/sim_process.h"

namespace {

using Result = test::SimResult;
using test::run_sim;

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty vector and no
// error, so a caller has to notice that itself, as RefusedWithAMessage does with its size check
// before it touches the header.
std::vector<char> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// The stream is a temporary: it is destroyed at the end of its statement, which flushes and closes
// the file. The simulator, started afterwards with the returned path, therefore sees every byte.
std::string write_temp(const std::string& name, const std::vector<char>& bytes) {
    const std::string path = test::temp_path(name);
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// The program header of the loadable segment holding `addr`.
Elf32_Phdr* segment_of(std::vector<char>& elf, uint32_t addr) {
    // The headers are edited in place, not copied: the returned pointer points into `elf`, so a
    // write through it changes the image, and it must not be used after the vector has been
    // reallocated.
    auto* eh = reinterpret_cast<Elf32_Ehdr*>(elf.data());
    for (unsigned i = 0; i < eh->e_phnum; ++i) {
        auto* ph = reinterpret_cast<Elf32_Phdr*>(elf.data() + eh->e_phoff + i * eh->e_phentsize);
        // Addresses are compared with the physical (load) address and only over the bytes stored
        // in the file, the end excluded. With p_paddr 0x4000 and p_filesz 0x100, 0x40FF matches
        // and 0x4100 does not. Segments without file bytes are passed over, as there would be
        // nothing to patch.
        if (ph->p_type == PT_LOAD && ph->p_filesz && addr >= ph->p_paddr && addr < ph->p_paddr + ph->p_filesz)
            return ph;
    }
    // No segment stores the address in the file. A caller that patches at an address taken from a
    // symbol checks for this before using the result.
    return nullptr;
}

// One way to spoil the good image. The name serves as the test's suffix and as the temporary
// file's name, so it has to be unique in the table and made of letters and digits.
struct BadImage {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything; all they get
    // is the image's bytes, which they may change or resize.
    void (*mutate)(std::vector<char>&);
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadImage. Without it a failing case would be printed as a dump of the struct's bytes.
void PrintTo(const BadImage& c, std::ostream* os) { *os << c.name; }

class BadImages : public ::testing::TestWithParam<BadImage> {};

TEST_P(BadImages, RefusedWithAMessage) {
    std::vector<char> elf = read_file(test::image_path());
    // The mutations write to header fields by offset, so an unreadable or empty image must stop
    // the test here.
    ASSERT_GT(elf.size(), sizeof(Elf32_Ehdr));
    GetParam().mutate(elf);
    const std::string path = write_temp(GetParam().name, elf);
    // The short limit matters only if the image is wrongly accepted: the run then ends after 0.01
    // simulated seconds and the test fails on the status instead of hanging.
    const Result r = run_sim("--fast --seconds 0.01 " + path);
    // Exactly 1, not merely non-zero: a crash or a run that started and failed would give another
    // status.
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(GetParam().message), std::string::npos) << r.output;
}

// Each case spoils one property and leaves the rest of the image as it was, so the message can be
// tied to that property. TruncatedHeader keeps 30 bytes: the 16 identification bytes are intact,
// but the 52-byte ELF header is cut short.
INSTANTIATE_TEST_SUITE_P(
    Files, BadImages,
    ::testing::Values(
        BadImage{"NotElf", [](std::vector<char>& e) { e.assign({'h', 'e', 'l', 'l', 'o', '\n'}); }, "not an ELF file"},
        BadImage{"Empty", [](std::vector<char>& e) { e.clear(); }, "not an ELF file"},
        BadImage{"Class64", [](std::vector<char>& e) { e[EI_CLASS] = ELFCLASS64; }, "not a 32-bit ELF file"},
        BadImage{"BigEndian", [](std::vector<char>& e) { e[EI_DATA] = ELFDATA2MSB; }, "not a little-endian"},
        BadImage{"NotArm",
                 [](std::vector<char>& e) { reinterpret_cast<Elf32_Ehdr*>(e.data())->e_machine = EM_386; },
                 "not an ARM ELF file"},
        BadImage{"TruncatedHeader", [](std::vector<char>& e) { e.resize(30); }, "truncated"},
        BadImage{"TruncatedSegment",
                 [](std::vector<char>& e) {
                     // 0x4000 is where the image's vector table lies, so this picks the segment
                     // loaded there.
                     Elf32_Phdr* ph = segment_of(e, 0x4000);
                     // Cuts the file halfway through the segment's bytes. The program header still
                     // promises p_filesz of them, so the header can be read and only the contents
                     // are missing.
                     e.resize(ph->p_offset + ph->p_filesz / 2);
                 },
                 "truncated"},
        BadImage{"SegmentOutsideMemory",
                 [](std::vector<char>& e) { segment_of(e, 0x4000)->p_paddr = 0x30000000; },
                 "outside flash and RAM"},
        BadImage{"NoVectorTable",
                 [](std::vector<char>& e) {
                     Elf32_Phdr* ph = segment_of(e, 0x4000);
                     // Clears the first two words of the table, which on a Cortex-M are the
                     // initial stack pointer and the reset vector. The segment may begin below
                     // 0x4000, so the distance from p_paddr is added to its file offset.
                     std::memset(&e[ph->p_offset + (0x4000 - ph->p_paddr)], 0, 8);
                 },
                 "no vector table at 0x4000"}),
    [](const auto& info) { return std::string(info.param.name); });

// The argument strings are written in shell syntax: quotes make an empty value or one with a
// space, and "</dev/null" takes away the terminal, which the cases about endless runs depend on.
TEST(CommandLine, RefusesBadOptionsSayingWhatTheyNeed) {
    const std::string img = test::image_path();
    const struct {
        std::string args;
        std::string message;
    } cases[] = {
        {"--bogus " + img, "not expected: --bogus"},
        {"--seconds", "option --seconds needs a value"},
        {"--seconds abc " + img,
         "--seconds: needs a duration: seconds (0.5) or with a unit (250us, 1500ms, 2s), not 'abc'"},
        {"--seconds -1 " + img, "--seconds: needs a duration: seconds (0.5) or with a unit"},
        {"--seconds inf " + img, "--seconds: needs a duration"},
        {"--seconds nan " + img, "--seconds: needs a duration"},
        {"--seconds 2min " + img, "--seconds: needs a duration"},
        {"--timeout '1 s' " + img, "--timeout: needs a duration"},
        {"--watchdog-seconds 1ns " + img, "--watchdog-seconds: needs 0 (never expires) or"},
        // 0 would fail every run at once; it is refused with what to do instead.
        {"--timeout 0 " + img, "--timeout: needs a duration above 0 (0.5, 1500ms, 2s; leave --timeout out for no time limit)"},
        {"--timeout -1 " + img, "--timeout: needs a duration above 0"},
        {"--trim 0x1FFFFFFFF " + img, "--trim: needs a 32-bit value"},
        {"--trim -1 " + img, "--trim: needs a 32-bit value"},
        {"--clock-fail moon " + img, "--clock-fail: takes osc, pll or switch, not 'moon'"},
        {"--engine qemu " + img, "--engine: takes core or unicorn, not 'qemu'"},
        {"--vcd '' " + img, "--vcd: needs a file name"},
        {"--write-svd ''", "--write-svd: needs a file name"},
        {"--write-svd /nonexistent/board.svd", "cannot write /nonexistent/board.svd"},
        {"", "image is required"},
        {img + " " + img, "not expected: " + img},
        {"/nonexistent/image.elf", "No such file"},
        // Flat out with nothing to end it and nobody at a terminal: a CI job
        // that would hang is refused, saying what to add.
        {"--fast " + img + " </dev/null", "--fast with no limit would run for ever here"},
        {"--fast --expect-text never " + img + " </dev/null", "add --seconds D to run that long, --timeout D"},
        {"--fast --fail-text panic --semihosting " + img + " </dev/null", "or a --scenario"},
        {"--serial 2=stdout " + img, "--serial: the chip has no serial channel 2 (it has 0, 1 and 3)"},
        {"--serial 1 " + img, "--serial: needs N=WHERE"},
        {"--serial 1=tty " + img, "--serial: channel 1 goes to stdout, pty or file:PATH, not 'tty'"},
        {"--serial 3=file: " + img, "channel 3 goes to stdout, pty or file:PATH, not 'file:'"},
        {"--serial 1=stdout --serial 1=pty " + img, "--serial: serial channel 1 is routed twice"},
        {"--serial 1=file:/tmp/x --serial 3=file:/tmp/x " + img, "channels 1 and 3 go to the same file /tmp/x"},
        {"--pty --serial 0=file:/tmp/x " + img, "serial channel 0 goes either to a pseudo-terminal (--pty) or"},
        {"--seconds 0.01 --serial 3=file:/nonexistent/x " + img, "--serial 3: cannot write /nonexistent/x"},
    };
    // The checks are EXPECTs, so one wrong message does not hide the cases after it; the arguments
    // are printed to tell which case failed.
    for (const auto& c : cases) {
        const Result r = run_sim(c.args);
        EXPECT_EQ(r.status, 1) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << "\n" << r.output;
    }
}

// Every duration takes the forms scenarios take: a unit, or plain seconds.
TEST(CommandLine, DurationsTakeUnitsOrPlainSeconds) {
    const std::string img = test::image_path();
    for (const char* d : {"150ms", "0.15", "150000us", "0.15s"}) {
        // All four spellings mean 0.15 s (150 ms, 150000 us), so each must stop at the same
        // printed time, 0.150000.
        const Result r = run_sim(std::string("--fast --seconds ") + d + " " + img);
        EXPECT_EQ(r.status, 0) << d << "\n" << r.output;
        EXPECT_NE(r.output.find("stopped after 0.150000 s"), std::string::npos) << d << "\n" << r.output;
        // The same value as a timeout: the text never comes, so the run must fail with status 42
        // at exactly that time.
        const Result t = run_sim(std::string("--fast --timeout ") + d + " --expect-text never " + img);
        EXPECT_EQ(t.status, 42) << d << "\n" << t.output;
        EXPECT_NE(t.output.find("failed at 0.150000 s simulated"), std::string::npos) << d << "\n" << t.output;
    }
    EXPECT_EQ(run_sim("--fast --seconds 0.01 --watchdog-seconds 500ms " + img).status, 0);
}

TEST(CommandLine, TypedValuesReachTheBoard) {
    // Hexadecimal trimming word, engine by name (the last one given counts), a
    // clock failure by name.
    for (const char* engine : {"unicorn", "core"}) {
        // A clock failure is not an error of the run: it reaches its time limit and exits with 0.
        // The loop shows that the values are accepted and that the named engine is the one used.
        const Result r = run_sim(std::string("--fast --seconds 0.002 --engine ") + engine +
                                 " --trim 0x12345 --clock-fail pll " + test::image_path());
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find(std::string("on the ") + engine + " engine"), std::string::npos) << r.output;
    }
    // This run shows that the clock failure takes effect on the board; RunsTheImageForTheTimeAsked
    // is its counterpart, where the same 0.002 s are enough to enter main.
    const Result r = run_sim("--fast --seconds 0.002 --clock-fail pll " + test::image_path());
    // The PLL never locks, so the start-up code never reaches main.
    EXPECT_EQ(r.output.find("main entered"), std::string::npos) << r.output;
}

TEST(CommandLine, HelpAndVersion) {
    const Result help = run_sim("--help");
    EXPECT_EQ(help.status, 0);
    for (const char* opt : {"--seconds D", "--fast", "--engine NAME", "--trim WORD", "--watchdog-seconds S",
                            "--clock-fail WHAT", "--pty", "--vcd FILE", "--trace-bus", "--version"})
        EXPECT_NE(help.output.find(opt), std::string::npos) << opt << "\n" << help.output;
    // Wrapped for an 80-column terminal.
    std::istringstream lines(help.output);
    // getline drops the newline, so the limit of 80 applies to the text alone.
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;

    const Result version = run_sim("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, "glowtrix-sim " GLOWTRIX_VERSION "\n");
}

// The page is given relative to the source tree. A missing page comes back as an empty string, so
// the searches in the tests below fail on it.
std::string doc(const std::string& page) {
    const std::vector<char> bytes = read_file(std::string(GLOWTRIX_SOURCE_DIR) + "/" + page);
    return std::string(bytes.begin(), bytes.end());
}

// Every option --help lists is a row of the options page's tables.
TEST(CommandLine, EveryOptionIsInTheOptionsPage) {
    const Result help = run_sim("--help");
    const std::string text = doc("docs/cli.md");
    // Matches a line indented by exactly two spaces that starts with a long option, with or
    // without "-h," before it. The group holds the bare name: "--seconds D" gives "--seconds".
    // Option names inside a description do not match.
    const std::regex option("\n  (?:-h,)?(--[a-z-]+)");
    size_t n = 0;
    for (auto it = std::sregex_iterator(help.output.begin(), help.output.end(), option); it != std::sregex_iterator();
         ++it, ++n) {
        const std::string name = (*it)[1];
        // The name may stand alone in its cell, be followed by a value, or come second after
        // another name. The closing backtick or space is part of the search, so a row for
        // `--serial-log` does not count as one for `--serial`.
        EXPECT_TRUE(text.find("| `" + name + "`") != std::string::npos ||
                    text.find("| `" + name + " ") != std::string::npos ||
                    text.find("`, `" + name + "`") != std::string::npos)
            << name << " is not in the options tables of docs/cli.md";
    }
    // Guards the loop: if the layout of the help changed and the pattern matched nothing, the test
    // would otherwise pass without checking a single option.
    EXPECT_GT(n, 10u) << help.output;
}

// The table of exit statuses is written once for --help and once in
// docs/running.md: both must say the same.
TEST(CommandLine, ExitStatusTableInHelpIsTheOneInTheDocs) {
    const Result help = run_sim("--help");
    const size_t at = help.output.find("Exit status:\n");
    ASSERT_NE(at, std::string::npos) << help.output;
    // 13 is the length of "Exit status:\n". Everything after it is taken, so the table has to be
    // the last thing in the help; trailing newlines are then dropped because the slice from the
    // docs ends before its last newline.
    std::string from_help = help.output.substr(at + 13);
    while (!from_help.empty() && from_help.back() == '\n') from_help.pop_back();

    const std::string text = doc("docs/running.md");
    const size_t section = text.find("Exit statuses");
    ASSERT_NE(section, std::string::npos);
    // Takes the first text block after the words "Exit statuses", so another such block placed
    // between them would be compared instead.
    const size_t begin = text.find("```text\n", section);
    ASSERT_NE(begin, std::string::npos);
    const size_t end = text.find("\n```", begin + 8);
    ASSERT_NE(end, std::string::npos);
    // 8 is the length of "```text\n", skipped at the start and so taken off the length too. The
    // comparison is exact, spaces and line breaks included.
    EXPECT_EQ(from_help, text.substr(begin + 8, end - begin - 8));
}

TEST(CommandLine, RunsTheImageForTheTimeAsked) {
    const Result r = run_sim("--fast --seconds 0.002 " + test::image_path());
    EXPECT_NE(r.output.find("main entered"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("after 0.002000 s simulated"), std::string::npos) << r.output;
}

}  // namespace

namespace {

TEST(CommandLine, ACpuStuckInAHandlerEndsTheRunWithStatus2) {
    // The image with an undefined instruction where main begins.
    const uint32_t main_addr = test::make_board()->symbol("main");
    std::vector<char> elf = read_file(test::image_path());
    Elf32_Phdr* ph = segment_of(elf, main_addr);
    ASSERT_NE(ph, nullptr);
    // Turns the load address into a file offset. With a segment at 0x4000 stored at offset 0x1000,
    // a main at 0x4120 would be patched at 0x1120.
    const size_t off = ph->p_offset + (main_addr - ph->p_paddr);
    elf[off] = 0x00;  // udf #0 (0xDE00), little-endian
    elf[off + 1] = static_cast<char>(0xDE);
    const Result r = run_sim("--fast --seconds 1 " + write_temp("udf_in_main", elf));
    // The fault ends the run by itself; had it gone unnoticed, the run would have reached its
    // limit of 1 s and exited with 0.
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("CPU stuck in HardFault_Handler"), std::string::npos) << r.output;
    char pc[16];
    std::snprintf(pc, sizeof pc, "0x%08X", main_addr);
    // The patched instruction is the first of main, so the PC reported for the fault must be
    // main's own address.
    EXPECT_NE(r.output.find(std::string("entered from PC ") + pc), std::string::npos) << r.output;
}

}  // namespace

namespace {

TEST(CommandLine, AWriteToWhatTheBoardLacksIsAWarningNotAFailure) {
    // The demo with Uart_Init's mode value 0x01 made 0x11: serial output as
    // before, plus the wake-up control bit, which the serial model lacks.
    const sim::Symbol init = *test::make_board()->find_symbol("Uart_Init");
    std::vector<char> elf = read_file(test::image_path());
    Elf32_Phdr* ph = segment_of(elf, init.value);
    ASSERT_NE(ph, nullptr);
    const size_t start = ph->p_offset + (init.value - ph->p_paddr);
    size_t at = 0;
    // Thumb code is aligned to two bytes, hence the step. The high byte of movs rN, #imm8 is 0x20
    // to 0x27 with the register in its low three bits, which the mask 0xF8 ignores. The first
    // match ends the loop; 0 can stand for "not found" because offset 0 holds the ELF header.
    for (size_t off = start; off < start + init.size && !at; off += 2)
        if (elf[off] == 0x01 && (static_cast<uint8_t>(elf[off + 1]) & 0xF8) == 0x20) at = off;  // movs rN, #1
    ASSERT_NE(at, 0u) << "no movs rN, #1 in Uart_Init";
    // The immediate is the low byte, which comes first: movs r3, #1 is stored as 01 23 and becomes
    // 11 23, that is movs r3, #0x11. Bit 4 is added and bit 0 stays set.
    elf[at] = 0x11;
    const Result r = run_sim("--fast --seconds 0.01 " + write_temp("smr_wucr", elf));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("warning at "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("serial channel 0.SMR.WUCR, which the model does not have"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("in Uart_Init"), std::string::npos) << r.output;
    // The summary counts kinds of write, not single writes.
    EXPECT_NE(r.output.find("1 kind of write to what the board does not have"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Welcome to Glowtrix!"), std::string::npos) << "the run went on\n" << r.output;
}

}  // namespace
