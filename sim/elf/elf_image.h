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
#include <optional>
#include <string>
#include <string_view>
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
    // The symbol called `name`: a global definition where there is one,
    // otherwise the first local one.
    std::optional<Symbol> symbol(std::string_view name) const;
    // The function symbol whose range holds `addr` (Thumb bit ignored).
    std::optional<Symbol> function_at(uint32_t addr) const;
    // For messages, escaped (the names come from the file): the function
    // holding `addr` and the offset into it with the address, or "0x...".
    std::string describe(uint32_t addr) const;
    // The function's name alone, or describe(addr) where there is none.
    std::string routine_name(uint32_t addr) const;
    uint32_t entry() const { return entry_; }
    // Every symbol the board can use (named, no section or file symbols),
    // in the order of the file, each name as often as the file defines it.
    std::vector<Symbol> symbols() const;

private:
    // A symbol as kept: its name is a stretch of names_. The table is read
    // at every load of a board and asked by name only a few times (main,
    // a test's variables), so it stays in the order of the file and a name
    // is looked up by a scan that compares lengths first: no name is
    // compared with another while the file is read.
    struct Entry {
        uint32_t name_at, name_len;
        uint32_t value, size;
        bool function, local;
    };
    void clear();
    // One entry of the symbol table (`local`: bound STB_LOCAL).
    void add_symbol(const char* name, uint32_t value, uint32_t size, bool function, bool local);
    // The function entries by start address, once every symbol is read.
    void index_functions();
    std::string_view name_of(const Entry& e) const { return std::string_view(names_).substr(e.name_at, e.name_len); }
    Symbol symbol_of(const Entry& e) const { return {std::string(name_of(e)), e.value, e.size, e.function}; }

    std::vector<Segment> segments_;
    std::string names_;           // every symbol's name, one after the other
    std::vector<Entry> entries_;  // in the order of the file
    // Indexes into entries_ of the functions, by start address; of several
    // names for one routine (weak aliases), the first in the file.
    std::vector<uint32_t> functions_;
    uint32_t entry_ = 0;
};

}  // namespace sim
