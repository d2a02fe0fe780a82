// The benchmark's rows for the WebAssembly build: the demo on our core in
// WebAssembly under Node against the same run on the native core.
#pragma once

#include <string>

namespace bench {

// Prints the rows and the target (WebAssembly at least half the native
// speed). `wasm_bench` is build/wasm/glowtrix-wasm-bench.js (make web); empty:
// a line says it was not built. False if a run failed.
bool wasm_rows(const std::string& image, const std::string& wasm_bench);

}  // namespace bench
