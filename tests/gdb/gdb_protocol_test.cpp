// The GDB server's protocol without GDB: a raw TCP client sends packets,
// good and bad, and the server answers or drops the client; the board keeps
// its state through all of it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "gdb/gdb_rig.h"
#include "gdb/rsp_codec.h"
#include "gdb/wire_client.h"

namespace {

using sim::gdb::rsp_frame;

// A client socket on the rig's server; every wait turns the server.
class RawClient {
public:
    explicit RawClient(test::GdbRig& rig) : rig_(rig), fd_(test::connect_loopback(rig.server().port())) {}
    ~RawClient() { close(); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        rig_.turn_for(0.05);
    }
    void send(const std::string& bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), 0), ssize_t(bytes.size())); }
    // What arrives until it ends with a whole packet or a lone '-'/'+'
    // is all there is (0.5 s of wall time at most).
    std::string reply(bool packet_expected = true) {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (std::chrono::steady_clock::now() < end) {
            sim::RunOutcome o;
            rig_.server().turn(0.001, 2, &o);
            char b[512];
            const ssize_t n = ::recv(fd_, b, sizeof b, 0);
            if (n > 0) got.append(b, static_cast<size_t>(n));
            const size_t hash = got.rfind('#');
            if (packet_expected && hash != std::string::npos && hash + 3 <= got.size()) break;
            if (!packet_expected && !got.empty()) break;
        }
        return got;
    }

private:
    test::GdbRig& rig_;
    int fd_ = -1;
};

struct BadPacket {
    const char* name;
    std::string bytes;
    std::string reply;  // exactly what the server sends back
};

void PrintTo(const BadPacket& c, std::ostream* os) { *os << c.name; }

class GdbProtocol : public ::testing::TestWithParam<BadPacket> {};

TEST_P(GdbProtocol, AnswersAndKeepsTheBoard) {
    test::GdbRig rig;
    RawClient c(rig);
    c.send(rsp_frame("g"));
    const std::string regs = c.reply();
    ASSERT_EQ(regs.substr(0, 2), "+$") << regs;

    c.send(GetParam().bytes);
    EXPECT_EQ(c.reply(GetParam().reply.size() > 1), GetParam().reply);

    c.send(rsp_frame("g"));
    EXPECT_EQ(c.reply(), regs) << "the registers changed";
    EXPECT_TRUE(rig.server().halted());
}

const BadPacket kBadPackets[] = {
    {"BadChecksumIsNaked", "$g#00", "-"},
    {"ChecksumNotHex", "$g#zz", "-"},
    {"UnknownPacketGetsTheEmptyReply", rsp_frame("qNoSuchThing"), "+" + rsp_frame("")},
    {"BadHexAddress", rsp_frame("mzz,4"), "+" + rsp_frame("E01")},
    {"AddressWiderThan32Bits", rsp_frame("m123456789,4"), "+" + rsp_frame("E01")},
    {"MemoryOutsideEveryMapping", rsp_frame("m30000000,4"), "+" + rsp_frame("E01")},
    {"WriteWithBadHex", rsp_frame("M20000000,2:zz00"), "+" + rsp_frame("E01")},
    {"WriteLengthMismatch", rsp_frame("M20000000,4:0000"), "+" + rsp_frame("E01")},
    {"BinaryWriteLengthMismatch", rsp_frame("X20000000,4:ab"), "+" + rsp_frame("E01")},
    {"RegisterNumberOutOfRange", rsp_frame("p99"), "+" + rsp_frame("E00")},
    {"RegisterWriteBadValue", rsp_frame("P0=xyz"), "+" + rsp_frame("E01")},
    {"AllRegistersTooShort", rsp_frame("G0000"), "+" + rsp_frame("E01")},
    {"BreakpointWithoutAddress", rsp_frame("Z0"), "+" + rsp_frame("E01")},
    {"FlashEraseNotOnABlock", rsp_frame("vFlashErase:4001,2000"), "+" + rsp_frame("E01")},
    {"FlashWritePastTheEnd", rsp_frame("vFlashWrite:15fff:ab"), "+" + rsp_frame("E01")},
    {"MonitorCommandNotHex", rsp_frame("qRcmd,zz"), "+" + rsp_frame("E01")},
    {"OverlongPacket", "$" + std::string(3 * sim::gdb::GdbServer::kPacketSize, 'g') + "#00",
     "+" + rsp_frame("E01")},
};

INSTANTIATE_TEST_SUITE_P(Malformed, GdbProtocol, ::testing::ValuesIn(kBadPackets),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GdbProtocolClient, DisconnectMidPacketDropsOnlyTheClient) {
    test::GdbRig rig;
    std::string regs;
    {
        RawClient c(rig);
        c.send(rsp_frame("g"));
        regs = c.reply();
        c.send("$m4000,");  // and gone
    }
    EXPECT_FALSE(rig.server().has_client());
    EXPECT_TRUE(rig.server().halted());
    RawClient again(rig);
    again.send(rsp_frame("g"));
    EXPECT_EQ(again.reply(), regs);
}

TEST(GdbProtocolClient, InterruptByteHaltsARunningBoard) {
    test::GdbRig rig;
    RawClient c(rig);
    c.send(rsp_frame("QStartNoAckMode"));
    EXPECT_EQ(c.reply(), "+" + rsp_frame("OK"));
    c.send(rsp_frame("c"));
    c.reply();  // nothing comes while it runs
    EXPECT_FALSE(rig.server().halted());
    const uint64_t running = rig.board().cycles();
    EXPECT_GT(running, 0u);
    c.send("\x03");
    EXPECT_EQ(c.reply(), rsp_frame("T02"));  // no ack in no-ack mode
    EXPECT_TRUE(rig.server().halted());
    const uint64_t halted_at = rig.board().cycles();
    rig.turn_for(0.05);
    EXPECT_EQ(rig.board().cycles(), halted_at) << "time stands still while halted";
}

TEST(GdbProtocolClient, FramesEscapeTheSpecialCharacters) {
    EXPECT_EQ(rsp_frame("a#b"), "$a}\x03" "b#43");
    EXPECT_EQ(sim::gdb::rsp_unescape("a}\x03" "b"), "a#b");
    std::vector<sim::gdb::RspEvent> ev;
    sim::gdb::RspDecoder d(16);
    d.feed("+$?#3f\x03-", 8, &ev);
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(ev[0].kind, sim::gdb::RspEvent::Ack);
    EXPECT_EQ(ev[1].kind, sim::gdb::RspEvent::Packet);
    EXPECT_EQ(ev[1].data, "?");
    EXPECT_EQ(ev[2].kind, sim::gdb::RspEvent::Interrupt);
    EXPECT_EQ(ev[3].kind, sim::gdb::RspEvent::Nak);
}

}  // namespace
