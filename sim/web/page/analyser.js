// The logic analyser under the board: the board's waveforms (the same
// signals glowtrix-sim --vcd writes) drawn in simulated time, following the
// run or held (what is on screen then stays; the board runs on), zoomed, with a cursor that reads the time and every value
// under it. The board's worker sends the changes; this side keeps the last
// KEEP_NS of them per signal and draws the visible window.
'use strict';

// eslint-disable-next-line no-unused-vars
class Analyser {
  constructor(canvas, readout) {
    this.canvas = canvas;
    this.readout = readout;
    this.KEEP_NS = 60e9;     // what is kept: the last minute of simulated time
    this.spanNs = 50e6;      // the window's width
    this.held = false;
    this.endNs = 0;          // right edge of the window while held
    this.nowNs = 0;          // the board's time
    this.cursorNs = null;
    this.signals = [];       // { name, width, changes: [[ns, value], ...] }
    this.lanes = [];
    this.dirty = true;
    canvas.tabIndex = 0;
    canvas.addEventListener('mousemove', (e) => this.pointAt(e.offsetX));
    canvas.addEventListener('mouseleave', () => { this.cursorNs = null; this.dirty = true; this.showReadout(); });
    canvas.addEventListener('wheel', (e) => {
      e.preventDefault();
      this.zoom(e.deltaY < 0 ? 0.5 : 2, e.offsetX);
    }, { passive: false });
    canvas.addEventListener('keydown', (e) => {
      const step = { ArrowLeft: -0.1, ArrowRight: 0.1 }[e.key];
      if (step) { this.hold(true); this.endNs += step * this.spanNs; this.dirty = true; e.preventDefault(); }
      if (e.key === '+' || e.key === '=') { this.zoom(0.5); e.preventDefault(); }
      if (e.key === '-') { this.zoom(2); e.preventDefault(); }
    });
  }

  // A new image: its signals, "name width" lines.
  start(signalsText) {
    this.signals = signalsText.trim().split('\n').filter(Boolean).map((l) => {
      const [name, width] = l.split(' ');
      return { name, width: Number(width), changes: [] };
    });
    const by = (n) => this.signals.findIndex((s) => s.name === n);
    const leds = this.signals.filter((s) => /^led\d+_duty$/.test(s.name)).map((s) => s.name.replace('_duty', ''));
    // The pin of each LED is the wire declared just before its duty.
    this.lanes = [];
    for (const l of leds) {
      const duty = by(`${l}_duty`);
      this.lanes.push({ label: `${l.toUpperCase()} pin ${this.signals[duty - 1].name}`, sig: duty - 1, kind: 'bit' });
      this.lanes.push({ label: `${l.toUpperCase()} duty`, sig: duty, kind: 'value' });
    }
    this.lanes.push({ label: 'UART0 TX', sig: by('uart0_tx'), bytes: by('uart0_tx_data'), kind: 'bit' });
    this.lanes.push({ label: 'UART0 RX', sig: by('uart0_rx'), bytes: by('uart0_rx_data'), kind: 'bit' });
    this.lanes.push({ label: 'CPU asleep', sig: by('cpu_asleep'), kind: 'bit' });
    this.reset();
    this.showReadout();
  }

  reset() {
    for (const s of this.signals) s.changes = [];
    this.nowNs = 0;
    this.endNs = 0;
    this.dirty = true;
  }

  // Changes from the worker, "ns var value" lines. A signal's changes come
  // in time order but for a serial frame's, which are told once it is over
  // (and so may come after a later change of the same line: kept sorted).
  add(text, nowNs) {
    // Held, the traces keep what they had: a run flat out would otherwise
    // push the held moment out of what is kept within a blink.
    if (this.held) return;
    if (text) {
      for (const line of text.split('\n')) {
        if (!line) continue;
        const [ns, v, value] = line.split(' ');
        const s = this.signals[Number(v)];
        if (!s) continue;
        const t = Number(ns);
        const val = s.width === 1 || value === 'x' || value === 'z' ? value : Number(value);
        const c = s.changes;
        if (!c.length || c[c.length - 1][0] <= t) c.push([t, val]);
        else c.splice(this.index(c, t) + 1, 0, [t, val]);
      }
      const oldest = nowNs - this.KEEP_NS;
      for (const s of this.signals) {
        let drop = 0;
        while (drop + 1 < s.changes.length && s.changes[drop + 1][0] < oldest) drop++;
        if (drop) s.changes.splice(0, drop);
      }
      this.dirty = true;
    }
    if (nowNs !== this.nowNs) { this.nowNs = nowNs; if (!this.held) this.dirty = true; }
  }

