// The two ELF readers (libelf's and the self-contained one the WebAssembly
// build uses) read the same images the same way and refuse broken files with
// the same message: the real images, cut short at every structure boundary
// and at a stride through the file, and files with one header field broken.
#include <elf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "elf/elf_image.h"
#include "support/firmware.h"

namespace {

// Reads the whole file as raw bytes. A path that can't be opened gives an empty vector instead of
// an error, which the size check in SetUp turns into a test failure.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// Both readers on `bytes`; a failure names the first difference.
::testing::AssertionResult readers_agree(const std::vector<uint8_t>& bytes, const std::string& what,
                                         bool* loaded = nullptr) {
    // A file of this process's own: CTest runs the suite on both engines at once.
    const std::string path = ::testing::TempDir() + "glowtrix_elf_readers_" + std::to_string(getpid()) + ".elf";
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before load() opens it by path.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    sim::ElfImage by_libelf, by_bytes;
    std::string err_libelf, err_bytes;
    const bool ok_libelf = by_libelf.load(path, &err_libelf);
    // This reader takes the bytes from memory but gets the same path, so that the two error texts
    // can be compared as whole strings.
    const bool ok_bytes = by_bytes.load_bytes(bytes, path, &err_bytes);
    // Stored before any comparison, so the caller gets it even when the readers differ. It is
    // libelf's verdict, which on success is also the other reader's.
    if (loaded) *loaded = ok_libelf;
    auto differ = [&](const std::string& how) {
        return ::testing::AssertionFailure() << what << ": " << how;
    };
    if (ok_libelf != ok_bytes)
        return differ("libelf " + (ok_libelf ? "loads it" : "refuses it: " + err_libelf) + ", the plain reader " +
                      (ok_bytes ? "loads it" : "refuses it: " + err_bytes));
    // Both refused the input, so the message is all there is to compare.
    if (!ok_libelf) {
        if (err_libelf != err_bytes) return differ("messages \"" + err_libelf + "\" and \"" + err_bytes + "\"");
        return ::testing::AssertionSuccess();
    }
    if (by_libelf.entry() != by_bytes.entry()) return differ("entry points");
    const auto& sa = by_libelf.segments();
    const auto& sb = by_bytes.segments();
    if (sa.size() != sb.size()) return differ("segment counts");
    // Segments are matched by index, so the same segments in another order count as a difference.
    for (size_t i = 0; i < sa.size(); ++i)
        if (sa[i].addr != sb[i].addr || sa[i].bytes != sb[i].bytes) return differ("segment " + std::to_string(i));
    const std::vector<sim::Symbol> ya = by_libelf.symbols();
    const std::vector<sim::Symbol> yb = by_bytes.symbols();
    if (ya.size() != yb.size())
        return differ(std::to_string(ya.size()) + " and " + std::to_string(yb.size()) + " symbols");
    for (size_t i = 0; i < ya.size(); ++i) {
        const sim::Symbol &s = ya[i], &t = yb[i];
        if (s.name != t.name) return differ("symbol " + std::to_string(i) + ": " + s.name + " and " + t.name);
        if (s.value != t.value || s.size != t.size || s.function != t.function) return differ("symbol " + s.name);
        // Symbol names can repeat in an ELF file. Equal lists therefore don't prove equal lookups:
        // both readers must also pick the same one of several namesakes.
        if (by_libelf.symbol(s.name)->value != by_bytes.symbol(s.name)->value) return differ("lookup of " + s.name);
        if (s.function && by_libelf.describe(s.value) != by_bytes.describe(s.value))
            return differ("routine at " + s.name);
    }
    return ::testing::AssertionSuccess();
}

// A view into the bytes of f, not a copy: assigning through it edits the file image. There is no
// bounds check, so the offset must leave room for a whole T, and the reference dies when the
// vector reallocates.
template <class T>
T& field(std::vector<uint8_t>& f, size_t off) {
    return *reinterpret_cast<T*>(f.data() + off);
}

// The parameter is the image's file name. The tests alter or cut copies and leave `image` as it
// was read; the helpers take the buffer as an argument so that they also work on those copies.
class ElfReaders : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        image = read_file(test::image_path(GetParam()));
        ASSERT_GT(image.size(), sizeof(Elf32_Ehdr));
    }
    Elf32_Ehdr& eh(std::vector<uint8_t>& f) { return field<Elf32_Ehdr>(f, 0); }
    // Offset of the first section header of `type`.
    size_t section_of(std::vector<uint8_t>& f, uint32_t type) {
        // The result is a byte offset into the file, not a section index. When nothing matches,
        // the failure is recorded but the test runs on with 0.
        for (unsigned i = 0; i < eh(f).e_shnum; ++i) {
            const size_t off = eh(f).e_shoff + i * sizeof(Elf32_Shdr);
            if (field<Elf32_Shdr>(f, off).sh_type == type) return off;
        }
        ADD_FAILURE() << "no section of type " << type;
        return 0;
    }
    std::vector<uint8_t> image;
};

