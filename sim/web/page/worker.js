// The board's own thread: the WebAssembly module runs here, in slices, so the
// page stays responsive. Real time follows this thread's clock (performance.now);
// flat out runs as fast as it can and reports how fast that is.
/* global createGlowtrix, importScripts */
'use strict';
importScripts('glowtrix-web.js');

const FRAME_MS = 16;        // a frame of state for the page about this often
const FAST_BUDGET_MS = 30;  // flat out: wall time per burst before looking at messages
const CATCH_UP_S = 0.25;    // real time: further behind than this, the board stops trying to catch up

let M = null;
let loaded = false;
let paused = false;
let fast = false;
let anchorWall = 0;   // real time: wall clock (ms) and simulated time (s) that belong together
let anchorSim = 0;
// Simulated seconds per wall second, over the last half second; null until
// the first half second has been measured.
const meter = { wall: 0, sim: 0, speed: null };
let timer = null;
let captureSeq = 0;  // the next change of the analyser's capture to send
// A frame sent that the page has not yet said it handled. Until it has, no
// new frame is sent and the board does not run on: flat out, the analyser's
// changes of a 30 ms burst can take the page's thread longer than that to
// take in, and frames sent faster than it handles them queue up until the
// page no longer answers a click.
let pageBusy = false;

function text(ptr) {
  const n = M._gx_text_length();
  return M.HEAPU8.slice(ptr, ptr + n);
}

function reanchor() {
  anchorWall = performance.now();
  anchorSim = M._gx_seconds();
  meter.wall = anchorWall;
  meter.sim = anchorSim;
}

// The analyser's new changes since the last frame, as "ns var value" lines.
function takeChanges() {
  const text = M.UTF8ToString(M._gx_capture_since(captureSeq));
  captureSeq = M._gx_capture_next();
  return text;
}

// The capture as a VCD file, written by the same writer as glowtrix-sim --vcd.
function vcd() {
  const path = '/capture.vcd';
  if (!M.ccall('gx_capture_vcd', 'number', ['string'], [path])) {
    postMessage({ type: 'vcd-error', message: M.UTF8ToString(M._gx_error()) });
    return;
  }
  const bytes = M.FS.readFile(path);
  M.FS.unlink(path);
  postMessage({ type: 'vcd', bytes }, [bytes.buffer]);
}

function frame() {
  const leds = [];
  for (let i = 0; i < M._gx_led_count(); i++)
    leds.push({ name: M.UTF8ToString(M._gx_led_name(i)), brightness: M._gx_led_brightness(i) });
  const serial = text(M._gx_serial());
  const messages = new TextDecoder().decode(text(M._gx_messages()));
  const now = performance.now();
  if (now - meter.wall >= 500) {
    meter.speed = (M._gx_seconds() - meter.sim) / ((now - meter.wall) / 1000);
    meter.wall = now;
    meter.sim = M._gx_seconds();
  }
  postMessage({
    type: 'frame', serial, messages, leds,
    seconds: M._gx_seconds(), cycles: M._gx_cycles(), mhz: M._gx_core_mhz(), busErrors: M._gx_bus_errors(),
    speed: paused || M._gx_stopped() ? 0 : meter.speed, stopped: !!M._gx_stopped(), paused, fast,
    stopReason: M._gx_stopped() ? M.UTF8ToString(M._gx_stop_reason()) : '', pc: M._gx_pc(),
    changes: takeChanges(),
  }, [serial.buffer]);
  pageBusy = true;
}

function tick() {
  timer = null;
  if (pageBusy) return;  // the page's 'frame-done' schedules the next tick
  if (loaded && !paused && !M._gx_stopped()) {
    if (fast) {
      const start = performance.now();
      while (performance.now() - start < FAST_BUDGET_MS && M._gx_run(0.005)) { /* burst */ }
    } else {
      const target = anchorSim + (performance.now() - anchorWall) / 1000;
      let behind = target - M._gx_seconds();
      if (behind > CATCH_UP_S) {
        reanchor();
        behind = 0;
      }
      if (behind > 0) M._gx_run(behind);
    }
  }
  if (loaded) frame();
  schedule();
}

function schedule() {
  if (timer === null) timer = setTimeout(tick, fast && !paused ? 0 : FRAME_MS / 2);
}

function load(name, bytes) {
  // Images live in a folder of their own; the message names the file as the
  // command line would name its path.
  const file = name.replace(/[\/\\]/g, '_') || 'image.elf';
  M.FS.writeFile(file, new Uint8Array(bytes));
  const ok = M.ccall('gx_load', 'number', ['string'], [file]);
  M.FS.unlink(file);
  if (!ok) {
    postMessage({ type: 'load-error', name, message: M.UTF8ToString(M._gx_error()) });
    return;
  }
  loaded = true;
  reanchor();
  meter.speed = null;
  captureSeq = 0;
  postMessage({ type: 'loaded', name, signals: M.UTF8ToString(M._gx_capture_signals()) });
}

function type(data) {
  const bytes = new TextEncoder().encode(data);
  const p = M._malloc(bytes.length || 1);
  M.HEAPU8.set(bytes, p);
  M._gx_type(p, bytes.length);
  M._free(p);
}

const pending = [];
function handle(msg) {
  switch (msg.type) {
    case 'load': load(msg.name, msg.bytes); break;
    case 'reset': if (loaded) { M._gx_reset(); reanchor(); meter.speed = null; captureSeq = 0; postMessage({ type: 'reset' }); } break;
    case 'vcd': if (loaded) vcd(); break;
    case 'frame-done': pageBusy = false; break;
    // The interrupt wiring for the next load (the page then loads the image again).
    case 'irq':
      if (M.ccall('gx_set_irq', 'number', ['string'], [msg.text])) postMessage({ type: 'irq-ok', text: msg.text, reload: !!msg.reload });
      else postMessage({ type: 'irq-error', message: M.UTF8ToString(M._gx_error()) });
      break;
    case 'pause': paused = !!msg.paused; if (!paused && loaded) reanchor(); break;
    case 'speed': fast = !!msg.fast; if (loaded) reanchor(); break;
    case 'keys': if (loaded) type(msg.data); break;
    // The memory view: bytes through the board's debug entry (reads without side effects).
    case 'memory':
      if (loaded) {
        const bytes = text(M._gx_memory(msg.addr, msg.n));
        postMessage({ type: 'memory', addr: msg.addr, n: msg.n, bytes }, [bytes.buffer]);
      }
      break;
    // While paused: one instruction, or one millisecond of simulated time.
    case 'step':
      if (loaded && paused) {
        if (msg.unit === 'ms') M._gx_run(0.001);
        else M._gx_step();
        frame();
      }
      break;
  }
  schedule();
}

onmessage = (e) => (M ? handle(e.data) : pending.push(e.data));

createGlowtrix({ print: (s) => console.log(s), printErr: (s) => console.warn(s) }).then((mod) => {
  M = mod;
  M.FS.mkdir('/images');
  M.FS.chdir('/images');
  postMessage({ type: 'ready' });
  pending.splice(0).forEach(handle);
  schedule();
}, (err) => postMessage({ type: 'fatal', message: String(err) }));
