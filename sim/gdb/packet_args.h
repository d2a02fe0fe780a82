// The one small parser the packet handlers read their arguments with: a
// cursor over the packet's text after its name. Each read takes one field
// and fails (false) on anything else, so that a handler's parse reads as
// the packet's grammar:
//
//     PacketArgs a(args);                   // "addr,length" of an m packet
//     uint32_t addr, len;
//     if (!a.hex32(&addr) || !a.skip(',') || !a.hex32(&len) || !a.end()) return "E01";
#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <utility>

#include "gdb/rsp_codec.h"

namespace sim::gdb {

class PacketArgs {
public:
    explicit PacketArgs(std::string text) : s_(std::move(text)) {}

    // A hex number of 1 to 16 digits.
    bool hex(uint64_t* v) {
        size_t n = 0;
        while (pos_ + n < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[pos_ + n]))) ++n;
        if (!parse_hex(s_.substr(pos_, n), v)) return false;
        pos_ += n;
        return true;
    }
    // A hex number that fits in 32 bits (an address, a length).
    bool hex32(uint32_t* v) {
        uint64_t w = 0;
        if (!hex(&w) || w > 0xFFFFFFFFu) return false;
        *v = static_cast<uint32_t>(w);
        return true;
    }
    // The character `c` next.
    bool skip(char c) {
        if (pos_ >= s_.size() || s_[pos_] != c) return false;
        ++pos_;
        return true;
    }
    // Everything up to (not including) `c`, or to the end; `c` is taken.
    std::string until(char c) {
        const size_t at = s_.find(c, pos_);
        std::string part = s_.substr(pos_, at == std::string::npos ? std::string::npos : at - pos_);
        pos_ = at == std::string::npos ? s_.size() : at + 1;
        return part;
    }
    // The rest of the text.
    std::string rest() {
        std::string r = s_.substr(pos_);
        pos_ = s_.size();
        return r;
    }
    bool end() const { return pos_ == s_.size(); }

private:
    std::string s_;
    size_t pos_ = 0;
};

}  // namespace sim::gdb
