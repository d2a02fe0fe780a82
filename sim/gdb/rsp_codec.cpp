/*
 * Turns the bytes a GDB client sends into events, frames the packets that go back, and converts
 * between binary and hex. The decoder is a state machine whose state outlives each feed call, so a
 * packet may arrive split at any byte. Payloads leave it still escaped; a handler that takes
 * binary data runs rsp_unescape on its own part. The parsing helpers report malformed input by
 * returning false.
 */
#include "gdb/rsp_codec.h"

#include "text/escapes.h"

namespace sim::gdb {

namespace {

const char kDigits[] = "0123456789abcdef";

}  // namespace

void RspDecoder::feed(const char* p, size_t n, std::vector<RspEvent>* out) {
    for (size_t i = 0; i < n; ++i) {
        const char c = p[i];
        switch (state_) {
            case State::Idle:
                if (c == '$') {
                    state_ = State::Data;
                    data_.clear();
                    overlong_ = false;
                    sum_ = 0;
                } else if (c == '+') {
                    out->push_back({RspEvent::Ack, {}});
                } else if (c == '-') {
                    out->push_back({RspEvent::Nak, {}});
                } else if (c == 0x03) {
                    out->push_back({RspEvent::Interrupt, {}});
                }
                break;
            case State::Data:
                if (c == '#') {
                    state_ = State::Check1;
                    break;
                }
                // The sum is taken modulo 256 over the bytes as they came, before any unescaping,
                // just as rsp_frame computes it.
                sum_ = static_cast<uint8_t>(sum_ + static_cast<uint8_t>(c));
                // With max_ at 4, a payload of 4 bytes passes and the fifth byte trips this. The
                // stored bytes are freed, and from then on overlong_ keeps the rest out, since
                // data_ is empty again and would pass the size test.
                if (data_.size() >= max_) {
                    overlong_ = true;
                    data_.clear();
                    data_.shrink_to_fit();
                } else if (!overlong_) {
                    data_.push_back(c);
                }
                break;
            case State::Check1:
                // A character that is no hex digit is judged only in Check2, so both checksum
                // characters are consumed before the decoder goes idle.
                check_ = hex_digit(c);
                state_ = State::Check2;
                break;
            case State::Check2: {
                const int lo = hex_digit(c);
                state_ = State::Idle;
                if (overlong_) {
                    out->push_back({RspEvent::Overlong, {}});
                } else if (check_ < 0 || lo < 0 || ((check_ << 4) | lo) != sum_) {
                    out->push_back({RspEvent::BadChecksum, {}});
                } else {
                    out->push_back({RspEvent::Packet, std::move(data_)});
                }
                // A moved-from string has unspecified contents, so it is emptied explicitly.
                data_.clear();
                break;
            }
        }
    }
}

// The checksum covers the escaped form. "OK" gives 0x4f + 0x4b = 0x9a, so the frame is "$OK#9a"; a
// '#' (0x23) in the payload goes out as '}' and 0x03, and both are summed.
std::string rsp_frame(const std::string& payload) {
    std::string s = "$";
    uint8_t sum = 0;
    for (char c : payload) {
        if (c == '#' || c == '$' || c == '}' || c == '*') {
            s.push_back('}');
            sum = static_cast<uint8_t>(sum + '}');
            c = static_cast<char>(c ^ 0x20);
        }
        s.push_back(c);
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    }
    s.push_back('#');
    s.push_back(kDigits[sum >> 4]);
    s.push_back(kDigits[sum & 15]);
    return s;
}

std::string rsp_unescape(const std::string& data) {
    std::string out;
    out.reserve(data.size());
    for (size_t i = 0; i < data.size(); ++i) {
        // A '}' at the very end has nothing to escape and is kept as it is.
        if (data[i] == '}' && i + 1 < data.size())
            out.push_back(static_cast<char>(data[++i] ^ 0x20));
        else
            out.push_back(data[i]);
    }
    return out;
}

std::string to_hex(const void* data, size_t n) {
    const auto* b = static_cast<const uint8_t*>(data);
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        s.push_back(kDigits[b[i] >> 4]);
        s.push_back(kDigits[b[i] & 15]);
    }
    return s;
}

std::string to_hex(const std::string& s) { return to_hex(s.data(), s.size()); }

// An empty string is valid and gives no bytes. On a bad digit, bytes may already hold the part
// converted before it.
bool from_hex(const std::string& hex, std::string* bytes) {
    if (hex.size() % 2) return false;
    bytes->clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int h = hex_digit(hex[i]), l = hex_digit(hex[i + 1]);
        if (h < 0 || l < 0) return false;
        bytes->push_back(static_cast<char>((h << 4) | l));
    }
    return true;
}

bool parse_hex(const std::string& s, uint64_t* v) {
    // Sixteen digits fill 64 bits exactly, so the shift below cannot lose any. On failure v is
    // left untouched.
    if (s.empty() || s.size() > 16) return false;
    uint64_t x = 0;
    for (char c : s) {
        const int d = hex_digit(c);
        if (d < 0) return false;
        x = (x << 4) | static_cast<unsigned>(d);
    }
    *v = x;
    return true;
}

// The lowest byte comes first: 0x12345678 becomes "78563412".
std::string hex_word_le(uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 24)};
    return to_hex(b, 4);
}

bool parse_hex_word_le(const std::string& s, uint32_t* v) {
    std::string b;
    if (s.size() != 8 || !from_hex(s, &b)) return false;
    *v = static_cast<uint8_t>(b[0]) | static_cast<uint8_t>(b[1]) << 8 | static_cast<uint8_t>(b[2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[3])) << 24;
    return true;
}

}  // namespace sim::gdb
