/*
 * Fills an ElfImage through libelf and answers lookups by name and by address. load() checks the
 * header, copies the loadable segments, passes each usable symbol to add_symbol() and ends with
 * index_functions(). The symbol tables form a chain: an entry holds an offset into names_, and
 * functions_ holds indexes into entries_, so they are cleared together and the index is built
 * last. function_at() searches functions_, and describe() and routine_name() build on it, while
 * symbol() and symbols() walk entries_ in file order.
 */
#include "elf/elf_image.h"

#if GLOWTRIX_HAVE_LIBELF
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "text/escapes.h"

namespace sim {

#if GLOWTRIX_HAVE_LIBELF
namespace {

// Releases both resources on every return path of load(); the Elf descriptor is ended before the
// file descriptor it reads from is closed.
struct ElfHandle {
    int fd = -1;
    Elf* elf = nullptr;
    ~ElfHandle() {
        if (elf) elf_end(elf);
        if (fd >= 0) close(fd);
    }
};

// Returns false so that a caller can set the message and leave in one statement; a null `error`
// drops the message.
bool fail(std::string* error, const std::string& msg) {
    if (error) *error = msg;
    return false;
}

}  // namespace
#endif

void ElfImage::clear() {
    segments_.clear();
    names_.clear();
    entries_.clear();
    functions_.clear();
    entry_ = 0;
}

void ElfImage::add_symbol(const char* name, uint32_t value, uint32_t size, bool function, bool local) {
    // Bit 0 of a function's value marks Thumb code, so 0x08000101 is kept as 0x08000100, where its
    // first instruction lies.
    if (function) value &= ~1u;
    const size_t len = std::strlen(name);
    // The offset is the length of names_ before the append, so the entry goes first: after "main"
    // alone, the next name starts at 4.
    entries_.push_back({static_cast<uint32_t>(names_.size()), static_cast<uint32_t>(len), value, size, function, local});
    names_.append(name, len);
}

void ElfImage::index_functions() {
    functions_.clear();
    for (uint32_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].function) functions_.push_back(i);
    // Stable: of one start address, the first in the file comes first and
    // is the one kept.
    std::stable_sort(functions_.begin(), functions_.end(),
                     [this](uint32_t a, uint32_t b) { return entries_[a].value < entries_[b].value; });
    // With functions at 0x200, 0x100 and 0x100 as entries 0, 1 and 2, the sort gives 1, 2, 0 and
    // this leaves 1, 0.
    functions_.erase(std::unique(functions_.begin(), functions_.end(),
                                 [this](uint32_t a, uint32_t b) { return entries_[a].value == entries_[b].value; }),
                     functions_.end());
}

#if GLOWTRIX_HAVE_LIBELF

