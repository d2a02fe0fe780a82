// The virtual board's web page in a real headless Chromium: it loads cleanly,
// the demo's banner reaches the terminal as text, both LEDs go through the
// show's ramps, the console image answers `help`, a broken file is refused
// with the command line's words while the board runs on, and reset starts the
// image again. A screenshot is kept in GLOWTRIX_WEB_ARTEFACTS.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, readFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { serve, launch } from './browser.mjs';

const WEB_DIR = process.env.GLOWTRIX_WEB_DIR;
const ARTEFACTS = process.env.GLOWTRIX_WEB_ARTEFACTS || path.join(WEB_DIR, '..', 'web-test');
const BANNER = 'Welcome to Glowtrix!';

let site, context;
const problems = [];  // console errors and page errors of every page opened

before(async () => {
  assert.ok(WEB_DIR, 'GLOWTRIX_WEB_DIR names the built page');
  site = await serve(WEB_DIR);
  context = await launch();
});
after(async () => {
  await context?.close();
  site?.server.close();
});

async function open(query = '') {
  const page = await context.newPage();
  page.on('console', (m) => { if (m.type() === 'error') problems.push(`console: ${m.text()}`); });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  await page.goto(site.url + query);
  return page;
}

// The terminal's text as a screen reader gets it (xterm's accessibility rows).
const screenText = (page) => page.evaluate(() =>
  [...document.querySelectorAll('.xterm-accessibility-tree > div')].map((d) => d.textContent).join('\n'));

async function waitForText(page, text, timeout = 20000) {
  await page.waitForFunction((t) =>
    [...document.querySelectorAll('.xterm-accessibility-tree > div')].some((d) => d.textContent.includes(t)),
  text, { timeout });
}

const simSeconds = (page) => page.evaluate(() => parseFloat(document.getElementById('sim-time').textContent));

// The show as the native tests check it, ramp by ramp: which LEDs move, and
// which way. A ramp steps the duty 1..254 (or back); the LED's brightness is
// (duty + 1) / 256 of full, shown as 1..100.
const SHOW = ['3+', '3-', '2+', '2-', '23+', '23-'];

