// A real browser runs the takeover userscript as a userscript manager would: the script runs in
// the page, and its GM_xmlhttpRequest is carried out by this process (through exposeFunction),
// not by the page. An Alt+click and a click on a file link are taken over; a plain cross-site
// POST from the page itself is not.
import http from 'node:http';
import fs from 'node:fs';
import puppeteer from 'puppeteer-core';

const { PAGE_URL, USERSCRIPT, EVIL_URL, TAKEOVER_URL } = process.env;
const script = fs.readFileSync(USERSCRIPT, 'utf8');
const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', `--user-data-dir=${process.env.PROFILE}`];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
const browser = await puppeteer.launch({ executablePath: process.env.CHROMIUM, args, headless: true });
const sent = [];
try {
  const page = await browser.newPage();
  await page.exposeFunction('__velmoraRequest', (details) => new Promise((resolve) => {
    const url = new URL(details.url);
    const body = Buffer.from(details.data ?? '');
    const req = http.request({ host: url.hostname, port: url.port, path: url.pathname, method: details.method,
      headers: { ...details.headers, 'Content-Length': body.length } }, (res) => {
      res.resume();
      res.on('end', () => { sent.push(res.statusCode); resolve(res.statusCode); });
    });
    req.on('error', () => resolve(0));
    req.end(body);
  }));
  await page.goto(PAGE_URL);
  // The userscript manager's GM_xmlhttpRequest, then the script itself.
  await page.evaluate(`window.GM_xmlhttpRequest = (d) => window.__velmoraRequest({ method: d.method, url: d.url, headers: d.headers, data: d.data });`);
  await page.evaluate(script);
  await page.keyboard.down('Alt');
  await page.click('#page-link');
  await page.keyboard.up('Alt');
  await page.click('#archive');
  const deadline = Date.now() + 10000;
  while (sent.length < 2 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  // The page on its own: a cross-site POST without the key.
  const pageOwn = await page.evaluate(async (target, url) => {
    try {
      await fetch(target, { method: 'POST', mode: 'no-cors', headers: { 'Content-Type': 'text/plain' },
        body: JSON.stringify({ url }) });
      return 'sent';
    } catch (e) {
      return 'failed';
    }
  }, TAKEOVER_URL, EVIL_URL);
  console.log(JSON.stringify({ sent, pageOwn, url: page.url() }));
} finally {
  await browser.close();
}
