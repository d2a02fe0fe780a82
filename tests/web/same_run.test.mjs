// The board in WebAssembly gives the same run as glowtrix-sim: the same image
// (and the same keys typed ahead) make the same serial bytes and end on the
// same cycle after the same simulated time.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { closeSync, mkdtempSync, openSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const require = createRequire(import.meta.url);
const { open } = require('./wasm_module.cjs');
const SIM = process.env.GLOWTRIX_SIM_PATH;
const FIRMWARE = process.env.GLOWTRIX_FIRMWARE_DIR;
const WASM = process.env.GLOWTRIX_WASM_DIR;

function commandLine(image, seconds, keys) {
  // The keys from a file, so they are there from the start: flat out, the run
  // can be over before a pipe's writer gets to them.
  const keyFile = path.join(mkdtempSync(path.join(tmpdir(), 'glowtrix-keys-')), 'keys');
  writeFileSync(keyFile, keys, 'latin1');
  const stdin = openSync(keyFile, 'r');
  const r = spawnSync(SIM, ['--fast', '--seconds', String(seconds), image],
    { stdio: [stdin, 'pipe', 'pipe'], maxBuffer: 1 << 24 });
  closeSync(stdin);
  const report = r.stderr.toString();
  const m = report.match(/after ([\d.]+) s simulated \((\d+) cycles\), (\d+) bus error/);
  assert.ok(m, report);
  return { serial: r.stdout, cycles: Number(m[2]), busErrors: Number(m[3]) };
}

function webBoard(image, seconds, keys) {
  const board = open(WASM);
  assert.equal(board.load(image), null);
  board.type(keys);
  assert.ok(board.run(seconds));
  return { serial: board.serial(), cycles: board.cycles(), busErrors: board.busErrors() };
}

const cases = [
  { image: 'glowtrix.elf', seconds: 6, keys: '', says: 'Welcome to Glowtrix!' },  // more than a pass of the show
  { image: 'console.elf', seconds: 1.5, keys: 'help\rdec 1234\rled 77\r', says: '0x000004D2' },
];

for (const c of cases) {
  test(`${c.image} for ${c.seconds} s with ${JSON.stringify(c.keys)} typed`, () => {
    const image = path.join(FIRMWARE, c.image);
    const native = commandLine(image, c.seconds, c.keys);
    const wasm = webBoard(image, c.seconds, c.keys);
    assert.ok(native.serial.includes(c.says), native.serial.toString('latin1'));
    assert.equal(wasm.serial.toString('latin1'), native.serial.toString('latin1'));
    assert.equal(wasm.cycles, native.cycles);
    assert.equal(wasm.busErrors, 0);
    assert.equal(native.busErrors, 0);
  });
}

test('a file that cannot run is refused with the command line message', () => {
  const board = open(WASM);
  const bad = path.join(FIRMWARE, 'glowtrix.map');
  const native = spawnSync(SIM, ['--fast', '--seconds', '0.01', bad]);
  assert.equal(native.status, 1);
  assert.equal(`glowtrix-sim: ${board.load(bad)}\n`, native.stderr.toString());
});
