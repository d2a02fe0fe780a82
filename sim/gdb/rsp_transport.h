// The GDB server's transport: the TCP socket (one client at a time), the
// packet framing and its acknowledgements, and the interrupt byte. What is
// in the packets is the protocol's business (gdb/packet_table.h).
//
// Nothing here ever waits for the client: replies go to an output queue
// that the socket takes from as fast as the client reads. A client that
// stops reading cannot hold up the board, the other clients or the
// process's signals; once it is kMaxQueued bytes behind it is disconnected
// with a message.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "gdb/rsp_codec.h"

namespace sim::gdb {

class RspTransport {
public:
    // Replies a client may leave unread before it is dropped: a few dozen
    // of the largest replies.
    static constexpr size_t kMaxQueued = 512 * 1024;

    // `max_payload`: the largest packet accepted (what qSupported announces
    // as PacketSize); a longer one is answered E01 and its bytes dropped.
    explicit RspTransport(size_t max_payload) : decoder_(max_payload) {}
    ~RspTransport();
    RspTransport(const RspTransport&) = delete;
    RspTransport& operator=(const RspTransport&) = delete;

    // Listen on host:port (port 0: any free one). False with a message.
    bool listen(const std::string& host, uint16_t port, std::string* error);
    uint16_t port() const { return port_; }
    bool connected() const { return client_ >= 0; }

    // What the transport tells its user; each is called from poll().
    std::function<void()> on_connect;
    std::function<void()> on_disconnect;  // the client went, or was dropped
    std::function<void(const std::string& payload)> on_packet;  // still escaped
    std::function<void()> on_interrupt;                         // 0x03
    // Messages for the user (connections, a client dropped).
    std::function<void(const std::string&)> say;

    // Accepts a client, reads what it sent and writes what is queued,
    // waiting up to `timeout_ms` for any of it.
    void poll(int timeout_ms);
    // Queues `payload` as a packet and sends what the socket takes now.
    void send(const std::string& payload);
    // After the reply to QStartNoAckMode: no more '+' either way.
    void stop_acks() { ack_mode_ = false; }
    // Sends what the socket takes of the queue, then closes the connection.
    void disconnect();
    size_t queued() const { return out_.size() - out_sent_; }

private:
    void accept_client();
    void read_client();
    void send_raw(const std::string& bytes);
    void flush();
    void drop(const std::string& why);

    int listen_fd_ = -1;
    int client_ = -1;
    uint16_t port_ = 0;
    RspDecoder decoder_;
    bool ack_mode_ = true;
    std::string last_sent_;  // for a NAK
    std::string out_;        // the output queue; out_sent_ bytes of it are gone
    size_t out_sent_ = 0;
};

}  // namespace sim::gdb