// Every display frame's LED figures and simulated time, from the page's start.
function recordFrames() {
  window.glowtrixFrames = [];
  addEventListener('DOMContentLoaded', () => {
    const read = (id) => Number(document.getElementById(id).dataset.brightness);
    const step = () => {
      const t = parseFloat(document.getElementById('sim-time').textContent);
      window.glowtrixFrames.push({ t, led2: read('led2'), led3: read('led3') });
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  });
}

// The frames as a list of ramps: each step between frames labelled by the
// LEDs that changed and the direction, runs of one label merged. A lone step
// says nothing: a frame can fall between the two writes of a joint step
// (channel 3 goes first), or where one ramp ends as the next begins.
function ramps(frames) {
  const runs = [];
  for (let i = 1; i < frames.length; i++) {
    const d2 = Math.sign(frames[i].led2 - frames[i - 1].led2);
    const d3 = Math.sign(frames[i].led3 - frames[i - 1].led3);
    if ((!d2 && !d3) || (d2 && d3 && d2 !== d3)) continue;
    const label = (d2 ? '2' : '') + (d3 ? '3' : '') + ((d2 || d3) > 0 ? '+' : '-');
    if (runs.length && runs[runs.length - 1].label === label) runs[runs.length - 1].steps++;
    else runs.push({ label, steps: 1 });
  }
  const out = [];
  for (const r of runs) if (r.steps > 1 && out[out.length - 1] !== r.label) out.push(r.label);
  return out;
}

test('the demo: banner in the terminal, both LEDs through the ramps, no console errors', async () => {
  const page = await context.newPage();
  page.on('console', (m) => { if (m.type() === 'error') problems.push(`console: ${m.text()}`); });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  await page.addInitScript(recordFrames);
  await page.goto(site.url + '?image=glowtrix.elf');  // real time: a frame is about 17 ms of the show
  await waitForText(page, BANNER);
  await page.waitForFunction(() => parseFloat(document.getElementById('sim-time').textContent) > 3.5,
    null, { timeout: 30000 });
  const frames = await page.evaluate(() => window.glowtrixFrames);
  if (process.env.GLOWTRIX_WEB_TRACE) console.log(JSON.stringify(frames));
  const lit = frames.filter((f) => f.t > 0 && (f.led2 || f.led3));
  assert.ok(lit.length > 100, `only ${lit.length} frames with a lit LED`);
  assert.deepEqual(ramps(lit).slice(0, SHOW.length), SHOW);
  // A frame shows the duty of its moment: near full at the top of each ramp
  // (a frame spans several steps), LED2 dark until its first ramp, LED3 at
  // duty 1 while LED2 ramps alone, both equal when they ramp together (a
  // frame may fall between the two writes of one step). The show's times are
  // simulated ones, the same on every host.
  const within = (from, to) => lit.filter((f) => f.t > from && f.t < to);
  assert.ok(Math.max(...lit.map((f) => f.led3)) >= 95, 'LED3 nearly full at its top');
  assert.ok(Math.max(...lit.map((f) => f.led2)) >= 95, 'LED2 nearly full at its top');
  assert.ok(within(0.05, 1.0).every((f) => f.led2 === 0), 'LED2 dark while LED3 ramps alone');
  assert.ok(within(1.15, 2.05).every((f) => f.led3 === 1 && f.led2 > 1), 'LED3 at duty 1 while LED2 ramps');
  const together = within(2.2, 3.1);
  assert.ok(together.length > 20 && together.every((f) => Math.abs(f.led2 - f.led3) <= 1),
    'the joint ramps keep both LEDs equally bright');
  // Accessible names carry the same figure.
  for (const id of ['led2', 'led3']) {
    const [label, pct] = await page.$eval(`#${id}`, (g) => [g.getAttribute('aria-label'), g.dataset.brightness]);
    assert.equal(label, `${id.toUpperCase()}: ${pct}% brightness`);
  }
  await mkdir(ARTEFACTS, { recursive: true });
  await page.screenshot({ path: path.join(ARTEFACTS, 'page.png') });
  assert.equal(await page.textContent('#bus-errors'), '0');
  assert.deepEqual(problems, []);
  await page.close();
});

test('the console image answers help typed in the terminal, Backspace edits the line', async () => {
  const page = await open('?image=console.elf');
  await waitForText(page, '>');
  await page.click('#terminal');
  await page.keyboard.type('helx');
  await page.keyboard.press('Backspace');  // the terminal sends DEL
  await page.keyboard.type('p\r');
  await waitForText(page, 'this list');
  const text = await screenText(page);
  assert.match(text, /> help\s*\n/);
  assert.doesNotMatch(text, /unknown command/);
  for (const cmd of ['help', 'hex', 'dec', 'menu', 'mem', 'led', 'sum']) assert.match(text, new RegExp(`\\b${cmd}\\b`));
  assert.deepEqual(problems, []);
  await page.close();
});

test('a broken file is refused with the command line message and the board runs on', async () => {
  const page = await open('?speed=fast');
  await waitForText(page, BANNER);
  // The URL chose flat out; the page says how fast that is.
  assert.equal(await page.inputValue('#speed-mode'), 'fast');
  // (Its first figure comes after half a second of measuring.)
  await page.waitForFunction(() => {
    const t = document.getElementById('speed').textContent;
    return /× real time/.test(t) && parseFloat(t) > 1;
  });
  await page.setInputFiles('#file', { name: 'broken.elf', mimeType: 'application/octet-stream',
    buffer: Buffer.from('\x7fELF\x01\x01\x01 this is not a whole header') });
  await page.waitForSelector('#messages .error');
  assert.equal(await page.textContent('#messages .error'), 'glowtrix-sim: broken.elf: truncated ELF header');
  const t0 = await simSeconds(page);
  await page.waitForFunction((t) => parseFloat(document.getElementById('sim-time').textContent) > t + 0.5, t0);
  assert.equal(await page.textContent('#image-name'), 'Running glowtrix.elf');
  // A good image dropped on the page replaces it.
  const bytes = [...await readFile(path.join(WEB_DIR, 'console.elf'))];
  await page.evaluate((b) => {
    const data = new DataTransfer();
    data.items.add(new File([new Uint8Array(b)], 'console.elf'));
    window.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
  }, bytes);
  await page.waitForFunction(() => document.getElementById('image-name').textContent === 'Running console.elf');
  await waitForText(page, 'Glowtrix console');
  assert.deepEqual(problems, []);
  await page.close();
});

test('pause holds the time, continue goes on, reset starts the image again', async () => {
  const page = await open();  // real time: the moment of the reset is plain to see
  await waitForText(page, BANNER);
  await page.click('#pause');
  assert.equal(await page.textContent('#pause'), 'Continue');
  await page.waitForFunction(() => document.getElementById('speed').textContent === 'paused');
  const held = await simSeconds(page);
  await page.waitForTimeout(300);
  assert.equal(await simSeconds(page), held);
  await page.click('#pause');
  await page.waitForFunction((t) => parseFloat(document.getElementById('sim-time').textContent) > t + 0.2, held);
  await page.waitForFunction(() => parseFloat(document.getElementById('sim-time').textContent) > 1);
  const before = Number(await page.textContent('#cycles'));
  await page.click('#reset');
  await page.waitForFunction(() => parseFloat(document.getElementById('sim-time').textContent) < 0.5);
  // The cycles start from zero again with the time: 40 MHz, under half a second.
  const after = Number(await page.textContent('#cycles'));
  assert.ok(after < before && after < 20e6, `${before} cycles before the reset, ${after} after`);
  await waitForText(page, BANNER);
  assert.deepEqual(problems, []);
  await page.close();
});

// What people use the page on: a phone's width, the keyboard alone.
for (const width of [360, 390]) {
  test(`nothing scrolls sideways at ${width} px; the terminal fits its box`, async () => {
    const page = await open('?image=console.elf');
    await page.setViewportSize({ width, height: 800 });
    await waitForText(page, 'Glowtrix console');
    await page.waitForFunction(() => window.glowtrixTerminal.cols < 80);
    const [scroll, inner, termRight] = await page.evaluate(() => [document.documentElement.scrollWidth, innerWidth,
      document.querySelector('#terminal .xterm-screen').getBoundingClientRect().right]);
    assert.ok(scroll <= inner, `page ${scroll} px wide in a ${inner} px window`);
    assert.ok(termRight <= inner, `terminal ends at ${termRight} px`);
    assert.deepEqual(problems, []);
    await page.close();
  });
}

test('the keyboard alone: Esc then Tab leaves the terminal, Tab reaches every control with a visible ring', async () => {
  const page = await open('?image=console.elf');
  await waitForText(page, '>');
  await page.click('#terminal');
  const inTerminal = () => page.evaluate(() => document.getElementById('terminal').contains(document.activeElement));
  assert.ok(await inTerminal());
  await page.keyboard.press('Tab');  // a plain Tab is a key for the board
  assert.ok(await inTerminal());
  await page.keyboard.press('Escape');
  await page.keyboard.press('Tab');
  assert.ok(!(await inTerminal()), 'Esc then Tab left the terminal');
  // Tab goes round every control, each with a ring.
  const focused = () => page.evaluate(() => {
    const e = document.activeElement;
    if (e === document.body) return { id: 'body' };  // past the last control, before the first
    // The file input's ring is its label's, the terminal's its box's.
    const terminal = document.getElementById('terminal');
    const s = getComputedStyle(e.id === 'file' ? e.parentElement : terminal.contains(e) ? terminal : e);
    return { id: e.id || e.className, ring: s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) >= 2 };
  });
  const seen = [await focused()];
  for (let i = 0; i < 40; i++) {
    await page.keyboard.press('Tab');
    const f = await focused();
    if (f.id === 'body') continue;
    if (seen.some((s) => s.id === f.id)) break;
    seen.push(f);
  }
  const ids = seen.map((s) => s.id);
  for (const id of ['reset', 'pause', 'speed-mode', 'image', 'file', 'share', 'la-hold', 'la-zoom-in', 'la-zoom-out', 'la-vcd', 'la'])
    assert.ok(ids.includes(id), `Tab never reached #${id} (${ids.join(', ')})`);
  for (const s of seen) if (s.id !== 'step') assert.ok(s.ring, `#${s.id} shows no focus ring`);
  // The controls work from the keyboard: Space on Pause holds the board.
  await page.focus('#pause');
  await page.keyboard.press('Space');
  await page.waitForFunction(() => document.getElementById('speed').textContent === 'paused');
  assert.deepEqual(problems, []);
  await page.close();
});

