// One AFL++ target: the function FUZZ_TARGET of tests/fuzz/fuzz_targets.h
// on each input the driver hands over.
#include "fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::FUZZ_TARGET(data, size);
    return 0;
}
