// Framing of the GDB remote serial protocol: "$payload#cs" packets with a
// two-digit modulo-256 checksum, '+'/'-' acknowledgements, the 0x03
// interrupt byte, and the '}' escape of binary data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim::gdb {

struct RspEvent {
    enum Kind {
        Packet,       // a whole packet with a good checksum; `data` is its payload (still escaped)
        Interrupt,    // 0x03 between packets
        Ack,          // '+'
        Nak,          // '-': send the last packet again
        BadChecksum,  // a whole packet whose checksum does not match
        Overlong,     // a packet longer than the limit (its bytes were dropped)
    };
    Kind kind;
    std::string data;
};

// Turns the byte stream from the client into events. Bytes between packets
// other than '+', '-' and 0x03 are ignored, as GDB's own stub does.
class RspDecoder {
public:
    explicit RspDecoder(size_t max_payload) : max_(max_payload) {}
    void feed(const char* p, size_t n, std::vector<RspEvent>* out);
    // True while a packet has started but not ended.
    bool mid_packet() const { return state_ != State::Idle; }
    void reset() {
        state_ = State::Idle;
        data_.clear();
    }

private:
    enum class State { Idle, Data, Check1, Check2 };
    size_t max_;
    State state_ = State::Idle;
    std::string data_;
    bool overlong_ = false;
    uint8_t sum_ = 0;
    int check_ = 0;
};

// "$payload#cs" with '#', '$', '}' and '*' escaped.
std::string rsp_frame(const std::string& payload);
// Undoes the '}' escape of binary data (X, vFlashWrite).
std::string rsp_unescape(const std::string& data);

std::string to_hex(const void* data, size_t n);
std::string to_hex(const std::string& s);
// Hex digits (an even number) to bytes; false for anything else.
bool from_hex(const std::string& hex, std::string* bytes);
// A hex number of 1..16 digits that fills the whole string.
bool parse_hex(const std::string& s, uint64_t* v);
// Registers travel as target-order (little-endian) hex words.
std::string hex_word_le(uint32_t v);
bool parse_hex_word_le(const std::string& s, uint32_t* v);

}  // namespace sim::gdb
