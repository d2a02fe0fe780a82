// The page: the board drawing, the terminal and the controls. The board itself
// runs in worker.js; this side sends it images, keys and commands, and shows
// the state it reports, the LEDs at the display's frame rate.
/* global Terminal */
'use strict';

const IMAGES = ['glowtrix.elf', 'console.elf'];
const $ = (id) => document.getElementById(id);

const params = new URLSearchParams(location.search);
const state = {
  image: params.get('image') || 'glowtrix.elf',
  fast: params.get('speed') === 'fast',
  paused: false,
  last: null,  // the latest frame from the worker
};

// The terminal: channel 0 of the board. Screen-reader mode keeps its text in
// the page as text (readable, selectable, announced).
const term = new Terminal({
  cols: 80, rows: 24, convertEol: false, screenReaderMode: true, cursorBlink: true,
  fontFamily: 'ui-monospace, "DejaVu Sans Mono", monospace', fontSize: 14,
});
term.open($('terminal'));
window.glowtrixTerminal = term;  // for the browser tests and the console

const worker = new Worker('worker.js');
term.onData((data) => worker.postMessage({ type: 'keys', data }));

function say(text, kind) {
  const line = document.createElement('div');
  line.className = kind;
  line.textContent = text;
  const box = $('messages');
  box.appendChild(line);
  while (box.childNodes.length > 6) box.removeChild(box.firstChild);
}

function showUrl() {
  const p = new URLSearchParams();
  if (IMAGES.includes(state.image)) p.set('image', state.image);
  if (state.fast) p.set('speed', 'fast');
  history.replaceState(null, '', p.toString() ? '?' + p : location.pathname);
}

let loadingName = null;
function sendImage(name, bytes) {
  loadingName = name;
  worker.postMessage({ type: 'load', name, bytes }, [bytes]);
}

async function loadUrl(name) {
  try {
    const r = await fetch(name);
    if (!r.ok) throw new Error(`${name}: ${r.status} ${r.statusText}`);
    sendImage(name, await r.arrayBuffer());
  } catch (e) {
    say(`Cannot fetch ${name}: ${e.message}`, 'error');
  }
}

async function loadFile(file) {
  if (!file) return;
  sendImage(file.name, await file.arrayBuffer());
}

worker.onmessage = (e) => {
  const m = e.data;
  switch (m.type) {
    case 'frame':
      if (m.serial.length) term.write(m.serial);
      for (const line of m.messages.split('\n')) if (line) say(line, 'notice');
      state.last = m;
      break;
    case 'loaded':
      term.reset();
      state.image = m.name;
      $('image-name').textContent = `Running ${m.name}`;
      if (IMAGES.includes(m.name)) $('image').value = m.name;
      showUrl();
      say(`${m.name} loaded; the board powered on`, 'notice');
      break;
    case 'load-error':
      // The same words as glowtrix-sim; the board keeps running what it ran.
      say(`glowtrix-sim: ${m.message}`, 'error');
      say(`The board keeps running ${state.image}.`, 'notice');
      $('image').value = IMAGES.includes(state.image) ? state.image : $('image').value;
      break;
    case 'fatal':
      say(`The WebAssembly module failed: ${m.message}`, 'error');
      break;
  }
};

// Controls.
$('reset').addEventListener('click', () => {
  term.reset();
  worker.postMessage({ type: 'reset' });
  say('Reset: the board powered on again', 'notice');
});
$('pause').addEventListener('click', () => {
  state.paused = !state.paused;
  worker.postMessage({ type: 'pause', paused: state.paused });
  $('pause').textContent = state.paused ? 'Continue' : 'Pause';
  $('pause').setAttribute('aria-pressed', String(state.paused));
});
$('speed-mode').value = state.fast ? 'fast' : 'real';
$('speed-mode').addEventListener('change', () => {
  state.fast = $('speed-mode').value === 'fast';
  worker.postMessage({ type: 'speed', fast: state.fast });
  showUrl();
});
$('image').addEventListener('change', () => loadUrl($('image').value));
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

// The LEDs and figures, once per display frame, from the latest state.
const leds = {};
for (const g of document.querySelectorAll('.led')) leds[g.id.toUpperCase()] = g;
function draw() {
  const m = state.last;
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
    $('core-mhz').textContent = `${m.mhz.toFixed(0)} MHz`;
    $('speed').textContent = m.stopped ? 'stopped' : m.paused ? 'paused'
      : `${m.speed.toFixed(2)}× real time · ${(m.speed * m.mhz).toFixed(1)} MHz simulated`;
    $('bus-errors').textContent = String(m.busErrors);
  }
  requestAnimationFrame(draw);
}
requestAnimationFrame(draw);

if (state.fast) worker.postMessage({ type: 'speed', fast: true });
$('image').value = IMAGES.includes(state.image) ? state.image : 'glowtrix.elf';
loadUrl(state.image);
