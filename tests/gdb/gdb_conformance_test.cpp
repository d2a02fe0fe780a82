// The GDB server against the remote protocol, packet by packet, over its
// socket: each case is a short exchange on a fresh board, every reply
// matched whole. The edges are where a server goes wrong quietly: the
// advertised packet size and one past it, register numbers just past the
// table, addresses just past 32 bits, the escaped bytes of binary data, the
// first and last byte of a watched range, and a step that lands on a
// breakpoint.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "gdb/wire_client.h"

namespace {

using test::le_hex;

// A small program the cases put in RAM and run: r1 points at the data
// below it, each instruction touches one place.
constexpr uint32_t kData = 0x20000200;
constexpr uint32_t kCode = 0x15000;  // in flash, clear of the image
// +0: strb r2,[r1,#0]   writes 200
// +2: strb r2,[r1,#1]   writes 201
// +4: strh r2,[r1,#4]   writes 204..205
// +6: ldr  r3,[r1,#8]   reads 208..20b
// +8: b .
const char kProgram[] = "0a704a708a808b68fee7";
constexpr uint32_t kSpin = kCode + 8;

struct Exchange {
    std::string send;
    // A regular expression the whole reply must match, or "hex:LO-HI": hex
    // digits for LO to HI bytes (too long for a regular expression).
    std::string reply;
};

struct Case {
    const char* name;
    std::vector<Exchange> steps;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string hex(uint32_t v) {
    char b[12];
    std::snprintf(b, sizeof b, "%x", v);
    return b;
}

// Loads the program, points r1 at the data, the PC at the first
// instruction, and stops at the spin with a breakpoint.
std::vector<Exchange> with_program(std::vector<Exchange> steps) {
    std::vector<Exchange> all = {
        {"M" + hex(kCode) + ",a:" + kProgram, "OK"},
        {"P1=" + le_hex(kData), "OK"},
        {"P2=" + le_hex(0x5A), "OK"},
        {"Pf=" + le_hex(kCode), "OK"},
        {"Z0," + hex(kSpin) + ",2", "OK"},
    };
    all.insert(all.end(), steps.begin(), steps.end());
    return all;
}

// A continue that must stop at `pc` with `reply`.
std::vector<Exchange> stops_at(const std::string& watch, const std::string& reply, uint32_t pc) {
    return with_program({{watch, "OK"}, {"c", reply}, {"pf", le_hex(pc)}});
}

// The largest packet the server accepts is PacketSize bytes of payload:
// a flash write padded with leading zeros to exactly that, and one byte
// more.
std::string write_of_payload(size_t payload, char digit) {
    const std::string data(2 * 0x1FF8, digit);
    const std::string tail = ",1ff8:" + data;
    const std::string addr = "10000";
    return "M" + std::string(payload - 1 - tail.size() - addr.size(), '0') + addr + tail;
}

const std::string kWord = "[0-9a-f]{8}";

const Case kCases[] = {
    {"AdvertisesItsPacketSize", {{"qSupported:swbreak+;hwbreak+", "PacketSize=4000;.*"}}},
    {"PacketOfExactlyPacketSize",
     {{write_of_payload(0x4000, '5'), "OK"}, {"m11ff4,4", "55555555"}}},
    {"PacketOnePastPacketSizeIsRefusedWhole",
     {{write_of_payload(0x4001, '6'), "E01"}, {"m11ff4,4", "(?!66666666)" + kWord}}},
    // A reply must fit in the packet size GDB was told: a long read is
    // cut, never sent whole, and what comes is what is there.
    {"LongReadIsCutToThePacketSize", {{"m0,10000", "hex:4096-8192"}}},
    {"ReadOfAllRamFits", {{"m20000000,1800", "hex:6144-6144"}}},
    {"ReadAcrossTheEndOfRamGivesWhatThereIs",
     {{"M200017fc,4:01020304", "OK"}, {"m200017fc,8", "01020304"}}},
    {"RegistersAreTwentyOneWords", {{"g", "(" + kWord + "){21}"}}},
    {"GWithAllRegistersWritesThem",
     {{"G" + [] {
           std::string s;
           for (uint32_t i = 0; i < 21; ++i) s += le_hex(0x1000 + i);
           return s;
       }(),
       "OK"},
      {"p0", le_hex(0x1000)},
      {"pc", le_hex(0x100c)}}},
    {"GOneRegisterShortIsRefused",
     {{"P0=" + le_hex(0xCAFE), "OK"}, {"G" + std::string(16 * 8, '1'), "E01"}, {"p0", le_hex(0xCAFE)}}},
    {"GWithAPartialWordIsRefused",
     {{"P0=" + le_hex(0xCAFE), "OK"}, {"G" + std::string(21 * 8 + 4, '1'), "E01"}, {"p0", le_hex(0xCAFE)}}},
    {"LastRegisterOfTheTable", {{"P14=" + le_hex(0), "OK"}, {"p14", le_hex(0)}}},
    {"RegisterJustPastTheTable", {{"p15", "E00"}, {"P15=" + le_hex(0), "E00"}}},
    {"RegisterFarPastTheTable", {{"p100000000", "E00"}}},
    {"AddressJustPast32BitsIsNotAddressZero", {{"m100000000,4", "E01"}, {"m0,4", kWord}}},
    {"WriteJustPast32Bits", {{"M100000000,1:00", "E01"}, {"X100000000,1:a", "E01"}}},
    {"BreakpointJustPast32Bits", {{"Z0,100004000,2", "E01"}}},
    {"SixteenDigitAddressWithLeadingZeros", {{"M0000000020000000,1:7f", "OK"}, {"m20000000,1", "7f"}}},
    {"LengthPast32Bits", {{"m20000000,100000001", "E01"}}},
    // X carries raw bytes: the four special ones arrive escaped and are
    // stored as themselves (the length counts them once).
    {"BinaryWriteOfTheEscapedBytes",
     {{std::string("X20000100,6:}#$*") + '\x7e' + '\x5d', "OK"}, {"m20000100,6", "7d23242a7e5d"}}},
    {"BinaryFlashWriteOfTheEscapedBytes",
     {{"vFlashWrite:10000:*$#}", "OK"}, {"vFlashDone", "OK"}, {"m10000,4", "2a24237d"}}},
    // Stop replies. A watchpoint stops before the instruction that would
    // touch a watched byte, and names the first byte it touches.
    {"StepIsAPlainStop", with_program({{"s", "T05"}, {"pf", le_hex(kCode + 2)}})},
    {"StepOntoABreakpointSaysSwbreak",
     with_program({{"Z0," + hex(kCode + 2) + ",2", "OK"}, {"s", "T05swbreak:;"}, {"pf", le_hex(kCode + 2)}})},
    {"SoftwareBreakpoint", stops_at("Z0," + hex(kCode + 4) + ",2", "T05swbreak:;", kCode + 4)},
    {"HardwareBreakpoint", stops_at("Z1," + hex(kCode + 4) + ",2", "T05hwbreak:;", kCode + 4)},
    {"RemovedBreakpointDoesNotStop",
     with_program({{"Z0," + hex(kCode + 4) + ",2", "OK"}, {"z0," + hex(kCode + 4) + ",2", "OK"},
                   {"c", "T05swbreak:;"}, {"pf", le_hex(kSpin)}})},
    {"WatchFirstByte", stops_at("Z2,20000200,1", "T05watch:20000200;", kCode)},
    {"WatchSecondByteOnly", stops_at("Z2,20000201,1", "T05watch:20000201;", kCode + 2)},
    {"WatchEndingJustBeforeAHalfword", stops_at("Z2,20000202,2", "T05swbreak:;", kSpin)},
    {"WatchOverlappingAHalfwordsFirstByte", stops_at("Z2,20000203,2", "T05watch:20000204;", kCode + 4)},
    {"TwoWatchesOnAHalfwordNameItsFirstByte",
     with_program({{"Z2,20000205,1", "OK"}, {"Z2,20000204,1", "OK"}, {"c", "T05watch:20000204;"}})},
    {"WatchOnAHalfwordsLastByte", stops_at("Z2,20000205,1", "T05watch:20000205;", kCode + 4)},
    {"WatchJustPastAHalfword", stops_at("Z2,20000206,2", "T05swbreak:;", kSpin)},
    {"WriteWatchIgnoresReads", stops_at("Z2,20000208,4", "T05swbreak:;", kSpin)},
    {"ReadWatchOnAWordsLastByte", stops_at("Z3,2000020b,1", "T05rwatch:2000020b;", kCode + 6)},
    {"ReadWatchJustPastAWord", stops_at("Z3,2000020c,4", "T05swbreak:;", kSpin)},
    {"ReadWatchIgnoresWrites", stops_at("Z3,20000200,2", "T05swbreak:;", kSpin)},
    {"AccessWatchSeesAWrite", stops_at("Z4,20000201,1", "T05awatch:20000201;", kCode + 2)},
    {"AccessWatchSeesARead", stops_at("Z4,20000209,1", "T05awatch:20000209;", kCode + 6)},
    // Two of the debugger's watchpoints on the byte: the one of the
    // access's own kind is named.
    {"WriteWatchBeforeAccessWatchOnTheSameByte",
     with_program({{"Z4,20000200,1", "OK"}, {"Z2,20000200,1", "OK"}, {"c", "T05watch:20000200;"}})},
    {"RemovedWatchDoesNotStop",
     with_program({{"Z2,20000200,8", "OK"}, {"z2,20000200,8", "OK"}, {"c", "T05swbreak:;"}})},
};

bool matches(const std::string& got, const std::string& want) {
    unsigned lo = 0, hi = 0;
    if (std::sscanf(want.c_str(), "hex:%u-%u", &lo, &hi) == 2)
        return got.size() % 2 == 0 && got.size() / 2 >= lo && got.size() / 2 <= hi &&
               got.find_first_not_of("0123456789abcdef") == std::string::npos;
    return std::regex_match(got, std::regex(want));
}

class GdbConformance : public ::testing::TestWithParam<Case> {};

TEST_P(GdbConformance, RepliesAsTheProtocolSays) {
    test::GdbRig rig;
    test::WireClient c(rig);
    for (const Exchange& e : GetParam().steps) {
        const std::string got = c.ask(e.send);
        const std::string shown = e.send.size() > 60 ? e.send.substr(0, 60) + "..." : e.send;
        ASSERT_TRUE(matches(got, e.reply))
            << "sent " << shown << "\nreply " << (got.size() > 200 ? got.substr(0, 200) + "..." : got)
            << " (" << got.size() << " bytes)\nwanted " << e.reply;
    }
}

INSTANTIATE_TEST_SUITE_P(Packets, GdbConformance, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
