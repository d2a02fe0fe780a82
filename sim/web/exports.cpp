// The WebAssembly module's exports: plain C functions over one WebBoard,
// called from the page's worker (and from Node for the tests).
#include <emscripten/emscripten.h>

#include <string>

#include "web/web_board.h"

namespace {

sim::WebBoard g_board;
std::string g_text;  // the last string handed out; valid until the next call
uint64_t g_capture_next = 0;

const char* hand_out(std::string s) {
    g_text = std::move(s);
    return g_text.c_str();
}

}  // namespace

extern "C" {

// 1 when the ELF file at `path` (in the module's file system) now runs; 0 with
// gx_error() telling why, the board before it left running.
EMSCRIPTEN_KEEPALIVE int gx_load(const char* path) {
    std::string error;
    if (g_board.load(path, &error)) return 1;
    hand_out(error);
    return 0;
}
EMSCRIPTEN_KEEPALIVE const char* gx_error() { return g_text.c_str(); }
// The interrupt wiring for the next gx_load, as --irq takes it ("uart0.rx=5,
// timer2=7"); 0 with gx_error() telling why it was refused.
EMSCRIPTEN_KEEPALIVE int gx_set_irq(const char* text) {
    std::string error;
    if (g_board.set_irq(text, &error)) return 1;
    hand_out(error);
    return 0;
}
EMSCRIPTEN_KEEPALIVE void gx_reset() { g_board.reset(); }
// 1 while the board runs on, 0 once the CPU is stuck (see gx_messages).
EMSCRIPTEN_KEEPALIVE int gx_run(double seconds) { return g_board.run(seconds) ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE void gx_type(const char* bytes, int n) { g_board.type(std::string(bytes, size_t(n))); }
// Channel 0's new output: its bytes at the returned address, gx_text_length() of them.
EMSCRIPTEN_KEEPALIVE const char* gx_serial() { return hand_out(g_board.take_serial()); }
EMSCRIPTEN_KEEPALIVE const char* gx_messages() { return hand_out(g_board.take_messages()); }
EMSCRIPTEN_KEEPALIVE int gx_text_length() { return static_cast<int>(g_text.size()); }
EMSCRIPTEN_KEEPALIVE int gx_led_count() { return static_cast<int>(g_board.led_count()); }
EMSCRIPTEN_KEEPALIVE const char* gx_led_name(int i) { return g_board.led_name(size_t(i)); }
EMSCRIPTEN_KEEPALIVE double gx_led_brightness(int i) { return g_board.led_brightness(size_t(i)); }
EMSCRIPTEN_KEEPALIVE double gx_seconds() { return g_board.seconds(); }
EMSCRIPTEN_KEEPALIVE double gx_cycles() { return static_cast<double>(g_board.cycles()); }
EMSCRIPTEN_KEEPALIVE double gx_core_mhz() { return g_board.core_mhz(); }
EMSCRIPTEN_KEEPALIVE int gx_bus_errors() { return static_cast<int>(g_board.bus_errors()); }
EMSCRIPTEN_KEEPALIVE int gx_stopped() { return g_board.stopped() ? 1 : 0; }
// Why the run ended, in glowtrix-sim's words ("" while it runs).
EMSCRIPTEN_KEEPALIVE const char* gx_stop_reason() { return hand_out(g_board.stop_reason()); }
// One instruction; 1 while the board runs on, as gx_run.
EMSCRIPTEN_KEEPALIVE int gx_step() { return g_board.step() ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE double gx_pc() { return g_board.pc(); }
// The memory view: up to `n` bytes from `addr` (gx_text_length() of them were readable).
EMSCRIPTEN_KEEPALIVE const char* gx_memory(double addr, int n) {
    return hand_out(g_board.memory(static_cast<uint32_t>(addr), n > 0 ? size_t(n) : 0));
}

// The logic analyser: the signals ("name width" lines), the changes from
// number `seq` on ("ns var value" lines; gx_capture_next() is where the next
// call starts), and the capture as a VCD file at `path`.
EMSCRIPTEN_KEEPALIVE const char* gx_capture_signals() {
    return hand_out(g_board.capture() ? g_board.capture()->signals() : "");
}
EMSCRIPTEN_KEEPALIVE const char* gx_capture_since(double seq) {
    if (!g_board.capture()) return hand_out("");
    return hand_out(g_board.capture()->changes_since(static_cast<uint64_t>(seq), &g_capture_next));
}
EMSCRIPTEN_KEEPALIVE double gx_capture_next() { return static_cast<double>(g_capture_next); }
EMSCRIPTEN_KEEPALIVE int gx_capture_vcd(const char* path) {
    std::string error;
    if (g_board.write_vcd(path, &error)) return 1;
    hand_out(error);
    return 0;
}

}  // extern "C"
