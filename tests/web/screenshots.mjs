// The page's pictures in README and docs/web-page.md, taken from the built
// page (make web) in headless Chromium: a desktop window with the console
// image answering help (the memory view open on RAM), and a phone-sized one. Run by hand after changing
// the page: node tests/web/screenshots.mjs [build/web] [docs]
import path from 'node:path';
import { serve, launch } from './browser.mjs';

const webDir = process.argv[2] || 'build/web';
const out = process.argv[3] || 'docs';
const site = await serve(webDir);
const context = await launch();
const shots = [
  { file: 'web-page.png', width: 1280, height: 1000, memory: true },
  { file: 'web-page-phone.png', width: 390, height: 1500 },
];
for (const s of shots) {
  const page = await context.newPage();
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.setViewportSize({ width: s.width, height: s.height });
  await page.goto(`${site.url}?image=console.elf`);
  await page.waitForFunction(() => document.querySelector('.xterm-accessibility-tree')?.textContent.includes('>'));
  await page.click('#terminal');
  await page.keyboard.type('led 128\r');
  await page.waitForTimeout(400);
  await page.keyboard.type('help\r');
  await page.waitForTimeout(1200);
  if (s.memory) {  // the memory view open on RAM, where the console keeps its statics
    await page.click('#mem summary');
    await page.waitForSelector('#mem-dump > div');
    await page.waitForTimeout(600);
  }
  await page.screenshot({ path: path.join(out, s.file), fullPage: true });
  await page.close();
}
await context.close();
site.server.close();
