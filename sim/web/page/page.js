// The page: the board drawing, the terminal and the controls. The board itself
// runs in worker.js; this side sends it images, keys and commands, and shows
// the state it reports, the LEDs at the display's frame rate.
/* global Terminal, FitAddon, Analyser */
'use strict';

const IMAGES = ['glowtrix.elf', 'console.elf'];
const TITLE = 'Glowtrix virtual board';
const $ = (id) => document.getElementById(id);

const params = new URLSearchParams(location.search);
const state = {
  image: params.get('image') || 'glowtrix.elf',
  shipped: true,    // the image is one of IMAGES, fetched from the site
  fast: params.get('speed') === 'fast',
  paused: params.get('paused') === '1',
  irq: params.get('irq') || '',   // interrupt wiring, as --irq takes it
  last: null,       // the latest frame from the worker
  loading: true,
  failed: null,     // why no image runs, when none does
};

// The terminal: channel 0 of the board. Screen-reader mode keeps its text in
// the page as text (readable, selectable, announced). The fit addon sizes it
// to its box, so it never pushes the page wider than the screen.
const term = new Terminal({
  cols: 80, rows: 24, convertEol: false, screenReaderMode: true, cursorBlink: true,
  fontFamily: 'ui-monospace, "DejaVu Sans Mono", monospace', fontSize: 14,
});
const fit = new FitAddon.FitAddon();
term.loadAddon(fit);
term.open($('terminal'));
const refit = () => { try { fit.fit(); } catch { /* not laid out yet */ } };
refit();
new ResizeObserver(refit).observe($('terminal'));
window.glowtrixTerminal = term;  // for the browser tests and the console

// Keyboard users leave the terminal with Esc then Tab (or Shift+Tab): the
// terminal otherwise takes Tab as a key for the board. The Esc itself still
// goes to the board; only the Tab after it is left to the browser.
let escapeArmed = false;
term.attachCustomKeyEventHandler((e) => {
  if (e.type !== 'keydown') return true;
  if (e.key === 'Tab' && escapeArmed) {
    escapeArmed = false;
    return false;
  }
  if (!['Shift', 'Control', 'Alt', 'Meta'].includes(e.key)) escapeArmed = e.key === 'Escape';
  return true;
});

const analyser = new Analyser($('la'), $('la-readout'));
window.glowtrixAnalyser = analyser;  // for the browser tests and the console

const worker = new Worker('worker.js');
// What the person typed since the image started, for a shared link.
let typedKeys = '';
let pendingKeys = '';  // keys a shared link types once its image runs
const TYPED_KEEP = 4096;
term.onData((data) => {
  worker.postMessage({ type: 'keys', data });
  if (typedKeys.length < TYPED_KEEP) typedKeys += data;
});

function say(text, kind) {
  const line = document.createElement('div');
  line.className = kind;
  line.textContent = text;
  const box = $('messages');
  box.appendChild(line);
  while (box.childNodes.length > 6) box.removeChild(box.firstChild);
}

// The address bar names what runs: a shipped image by name, one's own file
// not at all (it is not on the site; Share link carries it instead).
function showUrl() {
  const p = new URLSearchParams();
  if (state.shipped) p.set('image', state.image);
  if (state.fast) p.set('speed', 'fast');
  if (state.irq) p.set('irq', state.irq);
  history.replaceState(null, '', (p.toString() ? '?' + p : location.pathname) + location.hash);
}

// The image menu shows what runs, one's own file included.
function showImageInMenu(name, shipped) {
  const menu = $('image');
  for (const o of [...menu.options]) if (o.dataset.own) o.remove();
  if (!shipped) {
    const o = new Option(`${name} (your file)`, '', true, true);
    o.dataset.own = '1';
    menu.add(o);
  }
  menu.value = shipped ? name : '';
}

let loadingName = null;
let imageBytes = null;  // the running image's bytes, for a shared link
function sendImage(name, bytes, shipped, fromLink = false) {
  loadingName = { name, shipped, fromLink, copy: bytes.slice(0) };
  worker.postMessage({ type: 'load', name, bytes }, [bytes]);
}

