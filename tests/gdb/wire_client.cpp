/*
 * Speaks the GDB remote protocol over a loopback socket, from the same thread that runs the
 * server. Nothing would answer a blocking read, so next_packet turns the server itself between
 * non-blocking reads. A question is framed, sent and then waited for, and bytes that arrive beyond
 * one frame stay in pending_ for the next call. Construction includes a first exchange that turns
 * acknowledgements off.
 */
#include "gdb/wire_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

namespace test {

namespace {

// '$' and '#' delimit a frame, '}' starts an escape and '*' marks a run length in replies.
bool special(char c) { return c == '#' || c == '$' || c == '}' || c == '*'; }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Lowest byte first: 0x12345678 becomes "78563412".
std::string le_hex(uint32_t v) {
    char b[9];
    std::snprintf(b, sizeof b, "%02x%02x%02x%02x", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
    return b;
}

// The socket becomes non-blocking after connect, which would otherwise return before the
// connection is made. The caller owns the descriptor.
int connect_loopback(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    fcntl(fd, F_SETFL, O_NONBLOCK);
    return fd;
}

WireClient::WireClient(GdbRig& rig) : rig_(rig), fd_(connect_loopback(rig.server().port())) {
    // In ack mode the OK comes after a '+'; next_packet skips both kinds.
    EXPECT_EQ(ask("QStartNoAckMode"), "OK");
}

// Closing comes first, so that the turns let the server notice the loss.
WireClient::~WireClient() {
    if (fd_ >= 0) ::close(fd_);
    rig_.turn_for(0.02);
}

// The checksum covers the bytes as sent, escapes included: "c" gives "$c#63", and a lone '#' is
// sent as '}' and 0x03 with checksum 80.
std::string WireClient::frame(const std::string& payload) {
    std::string s = "$";
    unsigned sum = 0;
    for (char c : payload) {
        if (special(c)) {
            s.push_back('}');
            sum += '}';
            c = static_cast<char>(c ^ 0x20);
        }
        s.push_back(c);
        sum += static_cast<unsigned char>(c);
    }
    char cs[4];
    std::snprintf(cs, sizeof cs, "#%02x", sum & 0xFF);
    return s + cs;
}

void WireClient::send_raw(const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        // MSG_NOSIGNAL turns a lost connection into an error here instead of a SIGPIPE that ends
        // the test program.
        const ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) {
            ADD_FAILURE() << "send failed";
            return;
        }
        off += static_cast<size_t>(n);
    }
}

std::string WireClient::ask(const std::string& payload, double wait_seconds) {
    send_raw(frame(payload));
    return next_packet(wait_seconds);
}

std::string WireClient::next_packet(double wait_seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(wait_seconds);
    for (;;) {
        // A whole frame: '$', the payload, '#', two digits.
        const size_t start = pending_.find('$');
        const size_t hash = start == std::string::npos ? std::string::npos : pending_.find('#', start);
        if (hash != std::string::npos && hash + 3 <= pending_.size()) {
            const std::string body = pending_.substr(start + 1, hash - start - 1);
            const int hi = hex_digit(pending_[hash + 1]), lo = hex_digit(pending_[hash + 2]);
            // Removed before it is checked, so a bad frame is not met again; any '+' ahead of it
            // goes too.
            pending_.erase(0, hash + 3);
            unsigned sum = 0;
            std::string out;
            bool escape = false;
            for (char c : body) {
                sum += static_cast<unsigned char>(c);
                if (escape) {
                    out.push_back(static_cast<char>(c ^ 0x20));
                    escape = false;
                } else if (c == '}') {
                    escape = true;
                } else {
                    if (c == '$' || c == '*') return "<bad frame: unescaped " + std::string(1, c) + ">";
                    out.push_back(c);
                }
            }
            if (hi < 0 || lo < 0 || unsigned((hi << 4) | lo) != (sum & 0xFF)) return "<bad frame: checksum>";
            return out;
        }
        // Checked after the buffer, so a packet already received is returned even when the time is
        // up.
        if (std::chrono::steady_clock::now() > end) return "<no reply>";
        sim::RunOutcome o;
        rig_.server().turn(0.001, 2, &o);
        char b[4096];
        const ssize_t n = ::recv(fd_, b, sizeof b, 0);
        if (n > 0) pending_.append(b, static_cast<size_t>(n));
    }
}

}  // namespace test
