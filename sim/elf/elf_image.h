// A firmware image read from a 32-bit little-endian ARM ELF file: the bytes
// of its loadable segments (at their load addresses, as a flash programmer
// would place them) and its symbol table.
//
// Two readers fill it with the same checks and messages: libelf's, where the
// host has it, and a small self-contained one (elf_bytes.cpp) for builds
// without libelf such as the WebAssembly one. A test runs both on the real
// images and on broken files so they cannot drift apart.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct Segment {
    uint32_t addr;  // load (physical) address
    std::vector<uint8_t> bytes;
};

struct Symbol {
    std::string name;
    uint32_t value = 0;
    uint32_t size = 0;
    bool function = false;
};

class ElfImage {
public:
    // Reads `path`. On failure returns false with a message that says what
    // is wrong with the file.
    bool load(const std::string& path, std::string* error);
    // The self-contained reader on the bytes of a whole file; `name` starts
    // the messages as the path does for load().
    bool load_bytes(const std::vector<uint8_t>& file, const std::string& name, std::string* error);

    const std::vector<Segment>& segments() const { return segments_; }
    std::optional<Symbol> symbol(const std::string& name) const;
    // The function symbol whose range holds `addr` (Thumb bit ignored).
    std::optional<Symbol> function_at(uint32_t addr) const;
    // For messages, escaped (the names come from the file): the function
    // holding `addr` and the offset into it with the address, or "0x...".
    std::string describe(uint32_t addr) const;
    // The function's name alone, or describe(addr) where there is none.
    std::string routine_name(uint32_t addr) const;
    uint32_t entry() const { return entry_; }
    const std::map<std::string, Symbol>& symbols() const { return symbols_; }

private:
    void clear();
    // One entry of the symbol table (`local`: bound STB_LOCAL).
    void add_symbol(Symbol s, bool local);

    std::vector<Segment> segments_;
    std::map<std::string, Symbol> symbols_;
    std::map<uint32_t, Symbol> functions_;  // by start address
    uint32_t entry_ = 0;
};

}  // namespace sim