// Agreement alone would also hold if both readers refused the image, hence the separate check that
// it loaded.
TEST_P(ElfReaders, ReadTheImageAlike) {
    bool loaded = false;
    EXPECT_TRUE(readers_agree(image, "the image", &loaded));
    EXPECT_TRUE(loaded);
    sim::ElfImage img;
    ASSERT_TRUE(img.load_bytes(image, GetParam(), nullptr));
    EXPECT_TRUE(img.symbol("main"));
    EXPECT_TRUE(img.symbol("Reset_Handler"));
}

TEST_P(ElfReaders, AgreeOnEveryCutOfTheFile) {
    // Every boundary of the headers, segments and sections, one byte either
    // side, and a stride through the whole file.
    std::vector<uint8_t> f = image;
    // Cuts inside and around the ELF header: the magic is 4 bytes long, e_ident 16 and the whole
    // Elf32_Ehdr 52. The set drops duplicates from the boundaries added below.
    std::set<size_t> cuts = {0, 1, 3, 4, 15, 16, 51, 52};
    auto around = [&](uint64_t at) {
        // For at = 0 and d = -1 the unsigned sum wraps to a huge value, which the size test drops.
        // A cut at exactly image.size() stays and is the complete file.
        for (int d = -1; d <= 1; ++d)
            if (at + d <= image.size()) cuts.insert(static_cast<size_t>(at + d));
    };
    const Elf32_Ehdr h = eh(f);
    around(h.e_phoff + h.e_phnum * sizeof(Elf32_Phdr));
    for (unsigned i = 0; i < h.e_phnum; ++i) {
        const auto& ph = field<Elf32_Phdr>(f, h.e_phoff + i * sizeof(Elf32_Phdr));
        around(ph.p_offset);
        // Widened to 64 bits so that offset plus size can't wrap around at 32 bits.
        around(uint64_t(ph.p_offset) + ph.p_filesz);
    }
    around(h.e_shoff);
    for (unsigned i = 0; i < h.e_shnum; ++i) {
        const auto& sh = field<Elf32_Shdr>(f, h.e_shoff + i * sizeof(Elf32_Shdr));
        around(sh.sh_offset);
        // A section without file contents, such as .bss, may give an end beyond the file; around()
        // ignores it.
        around(uint64_t(sh.sh_offset) + sh.sh_size);
    }
    // 97 leaves remainder 1 when divided by 4, so successive cuts at 0, 97, 194 and 291 go through
    // every alignment of a word.
    for (size_t at = 0; at < image.size(); at += 97) cuts.insert(at);
    for (size_t at : cuts) {
        const std::vector<uint8_t> cut(image.begin(), image.begin() + static_cast<long>(at));
        EXPECT_TRUE(readers_agree(cut, "cut at " + std::to_string(at)));
    }
}