// A shared link carries the image itself, deflated and in base64url, in the
// URL's fragment: it never reaches a server. With it go the speed and the
// keys typed since the image started, which the new page types ahead.
const b64url = {
  encode(bytes) {
    let bin = '';
    for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(bin).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  },
  decode(text) {
    const bin = atob(text.replace(/-/g, '+').replace(/_/g, '/'));
    return Uint8Array.from(bin, (c) => c.charCodeAt(0));
  },
};
async function through(stream, bytes) {
  return new Uint8Array(await new Response(new Blob([bytes]).stream().pipeThrough(stream)).arrayBuffer());
}
async function shareLink() {
  const p = new URLSearchParams();
  p.set('name', state.image);
  p.set('elf', b64url.encode(await through(new CompressionStream('deflate-raw'), new Uint8Array(imageBytes))));
  if (state.fast) p.set('speed', 'fast');
  if (state.irq) p.set('irq', state.irq);
  if (typedKeys) p.set('keys', typedKeys);
  return `${location.origin}${location.pathname}#${p}`;
}
async function openSharedLink(hash) {
  const p = new URLSearchParams(hash);
  const bytes = await through(new DecompressionStream('deflate-raw'), b64url.decode(p.get('elf')));
  if (p.get('speed') === 'fast') {
    state.fast = true;
    $('speed-mode').value = 'fast';
    worker.postMessage({ type: 'speed', fast: true });
  }
  pendingKeys = p.get('keys') || '';
  if (p.get('irq')) wire(p.get('irq'));
  const name = p.get('name') || 'shared.elf';
  sendImage(name, bytes.buffer, false, true);
}

async function loadUrl(name) {
  try {
    const r = await fetch(name);
    if (!r.ok) throw new Error(`${r.status} ${r.statusText || 'error'}`.trim());
    sendImage(name, await r.arrayBuffer(), IMAGES.includes(name));
  } catch (e) {
    say(`Cannot fetch ${name}: ${e.message}`, 'error');
    if (!state.last) {
      state.loading = false;
      state.failed = `No image runs: ${name} could not be fetched (${e.message})`;
    }
    showImageInMenu(state.image, state.shipped);
  }
}

async function loadFile(file) {
  if (!file) return;
  sendImage(file.name, await file.arrayBuffer(), false);
}

worker.onmessage = (e) => {
  const m = e.data;
  switch (m.type) {
    case 'frame':
      // Said handled once taken in, so that the board sends the next frame
      // only then (it waits for this).
      try {
        if (m.serial.length) term.write(m.serial);
        for (const line of m.messages.split('\n')) if (line) say(line, m.stopped && line === m.stopReason ? 'error' : 'notice');
        state.last = m;
        analyser.add(m.changes, m.seconds * 1e9);
      } finally {
        worker.postMessage({ type: 'frame-done' });
      }
      break;
    case 'reset':
      analyser.reset();
      break;
    case 'vcd': {
      const a = document.createElement('a');
      a.href = URL.createObjectURL(new Blob([m.bytes], { type: 'text/plain' }));
      a.download = `${state.image.replace(/\.elf$/, '')}.vcd`;
      document.body.appendChild(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(a.href), 1000);
      break;
    }
    case 'irq-ok':
      state.irq = m.text;
      $('irq').value = m.text;
      showUrl();
      if (m.reload && imageBytes) {
        say(m.text ? `Interrupts wired: ${m.text}; the board powered on again` : 'No interrupt wired; the board powered on again', 'notice');
        sendImage(state.image, imageBytes.slice(0), state.shipped);
      }
      break;
    case 'irq-error':
      say(`glowtrix-sim: ${m.message}`, 'error');
      $('irq').value = state.irq;
      break;
    case 'memory':
      memoryView.show(m.addr, m.bytes);
      break;
    case 'vcd-error':
      say(`No VCD file: ${m.message}`, 'error');
      break;
    case 'loaded':
      term.reset();
      typedKeys = '';
      state.image = m.name;
      state.shipped = loadingName ? loadingName.shipped : IMAGES.includes(m.name);
      imageBytes = loadingName ? loadingName.copy : null;
      // A fragment names a shared image: it stays only while that one runs.
      if (!(loadingName && loadingName.fromLink) && location.hash) history.replaceState(null, '', location.pathname + location.search);
      state.loading = false;
      state.failed = null;
      document.title = `${m.name} · ${TITLE}`;
      showImageInMenu(m.name, state.shipped);
      showUrl();
      say(`${m.name} loaded; the board powered on`, 'notice');
      analyser.start(m.signals);
      if (pendingKeys) {
        worker.postMessage({ type: 'keys', data: pendingKeys });
        typedKeys = pendingKeys.slice(0, TYPED_KEEP);
        pendingKeys = '';
      }
      break;
    case 'load-error':
      // The same words as glowtrix-sim; the board keeps running what it ran.
      say(`glowtrix-sim: ${m.message}`, 'error');
      if (state.last) say(`The board keeps running ${state.image}.`, 'notice');
      else { state.loading = false; state.failed = `No image runs: ${m.message}`; }
      showImageInMenu(state.image, state.shipped);
      break;
    case 'fatal':
      say(`The WebAssembly module failed: ${m.message}`, 'error');
      state.loading = false;
      state.failed = `The board could not start: ${m.message}`;
      break;
  }
};

