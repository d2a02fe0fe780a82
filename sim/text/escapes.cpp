/*
 * Converts between raw bytes and their C-escape spelling, in both directions. unescape_c builds
 * its result aside and stores it only on success, so a bad escape leaves *out as it was. The other
 * direction goes through escape_c, which hands bytes without a short escape of their own to
 * append_printable; unescape_c reads that output back to the same bytes.
 */
#include "text/escapes.h"

#include <cstdio>

namespace sim {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool unescape_c(const std::string& in, std::string* out, std::string* error) {
    std::string r;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '\\') {
            r.push_back(in[i]);
            continue;
        }
        // From here on i rests on the last character consumed, and the loop's own ++i steps past
        // it.
        if (++i == in.size()) {
            *error = "a lone backslash at the end of \"" + in + "\"";
            return false;
        }
        const char c = in[i];
        switch (c) {
            case 'r': r.push_back('\r'); break;
            case 'n': r.push_back('\n'); break;
            case 't': r.push_back('\t'); break;
            case 'a': r.push_back('\a'); break;
            case 'b': r.push_back('\b'); break;
            case 'f': r.push_back('\f'); break;
            case 'v': r.push_back('\v'); break;
            case 'e': r.push_back('\x1b'); break;
            case '\\':
            case '"':
            case '\'':
            case '?': r.push_back(c); break;
            case 'x': {
                int v = 0, digits = 0;
                // Looking at i + 1 leaves the first character that does not belong for the next
                // round. Two digits at most keep v within a byte: \x414 gives A and then a plain
                // 4.
                while (digits < 2 && i + 1 < in.size() && hex_digit(in[i + 1]) >= 0) {
                    v = v * 16 + hex_digit(in[++i]);
                    ++digits;
                }
                if (digits == 0) {
                    *error = "\\x without hex digits in \"" + in + "\"";
                    return false;
                }
                r.push_back(static_cast<char>(v));
                break;
            }
            default:
                if (c >= '0' && c <= '7') {
                    int v = c - '0', digits = 1;
                    while (digits < 3 && i + 1 < in.size() && in[i + 1] >= '0' && in[i + 1] <= '7') {
                        v = v * 8 + (in[++i] - '0');
                        ++digits;
                    }
                    // Three octal digits can reach 511, more than a byte holds: \377 is 255 and
                    // passes, \400 is 256 and is refused.
                    if (v > 0xFF) {
                        *error = "octal escape above \\377 in \"" + in + "\"";
                        return false;
                    }
                    r.push_back(static_cast<char>(v));
                    break;
                }
                *error = std::string("unknown escape \\") + c + " in \"" + in + "\"";
                return false;
        }
    }
    *out = r;
    return true;
}

std::string escape_c(const std::string& bytes) {
    std::string r;
    // Taken as unsigned char so that a byte from 0x80 up is not negative where char is signed.
    for (unsigned char c : bytes) {
        switch (c) {
            case '\r': r += "\\r"; break;
            case '\n': r += "\\n"; break;
            case '\t': r += "\\t"; break;
            case '\\': r += "\\\\"; break;
            case '"': r += "\\\""; break;
            default: append_printable(&r, c);
        }
    }
    return r;
}

std::string quoted(const std::string& text) { return "\"" + escape_c(text) + "\""; }

void append_printable(std::string* to, unsigned char c) {
    if (c >= 0x20 && c < 0x7F) {
        to->push_back(static_cast<char>(c));
        return;
    }
    char b[8];
    // Two digits every time, since unescape_c takes up to two: byte 1 followed by the letter A
    // becomes \x01A, which a shorter \x1A would turn into one byte.
    std::snprintf(b, sizeof b, "\\x%02x", c);
    *to += b;
}

std::string escaped_tail(const std::string& text, size_t max) {
    if (text.size() <= max) return escape_c(text);
    // The cut is made before escaping, so max counts raw bytes and no escape is split; the result
    // may be up to four times as long, plus the dots.
    return "..." + escape_c(text.substr(text.size() - max));
}

}  // namespace sim
