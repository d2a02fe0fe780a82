// The board's WebAssembly module built for Node (build/wasm/glowtrix-node.js),
// with the page's calls wrapped: what the tests and the bench drive.
'use strict';
const path = require('node:path');

function open(wasmDir) {
  const create = require(path.join(wasmDir, 'glowtrix-node.js'));
  const M = create();  // compiled synchronously in the Node build
  const bytes = (ptr) => Buffer.from(M.HEAPU8.slice(ptr, ptr + M._gx_text_length()));
  return {
    load(file) {
      if (M.ccall('gx_load', 'number', ['string'], [file])) return null;
      return M.UTF8ToString(M._gx_error());
    },
    run: (seconds) => !!M._gx_run(seconds),
    reset: () => M._gx_reset(),
    type(text) {
      const b = Buffer.from(text, 'latin1');
      const p = M._malloc(b.length || 1);
      M.HEAPU8.set(b, p);
      M._gx_type(p, b.length);
      M._free(p);
    },
    serial: () => bytes(M._gx_serial()),
    messages: () => bytes(M._gx_messages()).toString(),
    cycles: () => M._gx_cycles(),
    seconds: () => M._gx_seconds(),
    busErrors: () => M._gx_bus_errors(),
    memory: (addr, n) => bytes(M._gx_memory(addr, n)),
  };
}

module.exports = { open };