// Controls.
$('reset').addEventListener('click', () => {
  term.reset();
  typedKeys = '';
  worker.postMessage({ type: 'reset' });
  say('Reset: the board powered on again', 'notice');
});
function setPaused(paused) {
  state.paused = paused;
  worker.postMessage({ type: 'pause', paused });
  $('pause').textContent = paused ? 'Continue' : 'Pause';
  $('pause').setAttribute('aria-pressed', String(paused));
  $('step').disabled = !paused;
}
$('pause').addEventListener('click', () => setPaused(!state.paused));
$('step').addEventListener('click', (e) => worker.postMessage({ type: 'step', unit: e.shiftKey ? 'ms' : 'instruction' }));
$('speed-mode').value = state.fast ? 'fast' : 'real';
$('speed-mode').addEventListener('change', () => {
  state.fast = $('speed-mode').value === 'fast';
  worker.postMessage({ type: 'speed', fast: state.fast });
  showUrl();
});
$('share').addEventListener('click', async () => {
  if (!imageBytes) return;
  const link = await shareLink();
  $('share-link').value = link;
  $('share-box').hidden = false;
  $('share-link').select();
  try {
    await navigator.clipboard.writeText(link);
    say(`Link copied (${link.length} characters): it runs ${state.image} with the same speed and keys`, 'notice');
  } catch {
    say('The link is in the box under the controls: copy it from there', 'notice');
  }
});
// The wiring goes to the worker before the image, so the board is made with it.
function wire(text, reload = false) {
  worker.postMessage({ type: 'irq', text: text.trim(), reload });
}
$('irq-apply').addEventListener('click', () => wire($('irq').value, true));
$('irq').addEventListener('keydown', (e) => { if (e.key === 'Enter') wire($('irq').value, true); });
$('la-hold').addEventListener('click', () => {
  analyser.hold(!analyser.held);
  $('la-hold').textContent = analyser.held ? 'Follow' : 'Hold';
  $('la-hold').setAttribute('aria-pressed', String(analyser.held));
});
$('la-zoom-in').addEventListener('click', () => analyser.zoom(0.5));
$('la-zoom-out').addEventListener('click', () => analyser.zoom(2));
$('la-vcd').addEventListener('click', () => worker.postMessage({ type: 'vcd' }));
$('image').addEventListener('change', () => { if ($('image').value) loadUrl($('image').value); });
$('file').addEventListener('change', () => loadFile($('file').files[0]).finally(() => { $('file').value = ''; }));

// Drag and drop of any file onto the page.
let dragDepth = 0;
window.addEventListener('dragenter', (e) => { e.preventDefault(); dragDepth++; $('drop').hidden = false; });
window.addEventListener('dragover', (e) => e.preventDefault());
window.addEventListener('dragleave', () => { if (--dragDepth <= 0) { dragDepth = 0; $('drop').hidden = true; } });
window.addEventListener('drop', (e) => {
  e.preventDefault();
  dragDepth = 0;
  $('drop').hidden = true;
  loadFile(e.dataTransfer.files[0]);
});

