// The image's symbol table: lookups by name (a global definition before local
// ones of the same name, the first local otherwise) and by address (the
// function holding it, the first of several names for one routine), on a
// small file made here that has each of those cases, read by both readers,
// and on the real image.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "elf/elf_image.h"
#include "support/firmware.h"
#include "support/sim_cli.h"

namespace {

struct FixtureSymbol {
    const char* name;
    uint32_t value, size;
    unsigned type, bind;
};

// Names that share a prefix or a length, bindings in both orders, two names
// for one routine, a routine of size 0, and the entries no lookup may find
// (a mapping symbol, a file and a section symbol).
const FixtureSymbol kSymbols[] = {
    {"twin", 0x20000010, 4, STT_OBJECT, STB_LOCAL},   {"twin", 0x20000020, 4, STT_OBJECT, STB_GLOBAL},
    {"solo", 0x20000030, 4, STT_OBJECT, STB_LOCAL},   {"solo", 0x20000040, 4, STT_OBJECT, STB_LOCAL},
    {"late", 0x20000050, 4, STT_OBJECT, STB_GLOBAL},  {"late", 0x20000060, 4, STT_OBJECT, STB_LOCAL},
    {"alias_b", 0x4005, 8, STT_FUNC, STB_GLOBAL},     {"alias_a", 0x4005, 8, STT_FUNC, STB_WEAK},
    {"tiny", 0x4011, 0, STT_FUNC, STB_GLOBAL},        {"mai", 0x20000070, 1, STT_OBJECT, STB_GLOBAL},
    {"main2", 0x20000080, 1, STT_OBJECT, STB_GLOBAL}, {"main", 0x4021, 4, STT_FUNC, STB_GLOBAL},
    {"$t", 0x4004, 0, STT_NOTYPE, STB_LOCAL},         {"fixture.c", 0, 0, STT_FILE, STB_LOCAL},
    {"", 0x4000, 0, STT_SECTION, STB_LOCAL},
};

template <class T>
void append(std::vector<uint8_t>& f, const T& v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    f.insert(f.end(), p, p + sizeof v);
}

// A whole ARM ELF file: one loadable segment of 48 bytes at 0x4000 and the
// symbol table above (sections: none, .symtab, .strtab).
std::vector<uint8_t> fixture_file() {
    std::string strtab(1, '\0');
    std::vector<Elf32_Sym> syms(1, Elf32_Sym{});
    for (const FixtureSymbol& s : kSymbols) {
        Elf32_Sym e{};
        e.st_name = static_cast<Elf32_Word>(strtab.size());
        strtab += s.name;
        strtab += '\0';
        e.st_value = s.value;
        e.st_size = s.size;
        e.st_info = static_cast<unsigned char>(ELF32_ST_INFO(s.bind, s.type));
        e.st_shndx = 1;
        syms.push_back(e);
    }
    const uint32_t code_at = sizeof(Elf32_Ehdr) + sizeof(Elf32_Phdr), code_size = 48;
    const uint32_t symtab_at = code_at + code_size;
    const uint32_t symtab_size = static_cast<uint32_t>(syms.size() * sizeof(Elf32_Sym));
    const uint32_t strtab_at = symtab_at + symtab_size;
    const uint32_t shdr_at = (strtab_at + static_cast<uint32_t>(strtab.size()) + 3) & ~3u;

    Elf32_Ehdr eh{};
    std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS32;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_type = ET_EXEC;
    eh.e_machine = EM_ARM;
    eh.e_version = EV_CURRENT;
    eh.e_entry = 0x4021;
    eh.e_phoff = sizeof(Elf32_Ehdr);
    eh.e_shoff = shdr_at;
    eh.e_ehsize = sizeof(Elf32_Ehdr);
    eh.e_phentsize = sizeof(Elf32_Phdr);
    eh.e_phnum = 1;
    eh.e_shentsize = sizeof(Elf32_Shdr);
    eh.e_shnum = 3;
    Elf32_Phdr ph{};
    ph.p_type = PT_LOAD;
    ph.p_offset = code_at;
    ph.p_vaddr = ph.p_paddr = 0x4000;
    ph.p_filesz = ph.p_memsz = code_size;
    ph.p_flags = PF_R | PF_X;

    std::vector<uint8_t> f;
    append(f, eh);
    append(f, ph);
    f.resize(f.size() + code_size, 0x00);
    for (const Elf32_Sym& s : syms) append(f, s);
    f.insert(f.end(), strtab.begin(), strtab.end());
    f.resize(shdr_at, 0);
    Elf32_Shdr none{}, symtab{}, str{};
    symtab.sh_type = SHT_SYMTAB;
    symtab.sh_offset = symtab_at;
    symtab.sh_size = symtab_size;
    symtab.sh_link = 2;
    symtab.sh_info = 1;
    symtab.sh_entsize = sizeof(Elf32_Sym);
    str.sh_type = SHT_STRTAB;
    str.sh_offset = strtab_at;
    str.sh_size = static_cast<uint32_t>(strtab.size());
    append(f, none);
    append(f, symtab);
    append(f, str);
    return f;
}

// The fixture read by both readers: libelf's from a file, the plain one
// from the bytes.
std::vector<sim::ElfImage> fixture_images() {
    const std::vector<uint8_t> bytes = fixture_file();
    const std::string path = test::temp_path("symbols_fixture.elf");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::vector<sim::ElfImage> images(2);
    std::string error;
    EXPECT_TRUE(images[0].load(path, &error)) << error;
    EXPECT_TRUE(images[1].load_bytes(bytes, "fixture.elf", &error)) << error;
    return images;
}

TEST(ElfSymbols, ByName) {
    struct Case {
        const char* name;
        std::optional<uint32_t> value;  // none: no such symbol
        bool function;
    };
    const Case cases[] = {
        {"twin", 0x20000020, false},  // the global, defined after a local
        {"late", 0x20000050, false},  // the global, a local after it
        {"solo", 0x20000030, false},  // only locals: the first
        {"main", 0x4020, true},       // Thumb bit dropped; not "mai" or "main2"
        {"mai", 0x20000070, false},   {"main2", 0x20000080, false},
        {"alias_a", 0x4004, true},    {"tiny", 0x4010, true},
        {"ma", std::nullopt, false},  {"main3", std::nullopt, false},
        {"$t", std::nullopt, false},  {"fixture.c", std::nullopt, false},
        {"", std::nullopt, false},
    };
    for (const sim::ElfImage& img : fixture_images()) {
        for (const Case& c : cases) {
            const std::optional<sim::Symbol> s = img.symbol(c.name);
            ASSERT_EQ(s.has_value(), c.value.has_value()) << c.name;
            if (!s) continue;
            EXPECT_EQ(s->name, c.name);
            EXPECT_EQ(s->value, *c.value) << c.name;
            EXPECT_EQ(s->function, c.function) << c.name;
        }
        // Every named symbol, in the order of the file, duplicates too.
        const std::vector<sim::Symbol> all = img.symbols();
        ASSERT_EQ(all.size(), 12u);
        for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].name, kSymbols[i].name) << i;
    }
}

