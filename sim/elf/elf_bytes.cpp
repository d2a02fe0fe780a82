// The self-contained ELF32 reader: the whole file is in memory, every field
// is bounds-checked before it is read. It applies the checks of the libelf
// reader in the same order, with the same messages, including what libelf
// tolerates (a section header table it cannot read just leaves the image
// without symbols).
#include <elf.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "elf/elf_image.h"
#include "text/escapes.h"

namespace sim {

namespace {

bool fail(std::string* error, const std::string& msg) {
    if (error) *error = msg;
    return false;
}

// The file's bytes with bounds-checked reads of its little-endian structures
// (both hosts this runs on, x86 and WebAssembly, are little-endian).
class Bytes {
public:
    explicit Bytes(const std::vector<uint8_t>& b) : b_(b) {}
    uint64_t size() const { return b_.size(); }
    bool holds(uint64_t off, uint64_t len) const { return off <= b_.size() && len <= b_.size() - off; }
    template <class T>
    bool get(uint64_t off, T* out) const {
        if (!holds(off, sizeof(T))) return false;
        std::memcpy(out, b_.data() + off, sizeof(T));
        return true;
    }
    const uint8_t* at(uint64_t off) const { return b_.data() + off; }

private:
    const std::vector<uint8_t>& b_;
};

// The section headers, or none when the table does not fit in the file.
std::vector<Elf32_Shdr> section_headers(const Bytes& f, const Elf32_Ehdr& eh) {
    std::vector<Elf32_Shdr> out;
    if (eh.e_shoff == 0) return out;
    uint64_t count = eh.e_shnum;
    if (count == 0) {
        // Extended numbering: section 0 holds the count.
        Elf32_Shdr first;
        if (!f.get(eh.e_shoff, &first)) return out;
        count = first.sh_size;
    }
    if (count == 0 || !f.holds(eh.e_shoff, count * sizeof(Elf32_Shdr))) return out;
    out.resize(count);
    std::memcpy(out.data(), f.at(eh.e_shoff), count * sizeof(Elf32_Shdr));
    return out;
}

// A name from string table `link`, or null where libelf's elf_strptr finds none.
const char* string_at(const Bytes& f, const std::vector<Elf32_Shdr>& sh, uint32_t link, uint32_t offset) {
    if (link >= sh.size() || sh[link].sh_type != SHT_STRTAB) return nullptr;
    const Elf32_Shdr& s = sh[link];
    if (offset >= s.sh_size || !f.holds(s.sh_offset, s.sh_size)) return nullptr;
    const char* base = reinterpret_cast<const char*>(f.at(s.sh_offset));
    if (!std::memchr(base + offset, '\0', s.sh_size - offset)) return nullptr;
    return base + offset;
}

}  // namespace

bool ElfImage::load_bytes(const std::vector<uint8_t>& file, const std::string& name, std::string* error) {
    clear();
    const std::string shown = escape_c(name);  // the name as messages show it
    const Bytes f(file);
    const bool has_magic = f.size() >= SELFMAG && std::memcmp(f.at(0), ELFMAG, SELFMAG) == 0;
    if (!has_magic) return fail(error, shown + ": not an ELF file");
    // What libelf takes for an ELF file at all: a known class and byte order,
    // the current version and a whole header of that class.
    const uint8_t cls = f.size() >= EI_NIDENT ? file[EI_CLASS] : 0;
    const uint8_t data = f.size() >= EI_NIDENT ? file[EI_DATA] : 0;
    const bool known = f.size() >= EI_NIDENT && (cls == ELFCLASS32 || cls == ELFCLASS64) &&
                       (data == ELFDATA2LSB || data == ELFDATA2MSB) && file[EI_VERSION] == EV_CURRENT;
    if (!known || f.size() < (cls == ELFCLASS32 ? sizeof(Elf32_Ehdr) : sizeof(Elf64_Ehdr)))
        return fail(error, shown + ": truncated ELF header");
    if (cls != ELFCLASS32) return fail(error, shown + ": not a 32-bit ELF file");
    if (data != ELFDATA2LSB) return fail(error, shown + ": not a little-endian ELF file");

    Elf32_Ehdr eh;
    f.get(0, &eh);
    if (eh.e_machine != EM_ARM) return fail(error, shown + ": not an ARM ELF file");
    entry_ = eh.e_entry;
    const std::vector<Elf32_Shdr> sh = section_headers(f, eh);

    uint64_t phnum = eh.e_phnum;
    if (phnum == PN_XNUM) {
        // Too many for the header: section 0 holds the count.
        if (sh.empty()) return fail(error, shown + ": unreadable program headers");
        phnum = sh[0].sh_info;
    }
    // libelf counts a table that does not fit in the file as unreadable.
    if (!f.holds(eh.e_phoff, phnum * sizeof(Elf32_Phdr))) return fail(error, shown + ": unreadable program headers");
    for (uint64_t i = 0; i < phnum; ++i) {
        Elf32_Phdr ph;
        f.get(eh.e_phoff + i * sizeof(Elf32_Phdr), &ph);
        if (ph.p_type != PT_LOAD || ph.p_filesz == 0) continue;
        if (!f.holds(ph.p_offset, ph.p_filesz))
            return fail(error, shown + ": truncated file (segment " + std::to_string(i) + " runs past its end)");
        segments_.push_back({ph.p_paddr, std::vector<uint8_t>(f.at(ph.p_offset), f.at(ph.p_offset) + ph.p_filesz)});
    }
    if (segments_.empty()) return fail(error, shown + ": no loadable segment");

    for (size_t n = 1; n < sh.size(); ++n) {
        const Elf32_Shdr& s = sh[n];
        if (s.sh_type != SHT_SYMTAB) continue;
        if (uint64_t(s.sh_offset) + s.sh_size > f.size()) return fail(error, shown + ": truncated file (symbol table)");
        if (s.sh_entsize == 0) continue;
        const uint64_t count = s.sh_size / s.sh_entsize;
        for (uint64_t i = 0; i < count; ++i) {
            // Entries are read at their own size whatever the header claims.
            if ((i + 1) * sizeof(Elf32_Sym) > s.sh_size) break;
            Elf32_Sym sym;
            f.get(s.sh_offset + i * sizeof(Elf32_Sym), &sym);
            const char* sym_name = string_at(f, sh, s.sh_link, sym.st_name);
            if (!sym_name || !*sym_name || sym_name[0] == '$') continue;
            const int type = ELF32_ST_TYPE(sym.st_info);
            if (type == STT_SECTION || type == STT_FILE) continue;
            add_symbol(sym_name, sym.st_value, sym.st_size, type == STT_FUNC, ELF32_ST_BIND(sym.st_info) == STB_LOCAL);
        }
    }
    index_functions();
    return true;
}

#if !GLOWTRIX_HAVE_LIBELF

bool ElfImage::load(const std::string& path, std::string* error) {
    clear();
    FILE* fp = std::fopen(path.c_str(), "rb");
    if (!fp) return fail(error, escape_c(path) + ": " + std::strerror(errno));
    std::vector<uint8_t> bytes;
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(fp);
    return load_bytes(bytes, path, error);
}

#endif

}  // namespace sim