// The memory view: 256 bytes from an address, read again four times a second
// while the view is open. The bytes come through the same debug entry GDB
// uses, so nothing the view reads changes the board. A byte that differs from
// the last read of the same address is marked; "--" is where nothing answers.
const memoryView = {
  SIZE: 256,
  addr: 0x20000000,
  last: null,     // { addr, bytes } of the previous dump
  parse(text) {
    const t = text.trim().replace(/_/g, '');
    if (!/^(0x)?[0-9a-f]{1,8}$/i.test(t)) return null;
    return parseInt(t.replace(/^0x/i, ''), 16) >>> 0;
  },
  go(addr) {
    this.addr = (addr & ~15) >>> 0;
    $('mem-addr').value = hex32(this.addr);
    this.request();
  },
  request() {
    if ($('mem').open) worker.postMessage({ type: 'memory', addr: this.addr, n: this.SIZE });
  },
  show(addr, bytes) {
    if (addr !== this.addr) return;  // an answer for an address left since
    const before = this.last && this.last.addr === addr ? this.last.bytes : null;
    const dump = $('mem-dump');
    dump.replaceChildren();
    for (let row = 0; row < this.SIZE; row += 16) {
      const line = document.createElement('div');
      line.append(`${hex32(addr + row)}  `);
      let chars = '';
      for (let i = row; i < row + 16; i++) {
        const cell = document.createElement('span');
        if (i < bytes.length) {
          cell.textContent = bytes[i].toString(16).padStart(2, '0');
          if (before && i < before.length && before[i] !== bytes[i]) cell.className = 'changed';
          chars += bytes[i] >= 0x20 && bytes[i] < 0x7f ? String.fromCharCode(bytes[i]) : '.';
        } else {
          cell.textContent = '--';
          cell.className = 'unmapped';
          chars += ' ';
        }
        line.append(cell, i % 16 === 7 ? '  ' : ' ');
      }
      line.append(` ${chars}`);
      dump.append(line);
    }
    this.last = { addr, bytes };
  },
};
function hex32(v) { return `0x${(v >>> 0).toString(16).toUpperCase().padStart(8, '0')}`; }
window.glowtrixMemory = memoryView;  // for the browser tests and the console
$('mem-addr').addEventListener('keydown', (e) => {
  if (e.key !== 'Enter') return;
  const a = memoryView.parse($('mem-addr').value);
  if (a === null) say(`Memory view: "${$('mem-addr').value}" is not an address; give it in hex, e.g. 0x20000000`, 'error');
  else memoryView.go(a);
});
$('mem-region').addEventListener('change', () => memoryView.go(parseInt($('mem-region').value, 16)));
$('mem-prev').addEventListener('click', () => memoryView.go(memoryView.addr - memoryView.SIZE));
$('mem-next').addEventListener('click', () => memoryView.go(memoryView.addr + memoryView.SIZE));
$('mem').addEventListener('toggle', () => memoryView.request());
setInterval(() => memoryView.request(), 250);

// What runs and how, in one line: the file, and how its run ended in the
// command line's own words.
function status(m) {
  if (state.failed) return { text: state.failed, kind: 'failed' };
  if (!m || state.loading) return { text: 'Loading…', kind: '' };
  if (m.stopped) return { text: `${state.image}: the run ended: ${m.stopReason}`, kind: 'failed' };
  if (m.paused) return { text: `Paused: ${state.image} at PC ${hex32(m.pc)}`, kind: 'paused' };
  return { text: `Running ${state.image}`, kind: 'running' };
}

function speedText(m) {
  if (m.stopped) return 'stopped';
  if (m.paused) return 'paused';
  if (m.speed === null) return 'measuring…';
  const mhz = m.speed * m.mhz;
  return `${m.speed.toFixed(2)}× real time · ${mhz >= 1000 ? mhz.toFixed(0) : mhz.toFixed(1)} MHz equivalent`;
}

// The LEDs and figures, once per display frame, from the latest state.
const leds = {};
for (const g of document.querySelectorAll('.led')) leds[g.id.toUpperCase()] = g;
function draw() {
  const m = state.last;
  const s = status(m);
  const line = $('image-name');
  if (line.textContent !== s.text) line.textContent = s.text;
  line.className = `image-name ${s.kind}`;
  if (m) {
    for (const l of m.leds) {
      const g = leds[l.name];
      if (!g) continue;
      const pct = Math.round(Math.min(1, Math.max(0, l.brightness)) * 100);
      if (g.dataset.brightness !== String(pct)) {
        g.dataset.brightness = String(pct);
        g.setAttribute('aria-label', `${l.name}: ${pct}% brightness`);
        g.querySelector('.core').setAttribute('opacity', String(l.brightness));
        g.querySelector('.halo').setAttribute('opacity', String(Math.sqrt(l.brightness)));
      }
    }
    $('sim-time').textContent = `${m.seconds.toFixed(3)} s`;
    $('cycles').textContent = String(m.cycles);
    $('core-mhz').textContent = `${m.mhz.toFixed(0)} MHz`;
    $('speed').textContent = speedText(m);
    $('bus-errors').textContent = String(m.busErrors);
  }
  analyser.draw();
  requestAnimationFrame(draw);
}
requestAnimationFrame(draw);

if (state.fast) worker.postMessage({ type: 'speed', fast: true });
if (state.paused) setPaused(true);
if (state.irq) wire(state.irq);
$('image').value = IMAGES.includes(state.image) ? state.image : 'glowtrix.elf';
if (location.hash.includes('elf=')) {
  openSharedLink(location.hash.slice(1)).catch((e) => {
    say(`The shared link holds no image that can be read: ${e.message}`, 'error');
    state.loading = false;
    state.failed = 'No image runs: the shared link is damaged';
  });
} else {
  loadUrl(state.image);
}