bool ElfImage::load(const std::string& path, std::string* error) {
    clear();

    // libelf requires this call before elf_begin.
    if (elf_version(EV_CURRENT) == EV_NONE) return fail(error, "libelf is unusable");
    const std::string shown = escape_c(path);  // the path as messages show it
    ElfHandle h;
    h.fd = open(path.c_str(), O_RDONLY);
    if (h.fd < 0) return fail(error, shown + ": " + std::strerror(errno));
    unsigned char magic[4] = {};
    // Only selects the message below: a file with the magic that libelf still rejects is reported
    // as truncated.
    const bool has_magic = pread(h.fd, magic, 4, 0) == 4 && std::memcmp(magic, ELFMAG, SELFMAG) == 0;
    h.elf = elf_begin(h.fd, ELF_C_READ, nullptr);
    if (!h.elf || elf_kind(h.elf) != ELF_K_ELF)
        return fail(error, shown + (has_magic ? ": truncated ELF header" : ": not an ELF file"));

    size_t file_size = 0;
    // The raw bytes belong to libelf and last until `h` is destroyed, so segments copy what they
    // need.
    const char* raw = elf_rawfile(h.elf, &file_size);
    if (!raw || file_size < EI_NIDENT) return fail(error, shown + ": not an ELF file");
    if (raw[EI_CLASS] != ELFCLASS32) return fail(error, shown + ": not a 32-bit ELF file");
    if (raw[EI_DATA] != ELFDATA2LSB) return fail(error, shown + ": not a little-endian ELF file");

    // Headers are read through libelf's copying accessors: they convert each
    // entry into an aligned host structure, wherever the file puts it (a
    // program header table at an odd offset is valid ELF).
    GElf_Ehdr eh;
    if (!gelf_getehdr(h.elf, &eh)) return fail(error, shown + ": truncated ELF header");
    if (eh.e_machine != EM_ARM) return fail(error, shown + ": not an ARM ELF file");
    entry_ = static_cast<uint32_t>(eh.e_entry);

    size_t phnum = 0;
    if (elf_getphdrnum(h.elf, &phnum) != 0) return fail(error, shown + ": unreadable program headers");
    if (eh.e_phoff + uint64_t(phnum) * sizeof(Elf32_Phdr) > file_size)
        return fail(error, shown + ": truncated file (program headers)");
    for (size_t i = 0; i < phnum; ++i) {
        GElf_Phdr ph;
        if (!gelf_getphdr(h.elf, static_cast<int>(i), &ph)) return fail(error, shown + ": unreadable program headers");
        if (ph.p_type != PT_LOAD || ph.p_filesz == 0) continue;
        // Both fields are 32-bit values widened to 64 bits, so the sum cannot wrap past the check.
        if (ph.p_offset + ph.p_filesz > file_size)
            return fail(error, shown + ": truncated file (segment " + std::to_string(i) + " runs past its end)");
        Segment s;
        s.addr = static_cast<uint32_t>(ph.p_paddr);
        s.bytes.assign(raw + ph.p_offset, raw + ph.p_offset + ph.p_filesz);
        segments_.push_back(std::move(s));
    }
    if (segments_.empty()) return fail(error, shown + ": no loadable segment");

    Elf_Scn* scn = nullptr;
    while ((scn = elf_nextscn(h.elf, scn)) != nullptr) {
        GElf_Shdr sh;
        if (!gelf_getshdr(scn, &sh) || sh.sh_type != SHT_SYMTAB) continue;
        if (sh.sh_offset + sh.sh_size > file_size) return fail(error, shown + ": truncated file (symbol table)");
        Elf_Data* data = elf_getdata(scn, nullptr);
        if (!data || sh.sh_entsize == 0) continue;
        const size_t count = sh.sh_size / sh.sh_entsize;
        for (size_t i = 0; i < count; ++i) {
            GElf_Sym sym;
            if (!gelf_getsym(data, static_cast<int>(i), &sym)) continue;
            const char* name = elf_strptr(h.elf, sh.sh_link, sym.st_name);
            // Names starting with '$' are ARM mapping symbols such as $t and $d, which mark code
            // and data rather than name anything.
            if (!name || !*name || name[0] == '$') continue;
            const int type = GELF_ST_TYPE(sym.st_info);
            if (type == STT_SECTION || type == STT_FILE) continue;
            add_symbol(name, static_cast<uint32_t>(sym.st_value), static_cast<uint32_t>(sym.st_size), type == STT_FUNC,
                       GELF_ST_BIND(sym.st_info) == STB_LOCAL);
        }
    }
    index_functions();
    return true;
}

#endif  // GLOWTRIX_HAVE_LIBELF

std::optional<Symbol> ElfImage::symbol(std::string_view name) const {
    const Entry* found = nullptr;
    for (const Entry& e : entries_) {
        if (e.name_len != name.size() || name_of(e) != name) continue;
        // A global ends the scan at once; a local is only remembered, since a global of that name
        // may still follow.
        if (!e.local) return symbol_of(e);  // (a name is global at most once in a linked image)
        if (!found) found = &e;
    }
    if (!found) return std::nullopt;
    return symbol_of(*found);
}

std::optional<Symbol> ElfImage::function_at(uint32_t addr) const {
    addr &= ~1u;
    // Finds the first function starting after `addr`; the one before it is the only candidate. At
    // begin() there is none, because the table is empty or `addr` lies below every function.
    auto it = std::upper_bound(functions_.begin(), functions_.end(), addr,
                               [this](uint32_t a, uint32_t i) { return a < entries_[i].value; });
    if (it == functions_.begin()) return std::nullopt;
    const Entry& e = entries_[*--it];
    // A function of size 0 counts as one 2-byte Thumb instruction: at 0x100 it holds 0x100 and
    // 0x101 but not 0x102.
    if (addr >= e.value && addr < e.value + (e.size ? e.size : 2)) return symbol_of(e);
    return std::nullopt;
}

std::vector<Symbol> ElfImage::symbols() const {
    std::vector<Symbol> out;
    out.reserve(entries_.size());
    for (const Entry& e : entries_) out.push_back(symbol_of(e));
    return out;
}

// Symbol names come from the file: messages show them escaped.
std::string ElfImage::describe(uint32_t addr) const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%08X", addr);
    if (auto f = function_at(addr)) {
        // The offset ignores the Thumb bit but the printed address keeps it: 0x105 in a function
        // at 0x100 gives "+4 (0x00000105)".
        const uint32_t off = (addr & ~1u) - f->value;
        return escape_c(f->name) + (off ? "+" + std::to_string(off) : "") + " (" + buf + ")";
    }
    return buf;
}

std::string ElfImage::routine_name(uint32_t addr) const {
    if (auto f = function_at(addr)) return escape_c(f->name);
    return describe(addr);
}

}  // namespace sim