// The status says what runs and how its run ended, in glowtrix-sim's words.
test('status: measuring at first, the own file named, a fault as a failure, a missing image', async () => {
  let page = await open('?image=console.elf');
  assert.notEqual(await page.textContent('#speed'), '0.00× real time');
  await waitForText(page, '>');
  const bytes = [...await readFile(path.join(WEB_DIR, 'console.elf'))];
  await page.setInputFiles('#file', { name: 'mine.elf', mimeType: 'application/octet-stream', buffer: Buffer.from(bytes) });
  await page.waitForFunction(() => document.getElementById('image-name').textContent === 'Running mine.elf');
  assert.match(await page.title(), /^mine\.elf/);
  assert.equal(await page.$eval('#image', (s) => s.options[s.selectedIndex].text), 'mine.elf (your file)');
  assert.doesNotMatch(page.url(), /image=/);
  await page.close();

  const fault = path.join(process.env.GLOWTRIX_FIRMWARE_DIR, 'tests', 'fault.elf');
  const native = spawnSync(process.env.GLOWTRIX_SIM_PATH, ['--fast', '--seconds', '1', fault]);
  const reason = native.stderr.toString().split('\n')[1].replace(/^glowtrix-sim: /, '');
  assert.match(reason, /lockup/);
  page = await open('?image=console.elf');
  await waitForText(page, '>');
  await page.setInputFiles('#file', { name: 'fault.elf', mimeType: 'application/octet-stream', buffer: await readFile(fault) });
  await page.waitForFunction(() => document.getElementById('image-name').classList.contains('failed'));
  assert.equal(await page.textContent('#image-name'), `fault.elf: the run ended: ${reason}`);
  await page.close();

  page = await open('?image=nosuch.elf');
  await page.waitForFunction(() => document.getElementById('image-name').classList.contains('failed'));
  assert.match(await page.textContent('#image-name'), /nosuch\.elf could not be fetched \(404/);
  problems.length = 0;  // the 404 itself is a console error
  await page.close();
});

test('?paused=1 starts halted; Step runs one instruction, Shift+Step a millisecond', async () => {
  const page = await open('?image=console.elf&paused=1');
  await page.waitForFunction(() => /^Paused/.test(document.getElementById('image-name').textContent));
  assert.equal(await page.textContent('#sim-time'), '0.000 s');
  const pc = async () => (await page.textContent('#image-name')).match(/PC (0x[0-9A-F]+)/)[1];
  const cycles = async () => Number(await page.textContent('#cycles'));
  const pc0 = await pc();
  const c0 = await cycles();
  await page.click('#step');
  await page.waitForFunction((p) => !document.getElementById('image-name').textContent.includes(p), pc0);
  const c1 = await cycles();
  assert.ok(c1 > c0 && c1 - c0 <= 8, `one instruction took ${c1 - c0} cycles`);
  await page.click('#step', { modifiers: ['Shift'] });
  await page.waitForFunction(() => parseFloat(document.getElementById('sim-time').textContent) >= 0.001);
  assert.ok(await simSeconds(page) < 0.0025);
  assert.deepEqual(problems, []);
  await page.close();
});

test('a shared link runs the same image with the same keys in a new page', async () => {
  const page = await open('?image=console.elf&speed=fast');
  await waitForText(page, '>');
  await page.click('#terminal');
  await page.keyboard.type('dec 1234\r');
  await waitForText(page, '0x000004D2');
  await page.click('#share');
  await page.waitForSelector('#share-box:not([hidden])');
  const link = await page.inputValue('#share-link');
  assert.match(link, /#.*elf=/);
  await page.close();
  assert.ok(link.startsWith(site.url), link);
  const other = await open(link.slice(site.url.length));  // a fresh page
  await waitForText(other, '0x000004D2');
  assert.equal(await other.textContent('#image-name'), 'Running console.elf');
  assert.equal(await other.inputValue('#speed-mode'), 'fast');
  assert.deepEqual(problems, []);
  await other.close();
});

// The logic analyser: the bytes of the banner on the TX line, what is typed
// on the RX line, the LED duty moving, and a VCD file with glowtrix-sim's
// own signals.
const bytesText = (page, name) => page.evaluate((n) => String.fromCharCode(...window.glowtrixAnalyser.bytes(n)), name);

test('the logic analyser decodes the serial lines, follows the duty and downloads the capture as VCD', async () => {
  const page = await open('?image=glowtrix.elf&speed=fast');
  await waitForText(page, BANNER);
  await page.waitForFunction((b) => String.fromCharCode(...window.glowtrixAnalyser.bytes('uart0_tx_data')).includes(b), BANNER);
  await page.waitForFunction(() => new Set(window.glowtrixAnalyser.values('led2_duty')).size > 20);
  // Hold the view, point at it: the readout gives the time and each value.
  await page.click('#la-hold');
  await page.locator('#la').scrollIntoViewIfNeeded();
  const box = await page.locator('#la').boundingBox();
  await page.mouse.move(box.x + box.width * 0.8, box.y + box.height / 2);
  assert.match(await page.textContent('#la-readout'), /^t = \d+\.\d{6} s · LED2 pin P23 [01xz] · LED2 duty \d+/);
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#la-vcd')]);
  assert.equal(download.suggestedFilename(), 'glowtrix.vcd');
  const vcd = await readFile(await download.path(), 'latin1');
  // The same signals as glowtrix-sim --vcd.
  const dir = await mkdtemp(path.join(tmpdir(), 'glowtrix-vcd-'));
  const file = path.join(dir, 'native.vcd');
  const native = spawnSync(process.env.GLOWTRIX_SIM_PATH,
    ['--fast', '--seconds', '0.05', '--vcd', file, path.join(process.env.GLOWTRIX_FIRMWARE_DIR, 'glowtrix.elf')]);
  assert.equal(native.status, 0, native.stderr.toString());
  const vars = (text) => text.split('\n').filter((l) => l.startsWith('$var '));
  assert.deepEqual(vars(vcd), vars(await readFile(file, 'latin1')));
  // The banner's bytes in the file, as uart0_tx_data's values.
  const id = vars(vcd).find((l) => l.includes(' uart0_tx_data ')).split(' ')[3];
  const sent = vcd.split('\n').filter((l) => l.startsWith('b') && !l.startsWith('bx') && l.endsWith(` ${id}`))
    .map((l) => String.fromCharCode(parseInt(l.slice(1), 2))).join('');
  assert.ok(sent.includes(BANNER), sent);
  assert.deepEqual(problems, []);
  await page.close();
});

test('the logic analyser shows the keys typed on the receive line', async () => {
  const page = await open('?image=console.elf');
  await waitForText(page, '>');
  await page.click('#terminal');
  await page.keyboard.type('dec 7\r');
  await waitForText(page, 'printf 7');
  await page.waitForFunction(() => String.fromCharCode(...window.glowtrixAnalyser.bytes('uart0_rx_data')) === 'dec 7\r');
  assert.ok((await bytesText(page, 'uart0_tx_data')).includes('printf 7'));
  assert.deepEqual(problems, []);
  await page.close();
});

// Interrupt wiring as glowtrix-sim's --irq takes it: the serial_irq example
// echoes lines only when its receive line reaches the input it attached to.
test('interrupt wiring: refused with the command line words, taken, kept in a shared link', async () => {
  const page = await open('?image=console.elf');
  await waitForText(page, '>');
  await page.fill('#irq', 'uart9.rx=5');
  await page.press('#irq', 'Enter');
  await page.waitForSelector('#messages .error');
  assert.match(await page.textContent('#messages .error'), /^glowtrix-sim: --irq: .*--irq list/);
  await page.fill('#irq', 'uart0.rx=5');
  await page.press('#irq', 'Enter');
  await page.waitForFunction(() => /irq=uart0.rx%3D5/.test(location.search));
  const image = path.join(process.env.GLOWTRIX_FIRMWARE_DIR, 'serial_irq.elf');
  await page.setInputFiles('#file', { name: 'serial_irq.elf', mimeType: 'application/octet-stream', buffer: await readFile(image) });
  await waitForText(page, 'lines typed come back');
  await page.click('#terminal');
  await page.keyboard.type('by interrupt\r');
  await waitForText(page, 'by interrupt');
  await page.click('#share');
  await page.waitForSelector('#share-box:not([hidden])');
  const link = await page.inputValue('#share-link');
  assert.match(link, /irq=uart0.rx%3D5/);
  await page.close();
  const other = await open(link.slice(site.url.length));
  await waitForText(other, 'by interrupt');  // typed ahead, echoed through the wired interrupt
  assert.equal(await other.inputValue('#irq'), 'uart0.rx=5');
  assert.deepEqual(problems, []);
  await other.close();
});

// The memory view reads through the debug entry: the system control space,
// a peripheral's received byte that stays received, nothing where nothing
// is mapped, and RAM that the running firmware changes, marked.
test('the memory view shows every region, marks what changed and takes nothing from the board', async () => {
  const page = await open();
  await waitForText(page, BANNER);
  await page.click('#mem summary');
  const rows = () => page.evaluate(() => [...document.querySelectorAll('#mem-dump > div')].map((d) => d.textContent));
  const showing = (start) => page.waitForFunction((s) => {
    const first = document.querySelector('#mem-dump > div');
    return first && first.textContent.startsWith(s);
  }, start);

  await page.selectOption('#mem-region', { label: 'System control block' });
  await showing('0xE000ED00');
  assert.match((await rows())[0], /^0xE000ED00 {2}01 c6 0c 41 /, 'CPUID, as the core reads it');

  // The demo never reads its receiver, so a typed byte waits in it; the view
  // reads it again and again, and it is still there.
  await page.click('#terminal');
  await page.keyboard.type('A');
  await page.selectOption('#mem-region', { label: 'Serial channel 0' });
  await showing('0x40038000');
  await page.waitForFunction(() => / 41 /.test(document.querySelector('#mem-dump > div').textContent));
  await page.waitForTimeout(600);  // two more reads
  assert.match((await rows())[0], /^0x40038000 {2}(\S\S ){8} 41 /, 'the received byte is still in its register');

  await page.fill('#mem-addr', '0x30000000');
  await page.press('#mem-addr', 'Enter');
  await showing('0x30000000');
  for (const row of await rows()) assert.match(row, /^0x30000.[0-9A-F]0 {2}(-- ){8} (-- ){8}/, row);

  await page.fill('#mem-addr', 'RAM please');
  await page.press('#mem-addr', 'Enter');
  await page.waitForFunction(() => /is not an address/.test(document.getElementById('messages').textContent));

  // RAM: the show's loop counters live on the stack under its top
  // (0x20000348); they move, and the view marks them.
  await page.selectOption('#mem-region', { label: 'RAM' });
  await showing('0x20000000');
  await page.click('#mem-next');
  await showing('0x20000100');
  await page.click('#mem-next');
  await showing('0x20000200');
  await page.fill('#mem-addr', '2000_0300');
  await page.press('#mem-addr', 'Enter');
  await showing('0x20000300');
  await page.waitForSelector('#mem-dump .changed', { timeout: 10000 });
  assert.deepEqual(problems, []);
  await page.close();
});