TEST_P(ElfReaders, AgreeOnBrokenHeaders) {
    struct Case {
        const char* name;
        // Edits the copy in place. It may also replace the contents entirely, as the first case
        // does.
        std::function<void(std::vector<uint8_t>&)> mutate;
    };
    const std::vector<Case> cases = {
        {"not ELF at all", [](auto& f) { f.assign({'h', 'e', 'l', 'l', 'o', '\n'}); }},
        {"class 64", [](auto& f) { f[EI_CLASS] = ELFCLASS64; }},
        {"class none", [](auto& f) { f[EI_CLASS] = ELFCLASSNONE; }},
        {"big-endian", [](auto& f) { f[EI_DATA] = ELFDATA2MSB; }},
        {"byte order none", [](auto& f) { f[EI_DATA] = ELFDATANONE; }},
        {"version 0", [](auto& f) { f[EI_VERSION] = 0; }},
        {"x86", [&](auto& f) { eh(f).e_machine = EM_386; }},
        {"program headers far away", [&](auto& f) { eh(f).e_phoff = 0xFFFFFF00; }},
        {"too many program headers", [&](auto& f) { eh(f).e_phnum = 5000; }},
        {"no program headers", [&](auto& f) { eh(f).e_phnum = 0; }},
        {"segment past the end", [&](auto& f) { field<Elf32_Phdr>(f, eh(f).e_phoff).p_offset = 0x7FFFFFF0; }},
        {"no loadable segment",
         [&](auto& f) {
             // The table keeps its place and length; only the types change, so no PT_LOAD entry is
             // left.
             for (unsigned i = 0; i < eh(f).e_phnum; ++i)
                 field<Elf32_Phdr>(f, eh(f).e_phoff + i * sizeof(Elf32_Phdr)).p_type = PT_NOTE;
         }},
        {"section headers far away", [&](auto& f) { eh(f).e_shoff = 0xFFFFFF00; }},
        {"too many sections", [&](auto& f) { eh(f).e_shnum = 5000; }},
        {"no sections", [&](auto& f) { eh(f).e_shnum = 0, eh(f).e_shoff = 0; }},
        {"symbol table past the end",
         [&](auto& f) { field<Elf32_Shdr>(f, section_of(f, SHT_SYMTAB)).sh_offset = 0x7FFFFFF0; }},
        {"symbol table entry size 0", [&](auto& f) { field<Elf32_Shdr>(f, section_of(f, SHT_SYMTAB)).sh_entsize = 0; }},
        {"symbol names in a missing section",
         [&](auto& f) { field<Elf32_Shdr>(f, section_of(f, SHT_SYMTAB)).sh_link = 999; }},
        {"symbol names in the symbol table",
         [&](auto& f) {
             const size_t off = section_of(f, SHT_SYMTAB);
             // sh_link holds a section index, so the header's offset is converted back. With the
             // table at 1000 and 40-byte headers, offset 1200 gives index 5.
             field<Elf32_Shdr>(f, off).sh_link = static_cast<uint32_t>((off - eh(f).e_shoff) / sizeof(Elf32_Shdr));
         }},
        {"string table without its last terminator",
         [&](auto& f) {
             // Follows sh_link from the symbol table to its string table and overwrites that
             // section's last byte, so the final string has no terminator within the section.
             const auto& sym = field<Elf32_Shdr>(f, section_of(f, SHT_SYMTAB));
             const auto& str = field<Elf32_Shdr>(f, eh(f).e_shoff + sym.sh_link * sizeof(Elf32_Shdr));
             f[str.sh_offset + str.sh_size - 1] = 'x';
         }},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that the damage doesn't add up.
        std::vector<uint8_t> f = image;
        c.mutate(f);
        // Checks only that the readers agree; whether a case loads or is refused is left open.
        EXPECT_TRUE(readers_agree(f, c.name));
    }
}

// Test names may not contain a dot, so the suffix is cut off: 8 characters for "glowtrix", 7 for
// "console". Another image needs its own length here.
INSTANTIATE_TEST_SUITE_P(Images, ElfReaders, ::testing::Values("glowtrix.elf", "console.elf"),
                         [](const auto& info) { return std::string(info.param).substr(0, info.param[0] == 'g' ? 8 : 7); });

}  // namespace
