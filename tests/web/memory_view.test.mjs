// The page's memory view reads through the board's debug entry: the regions
// GDB sees, the alias window too, and reading never takes a received byte.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import path from 'node:path';

const require = createRequire(import.meta.url);
const { open } = require('./wasm_module.cjs');
const FIRMWARE = process.env.GLOWTRIX_FIRMWARE_DIR;
const WASM = process.env.GLOWTRIX_WASM_DIR;

const SSR = 0x40038005, RDR = 0x40038008;
const alias = (addr, bit) => 0x42000000 + (addr - 0x40000000) * 32 + bit * 4;

test('the memory view sees every region without changing the board', () => {
  const board = open(WASM);
  assert.equal(board.load(path.join(FIRMWARE, 'glowtrix.elf')), null);
  board.type('A');  // the demo never reads its receiver: the byte waits there
  assert.ok(board.run(0.05));
  assert.equal(board.memory(0xE000ED00, 4).readUInt32LE(0), 0x410CC601);  // CPUID
  assert.equal(board.memory(0x4000, 4).readUInt32LE(0) >>> 24, 0x20);  // the initial stack pointer, in RAM
  for (let i = 0; i < 2; ++i) {
    assert.equal(board.memory(RDR, 2).readUInt16LE(0), 0x41);
    assert.equal(board.memory(alias(SSR, 2), 4).readUInt32LE(0), 1, 'the receiver still full');
  }
  assert.equal(board.memory(0x30000000, 4).length, 0);  // nothing there
  assert.equal(board.busErrors(), 0);
});
