// The documentation cannot go stale: the reference pages are what the code
// makes now, every relative link and #anchor in README.md and docs/ leads
// somewhere, and every shell block marked runnable (```sh run) runs on the
// built tree and prints what the page says it prints (the ```text output
// block right after it, line by line, in order).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';

const ROOT = process.env.GLOWTRIX_SOURCE_DIR;
const SIM = process.env.GLOWTRIX_SIM_PATH;
const pages = ['README.md', ...readdirSync(path.join(ROOT, 'docs')).filter((f) => f.endsWith('.md')).map((f) => `docs/${f}`)];
const read = (p) => readFileSync(path.join(ROOT, p), 'utf8');

// The pages `make docs` writes, and what writes them.
const GENERATED = { 'docs/cli.md': 'cli', 'docs/scenarios-reference.md': 'scenario', 'docs/memory-map.md': 'memory-map' };

for (const [page, what] of Object.entries(GENERATED)) {
  test(`${page} is what the code makes now`, () => {
    const r = spawnSync(SIM, ['--reference', what]);
    assert.equal(r.status, 0, r.stderr.toString());
    assert.ok(existsSync(path.join(ROOT, page)), `${page} is missing: run make docs`);
    assert.ok(read(page) === r.stdout.toString(),
      `${page} differs from what glowtrix-sim --reference ${what} prints now: run make docs and commit the page`);
  });
}

// Headings as a code-hosting site makes their anchors: lower case, spaces to
// hyphens, punctuation dropped; a repeated heading gets -1, -2, ...
function anchors(markdown) {
  const seen = new Map();
  const out = new Set();
  let fenced = false;
  for (const line of markdown.split('\n')) {
    if (/^```/.test(line)) fenced = !fenced;
    const m = !fenced && line.match(/^#{1,6}\s+(.*?)\s*#*\s*$/);
    if (!m) continue;
    const text = m[1].replace(/`/g, '').replace(/\[([^\]]*)\]\([^)]*\)/g, '$1');
    const base = text.toLowerCase().replace(/[^\p{L}\p{N} _-]/gu, '').replace(/ /g, '-');
    const n = seen.get(base) || 0;
    seen.set(base, n + 1);
    out.add(n ? `${base}-${n}` : base);
  }
  return out;
}

// Links outside code: [text](target) and <img src>.
function links(markdown) {
  const out = [];
  let fenced = false;
  markdown.split('\n').forEach((line, i) => {
    if (/^```/.test(line)) { fenced = !fenced; return; }
    if (fenced) return;
    const bare = line.replace(/`[^`]*`/g, '');
    for (const m of bare.matchAll(/\]\(([^)\s]+)(?:\s+"[^"]*")?\)/g)) out.push({ target: m[1], line: i + 1 });
  });
  return out;
}

test('every relative link and #anchor in README.md and docs/ leads somewhere', () => {
  const broken = [];
  for (const page of pages) {
    for (const { target, line } of links(read(page))) {
      if (/^[a-z]+:/i.test(target)) continue;  // https:, mailto:
      const [file, anchor] = target.split('#');
      const dest = file ? path.normalize(path.join(path.dirname(page), file)) : page;
      if (!existsSync(path.join(ROOT, dest))) { broken.push(`${page}:${line}: ${target}: no ${dest}`); continue; }
      if (anchor && dest.endsWith('.md') && !anchors(read(dest)).has(anchor))
        broken.push(`${page}:${line}: ${target}: ${dest} has no heading #${anchor}`);
      if (anchor && statSync(path.join(ROOT, dest)).isDirectory()) broken.push(`${page}:${line}: ${target}: a folder has no anchors`);
    }
  }
  assert.deepEqual(broken, []);
});

// ```sh run blocks, each with the ```text output block that follows it.
function runnable(markdown) {
  const blocks = [];
  const lines = markdown.split('\n');
  for (let i = 0; i < lines.length; i++) {
    if (!/^```sh run\s*$/.test(lines[i])) continue;
    const start = i + 1;
    let end = start;
    while (end < lines.length && !/^```\s*$/.test(lines[end])) end++;
    const block = { line: i + 1, script: lines.slice(start, end).join('\n'), output: null };
    let j = end + 1;
    while (j < lines.length && lines[j].trim() === '') j++;
    if (/^```text output\s*$/.test(lines[j] || '')) {
      let k = j + 1;
      while (k < lines.length && !/^```\s*$/.test(lines[k])) k++;
      block.output = lines.slice(j + 1, k);
      i = k;
    } else {
      i = end;
    }
    blocks.push(block);
  }
  return blocks;
}

for (const page of pages) {
  for (const b of runnable(read(page))) {
    test(`${page}:${b.line} runs as the page says`, () => {
      const env = { ...process.env, PATH: `${path.dirname(SIM)}:${process.env.PATH}` };
      // stderr into stdout, so the lines come in the order a terminal shows them.
      const r = spawnSync('bash', ['-o', 'pipefail', '-c', `exec 2>&1\n${b.script}`],
        { cwd: ROOT, env, timeout: 120000, maxBuffer: 1 << 26 });
      const out = `${r.stdout}`;
      assert.equal(r.error, undefined, `${page}:${b.line}: ${r.error}`);
      assert.equal(r.status, 0, `${page}:${b.line} ended with status ${r.status}:\n${out}`);
      if (!b.output) return;
      // Each stated line in order; "..." stands for lines the page leaves out.
      const got = out.split('\n');
      let at = 0;
      for (const want of b.output) {
        if (want.trim() === '...' || want.trim() === '') continue;
        while (at < got.length && !got[at].includes(want.trim())) at++;
        assert.ok(at < got.length, `${page}:${b.line}: the output has no line "${want}" (in this order):\n${out}`);
        at++;
      }
    });
  }
}
