#include <string>
#include <vector>

#include "elf/elf_image.h"
#include "fuzz_targets.h"

namespace fuzz {

void elf_file(const uint8_t* data, size_t n) {
    sim::ElfImage img;
    std::string error;
    if (!img.load_bytes(std::vector<uint8_t>(data, data + n), "fuzz.elf", &error)) return;
    // What the board and the reports ask of an image.
    (void)img.describe(img.entry());
    for (const sim::Symbol& s : img.symbols()) {
        (void)img.symbol(s.name);
        (void)img.routine_name(s.value);
        (void)img.describe(s.value + s.size);
    }
}

}  // namespace fuzz