TEST(ElfSymbols, ByAddress) {
    struct Case {
        uint32_t addr;
        const char* routine;  // null: in no function
        const char* described;
    };
    const Case cases[] = {
        {0x4004, "alias_b", "alias_b (0x00004004)"},  // two names: the first in the file
        {0x4009, "alias_b", "alias_b+4 (0x00004009)"},  // Thumb bit ignored
        {0x400B, "alias_b", "alias_b+6 (0x0000400B)"},
        {0x400C, nullptr, "0x0000400C"},  // just past its end
        {0x4010, "tiny", "tiny (0x00004010)"},  // size 0 counts as one instruction
        {0x4012, nullptr, "0x00004012"},
        {0x4023, "main", "main+2 (0x00004023)"},
        {0x4000, nullptr, "0x00004000"},  // before the first function
        {0x20000020, nullptr, "0x20000020"},  // a variable is no function
    };
    for (const sim::ElfImage& img : fixture_images()) {
        for (const Case& c : cases) {
            const std::optional<sim::Symbol> f = img.function_at(c.addr);
            ASSERT_EQ(f.has_value(), c.routine != nullptr) << std::hex << c.addr;
            if (f) {
                EXPECT_EQ(f->name, c.routine);
            }
            EXPECT_EQ(img.describe(c.addr), c.described);
            EXPECT_EQ(img.routine_name(c.addr), c.routine ? c.routine : c.described);
        }
    }
}

TEST(ElfSymbols, RealImage) {
    sim::ElfImage img;
    std::string error;
    ASSERT_TRUE(img.load(test::image_path(), &error)) << error;
    const std::optional<sim::Symbol> main = img.symbol("main");
    ASSERT_TRUE(main && main->function);
    EXPECT_EQ(main->value & 1, 0u);
    EXPECT_EQ(img.function_at(main->value + 4)->name, "main");
    EXPECT_EQ(img.describe(main->value + 4).rfind("main+4 (0x", 0), 0u);
    // Every function's name leads back to a function at its address, and
    // every name to its own value (a name defined twice is the global one).
    for (const sim::Symbol& s : img.symbols()) {
        const std::optional<sim::Symbol> by_name = img.symbol(s.name);
        ASSERT_TRUE(by_name) << s.name;
        if (!s.function) continue;
        const std::optional<sim::Symbol> at = img.function_at(s.value);
        ASSERT_TRUE(at) << s.name;
        EXPECT_EQ(at->value, s.value) << s.name;
    }
    const std::optional<sim::Symbol> vectors = img.symbol("__Vectors");
    ASSERT_TRUE(vectors);
    EXPECT_FALSE(vectors->function);
    EXPECT_FALSE(img.symbol("no_such_symbol"));
}

}  // namespace
