// A GDB remote-protocol client that speaks only the wire format: it frames
// its own packets (escaping '}', '#', '$' and '*' itself), checks the
// checksum of every reply and undoes the reply's escapes. It knows nothing
// of the server's code, so tests written with it hold whatever the server
// is made of inside.
#pragma once

#include <cstdint>
#include <string>

#include "gdb/gdb_rig.h"

namespace test {

class WireClient {
public:
    // Connects to the rig's server and turns acknowledgements off.
    explicit WireClient(GdbRig& rig);
    ~WireClient();
    WireClient(const WireClient&) = delete;
    WireClient& operator=(const WireClient&) = delete;

    // "$payload#cs", with the four special bytes escaped.
    static std::string frame(const std::string& payload);

    // Sends `payload` as a packet and returns the reply's payload,
    // unescaped; "<no reply>" when none came within `wait_seconds` of wall
    // time, "<bad frame: ...>" for a reply with a wrong checksum.
    std::string ask(const std::string& payload, double wait_seconds = 2.0);
    // Sends bytes as they are (a 0x03, a hand-made frame).
    void send_raw(const std::string& bytes);
    // The next packet the server sends (a stop reply), as for ask().
    std::string next_packet(double wait_seconds = 2.0);

private:
    GdbRig& rig_;
    int fd_ = -1;
    std::string pending_;  // bytes received beyond the last packet
};

// A non-blocking TCP connection to 127.0.0.1:port (fails the test if none).
int connect_loopback(uint16_t port);

// Little-endian hex of a 32-bit word, as registers travel.
std::string le_hex(uint32_t v);

}  // namespace test
