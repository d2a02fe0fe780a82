/*
 * Carries GDB packets over one non-blocking TCP connection, driven by repeated calls to poll.
 * Incoming bytes go through the decoder and come out as callbacks; replies are framed, appended to
 * out_ and sent as far as the socket takes them, the rest following when poll sees it writable. A
 * callback or a failed send can close the connection at any moment, so client_ is checked again
 * after such calls. Each new client starts with a fresh decoder, an empty queue and
 * acknowledgements on.
 */
#include "gdb/rsp_transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace sim::gdb {

// Closes the sockets without calling on_disconnect or sending what is still queued.
RspTransport::~RspTransport() {
    if (client_ >= 0) ::close(client_);
    if (listen_fd_ >= 0) ::close(listen_fd_);
}

bool RspTransport::listen(const std::string& host, uint16_t port, std::string* error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Numeric addresses only, so no name lookup can stall the start.
    hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
    addrinfo* res = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &res) != 0 || !res) {
        *error = "not a numeric address to listen on: " + host;
        return false;
    }
    const int fd = ::socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC, 0);
    const int one = 1;
    // Lets a restarted server bind its port while old connections linger in TIME_WAIT.
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd < 0 || ::bind(fd, res->ai_addr, res->ai_addrlen) != 0 || ::listen(fd, 1) != 0) {
        *error = "cannot listen for GDB on " + host + ":" + service + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        freeaddrinfo(res);
        return false;
    }
    freeaddrinfo(res);
    // With port 0 the system picks the port, so the real one is read back from the socket.
    sockaddr_storage sa{};
    socklen_t sl = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &sl);
    port_ = ntohs(sa.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port
                                           : reinterpret_cast<sockaddr_in*>(&sa)->sin_port);
    // A client may vanish between poll and accept; on a blocking socket accept4 would then wait
    // for the next one.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    listen_fd_ = fd;
    return true;
}

void RspTransport::accept_client() {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    // The extra connection is accepted and closed, because left pending it would keep the
    // listening socket readable and make each poll return at once.
    if (client_ >= 0) {  // one debugger at a time
        ::close(fd);
        return;
    }
    const int one = 1;
    // Replies are small, and Nagle's algorithm would hold them back.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    client_ = fd;
    decoder_.reset();
    ack_mode_ = true;
    last_sent_.clear();
    out_.clear();
    out_sent_ = 0;
    if (say) say("GDB connected");
    if (on_connect) on_connect();
}

void RspTransport::drop(const std::string& why) {
    if (client_ < 0) return;
    ::close(client_);
    // Cleared before the callbacks, so that a drop or send made from within them does nothing.
    client_ = -1;
    decoder_.reset();
    out_.clear();
    out_sent_ = 0;
    if (say) say(why);
    if (on_disconnect) on_disconnect();
}

void RspTransport::disconnect() {
    // If the flush itself loses the client, the drop after it returns early and on_disconnect runs
    // just once.
    flush();
    drop("GDB disconnected");
}

void RspTransport::poll(int timeout_ms) {
    // POLLOUT is asked for only while something is queued; an idle socket is nearly always
    // writable and would end each wait immediately.
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {client_, static_cast<short>(POLLIN | (queued() ? POLLOUT : 0)), 0}};
    const int n = ::poll(fds, client_ >= 0 ? 2 : 1, timeout_ms);
    if (n <= 0) return;
    if (fds[0].revents & POLLIN) accept_client();
    // A client accepted just above was not part of this poll, so its entry holds no events for it.
    if (client_ < 0 || fds[1].fd != client_) return;
    if (fds[1].revents & POLLOUT) flush();
    if (client_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) read_client();
}

void RspTransport::read_client() {
    char buf[4096];
    const ssize_t r = ::recv(client_, buf, sizeof buf, 0);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (r <= 0) {
        drop("GDB disconnected");  // gone, maybe in the middle of a packet
        return;
    }
    std::vector<RspEvent> events;
    decoder_.feed(buf, static_cast<size_t>(r), &events);
    for (RspEvent& e : events) {
        if (client_ < 0) return;  // dropped by what came before
        switch (e.kind) {
            case RspEvent::Packet:
                // The acknowledgement goes out before the handler runs, so it precedes the reply
                // and still follows the mode in force when the packet came.
                if (ack_mode_) send_raw("+");
                if (on_packet) on_packet(e.data);
                break;
            case RspEvent::Interrupt:
                if (on_interrupt) on_interrupt();
                break;
            case RspEvent::Nak:
                if (ack_mode_ && !last_sent_.empty()) send_raw(last_sent_);
                break;
            case RspEvent::BadChecksum:
                if (ack_mode_) send_raw("-");  // the client sends it again
                break;
            case RspEvent::Overlong:
                if (ack_mode_) send_raw("+");
                send("E01");
                break;
            case RspEvent::Ack: break;
        }
    }
}

void RspTransport::send(const std::string& payload) {
    // Kept framed, so a NAK repeats the same bytes; bare '+' and '-' go through send_raw and do
    // not replace it.
    last_sent_ = rsp_frame(payload);
    send_raw(last_sent_);
}

void RspTransport::send_raw(const std::string& bytes) {
    if (client_ < 0) return;
    out_ += bytes;
    flush();
    // Measured after the flush, so only bytes the socket refused count against the limit.
    if (client_ >= 0 && queued() > kMaxQueued)
        drop("GDB client dropped: it has not read " + std::to_string(queued()) +
             " bytes of replies (it may connect again)");
}

void RspTransport::flush() {
    while (client_ >= 0 && out_sent_ < out_.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that could end the process.
        const ssize_t w = ::send(client_, out_.data() + out_sent_, out_.size() - out_sent_, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;  // the rest when the socket takes it
        if (w <= 0) {
            drop("GDB disconnected");
            return;
        }
        out_sent_ += static_cast<size_t>(w);
    }
    if (out_sent_ == out_.size()) {
        out_.clear();
        out_sent_ = 0;
    } else if (out_sent_ > 64 * 1024) {
        // Drops the sent prefix so the queue does not keep growing behind a slow client, but only
        // past 64 KiB, to avoid moving the remainder after each small send. With 100000 of 150000
        // bytes sent, 50000 stay and out_sent_ returns to 0.
        out_.erase(0, out_sent_);
        out_sent_ = 0;
    }
}

}  // namespace sim::gdb