  // The last change at or before t (binary search); -1 if none.
  index(c, t) {
    let lo = 0, hi = c.length - 1, at = -1;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      if (c[mid][0] <= t) { at = mid; lo = mid + 1; } else hi = mid - 1;
    }
    return at;
  }

  valueAt(sig, t) {
    const s = this.signals[sig];
    if (!s) return undefined;
    const i = this.index(s.changes, t);
    return i < 0 ? undefined : s.changes[i][1];
  }

  hold(held) {
    if (held && !this.held) this.endNs = this.nowNs;
    this.held = held;
    this.dirty = true;
  }

  window() {
    const end = this.held ? this.endNs : this.nowNs;
    return [Math.max(0, end - this.spanNs), end];
  }

  zoom(factor, x) {
    const [from, to] = this.window();
    const w = this.canvas.clientWidth - this.labelWidth();
    const anchor = x === undefined ? to : from + (Math.max(0, x - this.labelWidth()) / w) * (to - from);
    this.spanNs = Math.min(10e9, Math.max(2e3, this.spanNs * factor));
    if (this.held) this.endNs = anchor + (to - anchor) * factor;
    this.dirty = true;
  }

  labelWidth() { return Math.min(130, this.canvas.clientWidth * 0.3); }

  pointAt(x) {
    const [from, to] = this.window();
    const w = this.canvas.clientWidth - this.labelWidth();
    this.cursorNs = x < this.labelWidth() ? null : from + ((x - this.labelWidth()) / w) * (to - from);
    this.dirty = true;
    this.showReadout();
  }

  showReadout() {
    if (this.cursorNs === null) {
      this.readout.textContent = `window ${fmtTime(this.spanNs)}${this.held ? ' (held)' : ''}; point at the traces to read them`;
      return;
    }
    const parts = [`t = ${(this.cursorNs / 1e9).toFixed(6)} s`];
    for (const l of this.lanes) {
      const v = this.valueAt(l.sig, this.cursorNs);
      parts.push(`${l.label} ${v === undefined ? '-' : v}`);
    }
    this.readout.textContent = parts.join(' · ');
  }

  // Bytes of a serial line's frames whose start lies in [from, to].
  bytes(name, from = 0, to = Infinity) {
    const s = this.signals.find((x) => x.name === name);
    return s ? s.changes.filter(([t, v]) => t >= from && t <= to && typeof v === 'number').map(([, v]) => v) : [];
  }

  values(name) {
    const s = this.signals.find((x) => x.name === name);
    return s ? s.changes.map(([, v]) => v) : [];
  }

  draw() {
    if (!this.dirty) return;
    this.dirty = false;
    const cv = this.canvas;
    const dpr = window.devicePixelRatio || 1;
    const W = cv.clientWidth, H = cv.clientHeight;
    if (cv.width !== Math.round(W * dpr) || cv.height !== Math.round(H * dpr)) {
      cv.width = Math.round(W * dpr);
      cv.height = Math.round(H * dpr);
    }
    const g = cv.getContext('2d');
    g.setTransform(dpr, 0, 0, dpr, 0, 0);
    const css = getComputedStyle(cv);
    const text = css.getPropertyValue('--text') || '#ddd';
    const muted = css.getPropertyValue('--muted') || '#999';
    const accent = css.getPropertyValue('--accent') || '#5cb8ff';
    g.clearRect(0, 0, W, H);
    if (!this.lanes.length) return;
    const L = this.labelWidth();
    const axis = 16;
    const laneH = (H - axis) / this.lanes.length;
    const [from, to] = this.window();
    const x = (t) => L + ((t - from) / (to - from || 1)) * (W - L);
    g.font = '11px ui-monospace, monospace';
    g.textBaseline = 'middle';
    this.lanes.forEach((lane, i) => {
      const top = axis + i * laneH, mid = top + laneH / 2, hi = top + 4, lo = top + laneH - 4;
      g.fillStyle = muted;
      g.fillText(lane.label, 4, mid, L - 8);
      g.strokeStyle = muted;
      g.globalAlpha = 0.25;
      g.beginPath(); g.moveTo(L, top + laneH); g.lineTo(W, top + laneH); g.stroke();
      g.globalAlpha = 1;
      const s = this.signals[lane.sig];
      if (!s) return;
      const c = s.changes;
      let i0 = Math.max(0, this.index(c, from));
      g.strokeStyle = accent;
      g.fillStyle = accent;
      g.lineWidth = 1.5;
      if (lane.kind === 'bit') {
        let prevX = L, prev = c.length && c[i0][0] <= from ? c[i0][1] : undefined;
        const level = (v) => (v === '1' ? hi : v === '0' ? lo : mid);
        const seg = (x0, x1, v) => {
          if (v === undefined) return;
          if (v === 'x' || v === 'z') {  // driven by PWM (or not at all): a band
            g.globalAlpha = 0.35; g.fillRect(x0, hi, Math.max(1, x1 - x0), lo - hi); g.globalAlpha = 1;
            return;
          }
          g.beginPath(); g.moveTo(x0, level(v)); g.lineTo(x1, level(v)); g.stroke();
        };
        for (let k = i0; k < c.length && c[k][0] <= to; k++) {
          if (c[k][0] < from) continue;
          const cx = x(c[k][0]);
          seg(prevX, cx, prev);
          if (prev !== undefined && prev !== c[k][1]) { g.beginPath(); g.moveTo(cx, hi); g.lineTo(cx, lo); g.stroke(); }
          prev = c[k][1];
          prevX = cx;
        }
        seg(prevX, x(Math.min(to, this.nowNs)), prev);
        if (lane.bytes !== undefined && lane.bytes >= 0) {
          // The byte of each frame above its start bit.
          const d = this.signals[lane.bytes].changes;
          g.fillStyle = text;
          let lastX = -1e9;
          for (let k = Math.max(0, this.index(d, from)); k < d.length && d[k][0] <= to; k++) {
            if (d[k][0] < from || typeof d[k][1] !== 'number') continue;
            const bx = x(d[k][0]);
            const b = d[k][1];
            const label = b >= 0x20 && b < 0x7F ? String.fromCharCode(b) : `\\x${b.toString(16).padStart(2, '0')}`;
            const w = g.measureText(label).width;
            if (bx - lastX > w + 2) { g.fillText(label, bx + 1, top + 8); lastX = bx; }
          }
        }
      } else {
        // A number drawn as a stepped line, 0 at the bottom, the largest in
        // the window at the top.
        let max = 1;
        for (let k = i0; k < c.length && c[k][0] <= to; k++) if (c[k][1] > max) max = c[k][1];
        const y = (v) => lo - (v / max) * (lo - hi);
        g.beginPath();
        let started = false, last;
        for (let k = i0; k < c.length && c[k][0] <= to; k++) {
          const cx = Math.max(L, x(c[k][0]));
          if (!started) { g.moveTo(cx, y(c[k][1])); started = true; } else { g.lineTo(cx, y(last)); g.lineTo(cx, y(c[k][1])); }
          last = c[k][1];
        }
        if (started) g.lineTo(x(Math.min(to, this.nowNs)), y(last));
        g.stroke();
        if (last !== undefined) { g.fillStyle = text; g.fillText(String(last), W - 40, top + 8); }
      }
    });
    // The time axis and the cursor.
    g.fillStyle = muted;
    g.textBaseline = 'top';
    const ticks = Math.max(1, Math.floor((W - L) / 130) - 1);
    for (let k = 0; k <= ticks; k++) {
      const t = from + (k / ticks) * (to - from);
      g.textAlign = k === ticks ? 'right' : 'left';
      g.fillText(`${(t / 1e9).toFixed(6)} s`, k === ticks ? W - 2 : L + (k / ticks) * (W - L), 2);
    }
    g.textAlign = 'left';
    if (this.cursorNs !== null) {
      g.strokeStyle = text;
      g.setLineDash([3, 3]);
      g.beginPath(); g.moveTo(x(this.cursorNs), axis); g.lineTo(x(this.cursorNs), H); g.stroke();
      g.setLineDash([]);
      this.showReadout();
    }
  }
}

function fmtTime(ns) {
  if (ns >= 1e9) return `${(ns / 1e9).toFixed(ns >= 10e9 ? 0 : 1)} s`;
  if (ns >= 1e6) return `${(ns / 1e6).toFixed(ns >= 10e6 ? 0 : 1)} ms`;
  return `${(ns / 1e3).toFixed(ns >= 10e3 ? 0 : 1)} µs`;
}
