#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "board/board.h"
#include "fuzz_targets.h"
#include "gdb/gdb_server.h"
#include "gdb/rsp_codec.h"

namespace fuzz {

namespace {

struct Rig {
    std::unique_ptr<sim::Board> board;
    std::unique_ptr<sim::gdb::GdbServer> server;
};

Rig& rig() {
    static Rig r = [] {
        Rig r;
        sim::BoardOptions o;
        o.record_bus = false;
        o.jit = false;
        r.board = std::make_unique<sim::Board>(o);
        std::string error;
        if (!r.board->load(std::string(GLOWTRIX_FIRMWARE_DIR) + "/glowtrix.elf", &error)) std::abort();
        r.server = std::make_unique<sim::gdb::GdbServer>(*r.board);
        if (!r.server->listen("127.0.0.1", 0, &error)) std::abort();
        return r;
    }();
    return r;
}

// Reads whatever the server has answered so far, so that it never waits on us.
void drain(int fd) {
    char b[65536];
    while (::recv(fd, b, sizeof b, MSG_DONTWAIT) > 0) {
    }
}

}  // namespace

void gdb_packets(const uint8_t* data, size_t n) {
    Rig& r = rig();
    std::string bytes;
    if (n > 0 && data[0] == 0) {
        bytes.assign(reinterpret_cast<const char*>(data) + 1, n - 1);
    } else {
        const std::string text(reinterpret_cast<const char*>(data), n);
        for (size_t at = 0; at <= text.size();) {
            const size_t end = std::min(text.find('\n', at), text.size());
            bytes += sim::gdb::rsp_frame(text.substr(at, end - at));
            at = end + 1;
        }
    }
    r.board->power_on();
    r.server->set_halted(true);

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(r.server->port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
    while (!r.server->has_client()) r.server->poll(10);
    // The server reads at most 4 KiB a turn: as many turns as that takes.
    for (size_t sent = 0; sent < bytes.size() && r.server->has_client();) {
        const ssize_t w = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (w > 0) sent += static_cast<size_t>(w);
        r.server->poll(0);
        drain(fd);
    }
    for (size_t turns = bytes.size() / 4096 + 2; turns > 0 && r.server->has_client(); --turns) {
        r.server->poll(0);
        drain(fd);
    }
    ::close(fd);
    // The server sees the end of the connection and forgets the client's state.
    while (r.server->has_client()) r.server->poll(10);
}

}  // namespace fuzz
