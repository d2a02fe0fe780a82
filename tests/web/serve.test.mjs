// make serve's server: it serves the page on 127.0.0.1, and a busy port is
// one line naming the option that picks another, not a traceback.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { createServer } from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const SERVE = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'scripts', 'serve.py');
const WEB_DIR = process.env.GLOWTRIX_WEB_DIR;

async function busyPort() {
  const s = createServer();
  await new Promise((ok) => s.listen(0, '127.0.0.1', ok));
  return s;
}

test('a busy port is said in one line, with the option that picks another', async () => {
  const holder = await busyPort();
  const port = holder.address().port;
  const r = spawnSync('python3', [SERVE, '--port', String(port), '--directory', WEB_DIR], { timeout: 20000 });
  holder.close();
  assert.equal(r.status, 1);
  const err = r.stderr.toString();
  assert.equal(err, `make serve: port ${port} on 127.0.0.1 is busy (another server runs there); pick another with make serve PORT=${port + 1}\n`);
  assert.doesNotMatch(err, /Traceback/);
});

test('the page is served on 127.0.0.1', async () => {
  const holder = await busyPort();
  const port = holder.address().port;
  await new Promise((ok) => holder.close(ok));  // a port that was free a moment ago
  const child = spawn('python3', [SERVE, '--port', String(port), '--directory', WEB_DIR]);
  try {
    await new Promise((ok, fail) => {
      child.stdout.on('data', (d) => { if (d.toString().includes(`http://127.0.0.1:${port}/`)) ok(); });
      child.on('exit', (c) => fail(new Error(`server exited with ${c}`)));
    });
    const r = await fetch(`http://127.0.0.1:${port}/index.html`);
    assert.equal(r.status, 200);
    assert.match(await r.text(), /Glowtrix virtual board/);
    const wasm = await fetch(`http://127.0.0.1:${port}/glowtrix-web.wasm`);
    assert.equal(wasm.headers.get('content-type'), 'application/wasm');
  } finally {
    child.kill('SIGINT');
  }
});
