// The ELF loader on a valid image whose header tables sit at offsets that are
// no multiple of their entries' alignment. ELF allows that; the loader must
// read such tables entry by entry into aligned copies (under UBSan a direct
// struct access there is a report, on a strict-alignment host a crash).
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "elf/elf_image.h"
#include "support/firmware.h"
#include "support/sim_cli.h"

namespace {

std::vector<char> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// Header fields read and written byte-wise: in the moved image nothing is
// aligned, and this test must not do what it checks the loader avoids.
template <typename T>
T get(const std::vector<char>& b, size_t at) {
    T v;
    std::memcpy(&v, b.data() + at, sizeof v);
    return v;
}
template <typename T>
void put(std::vector<char>& b, size_t at, T v) {
    std::memcpy(b.data() + at, &v, sizeof v);
}

// Appends `size` bytes from `from` at the end of the file, after `pad` bytes
// of padding, and returns where they went.
size_t move_to_end(std::vector<char>& b, size_t from, size_t size, size_t pad) {
    b.resize(b.size() + pad, '\0');
    const size_t to = b.size();
    b.insert(b.end(), b.begin() + static_cast<std::ptrdiff_t>(from),
             b.begin() + static_cast<std::ptrdiff_t>(from + size));
    return to;
}

TEST(ElfImage, ReadsHeaderTablesAtOddOffsets) {
    const std::string path = test::image_path();
    std::vector<char> elf = read_file(path);
    ASSERT_GT(elf.size(), sizeof(Elf32_Ehdr));

    // The program header table, the section header table and the symbol
    // table each moved to an offset of the form 4n + 1 (+3, +2 for the others).
    const auto phoff = get<Elf32_Off>(elf, offsetof(Elf32_Ehdr, e_phoff));
    const auto phnum = get<Elf32_Half>(elf, offsetof(Elf32_Ehdr, e_phnum));
    const auto shoff = get<Elf32_Off>(elf, offsetof(Elf32_Ehdr, e_shoff));
    const auto shnum = get<Elf32_Half>(elf, offsetof(Elf32_Ehdr, e_shnum));
    ASSERT_GT(phnum, 0);
    ASSERT_GT(shnum, 0);
    bool moved_symtab = false;
    for (unsigned i = 0; i < shnum; ++i) {
        const size_t sh = shoff + i * sizeof(Elf32_Shdr);
        if (get<Elf32_Word>(elf, sh + offsetof(Elf32_Shdr, sh_type)) != SHT_SYMTAB) continue;
        const auto off = get<Elf32_Off>(elf, sh + offsetof(Elf32_Shdr, sh_offset));
        const auto size = get<Elf32_Word>(elf, sh + offsetof(Elf32_Shdr, sh_size));
        const size_t to = move_to_end(elf, off, size, 4 - elf.size() % 4 + 2);
        put<Elf32_Off>(elf, sh + offsetof(Elf32_Shdr, sh_offset), static_cast<Elf32_Off>(to));
        moved_symtab = true;
    }
    ASSERT_TRUE(moved_symtab);
    const size_t new_shoff = move_to_end(elf, shoff, shnum * sizeof(Elf32_Shdr), 4 - elf.size() % 4 + 3);
    const size_t new_phoff = move_to_end(elf, phoff, phnum * sizeof(Elf32_Phdr), 4 - elf.size() % 4 + 1);
    ASSERT_EQ(new_phoff % 4, 1u);
    ASSERT_EQ(new_shoff % 4, 3u);
    put<Elf32_Off>(elf, offsetof(Elf32_Ehdr, e_phoff), static_cast<Elf32_Off>(new_phoff));
    put<Elf32_Off>(elf, offsetof(Elf32_Ehdr, e_shoff), static_cast<Elf32_Off>(new_shoff));
    const std::string moved = test::temp_path("odd_header_offsets.elf");
    std::ofstream(moved, std::ios::binary).write(elf.data(), static_cast<std::streamsize>(elf.size()));

    sim::ElfImage original, shifted;
    std::string error;
    ASSERT_TRUE(original.load(path, &error)) << error;
    ASSERT_TRUE(shifted.load(moved, &error)) << error;

    EXPECT_EQ(shifted.entry(), original.entry());
    ASSERT_EQ(shifted.segments().size(), original.segments().size());
    for (size_t i = 0; i < original.segments().size(); ++i) {
        EXPECT_EQ(shifted.segments()[i].addr, original.segments()[i].addr) << "segment " << i;
        EXPECT_TRUE(shifted.segments()[i].bytes == original.segments()[i].bytes) << "segment " << i;
    }
    for (const char* name : {"__Vectors", "Reset_Handler", "main", "line_buffer", "_heap", "__initial_sp"}) {
        const auto a = original.symbol(name), b = shifted.symbol(name);
        ASSERT_TRUE(a && b) << name;
        EXPECT_EQ(b->value, a->value) << name;
        EXPECT_EQ(b->size, a->size) << name;
        EXPECT_EQ(b->function, a->function) << name;
    }

    // And the board runs it like the original: from reset to main.
    sim::BoardOptions options;
    options.engine = test::engine_under_test();
    sim::Board board(options);
    ASSERT_TRUE(board.load(moved, &error)) << error;
    EXPECT_TRUE(board.run_until_symbol("main", 0.1).reached());
}

}  // namespace
