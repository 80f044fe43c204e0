// Drives zelhost's web panel in Debian's chromium against a running zelsim
// model and zelhost. Started by WebBrowserTest.cpp:
//   node panel-browser-test.js SCENARIO WEB_PORT TCP_PORT CONTROL_SOCKET [SCREENSHOT]
// SCENARIO is "page", "security", "module", "reconnect", "rows" or "details".
// Prints one "ok ..." line per check and
// exits with 0 when all held; a failed check prints "FAIL ..." and exits with 1.
'use strict';

const fs = require('fs');
const net = require('net');
const http = require('http');
const os = require('os');
const path = require('path');
const puppeteer = require('puppeteer-core');

const [scenario, webPort, tcpPort, controlPath, screenshotPath] = process.argv.slice(2);
const origin = `http://127.0.0.1:${webPort}`;
const slowdown = Number(process.env.ZEL_TEST_SLOWDOWN || 1);
const LIMIT = 10000 * slowdown;

function check(condition, what, detail = '') {
  if (!condition) throw new Error(`${what}${detail ? `: ${detail}` : ''}`);
  console.log(`ok ${what}`);
}

async function until(what, condition, limit = LIMIT) {
  const deadline = Date.now() + limit;
  let last;
  while (Date.now() < deadline) {
    last = await condition();
    if (last) return last;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
}

// A line client of the TCP server, as a terminal program would be.
class LineClient {
  constructor(port) {
    this.lines = [];
    this.buffer = '';
    this.closed = false;
    this.socket = net.createConnection({ host: '127.0.0.1', port: Number(port) });
    this.socket.setEncoding('latin1');
    this.socket.on('data', (chunk) => {
      this.buffer += chunk;
      let end;
      while ((end = this.buffer.indexOf('\r\n')) >= 0) {
        this.lines.push(this.buffer.slice(0, end));
        this.buffer = this.buffer.slice(end + 2);
      }
    });
    this.socket.on('close', () => { this.closed = true; });
  }
  send(line) { this.socket.write(`${line}\r\n`, 'latin1'); }
  // The next line that starts with `prefix`, skipping others.
  async next(prefix) {
    return until(`a line "${prefix}..." on TCP`, () => {
      const index = this.lines.findIndex((line) => line.startsWith(prefix));
      if (index < 0) return null;
      const [line] = this.lines.splice(0, index + 1).slice(-1);
      return line;
    });
  }
  close() { this.socket.destroy(); }
}

// One command to the model's control socket; its reply line.
function control(command) {
  return new Promise((resolve, reject) => {
    const socket = net.createConnection(controlPath);
    let reply = '';
    socket.setEncoding('latin1');
    socket.on('connect', () => socket.write(`${command}\n`));
    socket.on('data', (chunk) => {
      reply += chunk;
      const end = reply.indexOf('\n');
      if (end >= 0) { socket.destroy(); resolve(reply.slice(0, end)); }
    });
    socket.on('error', reject);
  });
}

function request(pathName, headers) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: Number(webPort), path: pathName, headers }, (res) => {
      res.resume();
      res.on('end', () => resolve(res));
    });
    req.on('error', reject);
    req.end();
  });
}

async function launch() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zel-chromium-'));
  const browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync',
           `--user-data-dir=${profile}`,
           // A name of another site that resolves to this machine, as DNS rebinding makes it.
           '--host-resolver-rules=MAP rebound.example 127.0.0.1'],
  });
  return { browser, profile };
}

// A new page on the panel; `prepare` may watch it before it loads.
async function openPanel(browser, prepare = () => {}) {
  const page = await browser.newPage();
  prepare(page);
  await page.setViewport({ width: 1280, height: 1400 });
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  // Records every line the page sends, to compare with what the server
  // answers, and when it opens a socket.
  await page.evaluateOnNewDocument(() => {
    window.sentLines = [];
    window.receivedLines = [];
    window.socketOpenings = [];
    const send = WebSocket.prototype.send;
    WebSocket.prototype.send = function (data) { window.sentLines.push(String(data)); return send.call(this, data); };
    const Native = WebSocket;
    window.WebSocket = class extends Native {
      constructor(...args) {
        super(...args);
        window.socketOpenings.push(Date.now());
        // Before the page's own handler, which is set afterwards.
        this.addEventListener('message', (event) => window.receivedLines.push(String(event.data)));
      }
    };
    // Every moment the header said "connected" while a control that sends
    // was greyed, from the first paint on.
    window.connectedWhileGreyed = [];
    document.addEventListener('DOMContentLoaded', () => {
      const look = () => {
        const word = document.getElementById('connection').textContent;
        const greyed = [...document.querySelectorAll('[data-sends]')].filter((control) => control.disabled).length;
        if (word === 'connected' && greyed > 0) window.connectedWhileGreyed.push(`${greyed} greyed`);
      };
      look();
      new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    });
  });
  await page.goto(`${origin}/`);
  return { page, errors };
}

const drawn = (page) => page.evaluate(() => window.panel.drawn && window.panel.drawn.rows);

// The button of `section` that reads `text`.
async function button(page, section, text) {
  const found = await page.$$(`${section} button`);
  for (const candidate of found) {
    if ((await candidate.evaluate((b) => b.textContent.trim())) === text) return candidate;
  }
  throw new Error(`no button "${text}" in ${section}`);
}

// The model's picture, from its control socket.
async function modelState() {
  const reply = await control('state');
  if (!reply.startsWith('ok ')) throw new Error(`state: ${reply}`);
  return JSON.parse(reply.slice(3));
}

async function pageScenario(browser) {
  const tcp = new LineClient(tcpPort);
  const greeting = await tcp.next('set text 0 1 ');
  const { page, errors } = await openPanel(browser);

  // The greeting's rows appear on the canvas and in the row edits.
  const rows = await until('the greeting on the canvas', async () => {
    const shown = await drawn(page);
    return shown && shown[1] === greeting.slice('set text 0 1 '.length) ? shown : null;
  });
  check(rows[0].trim().length > 0, 'the greeting rows are drawn', JSON.stringify(rows));
  check((await page.$eval('#row1', (e) => e.value)) === greeting.slice(13).trimEnd(), 'row 2 edit shows the greeting');

  // A row typed and sent reaches the model.
  await page.$eval('#row0', (e) => { e.value = ''; });
  await page.type('#row0', 'Typed in a browser');
  await page.click('#send0');
  await until('the typed row on the model', async () => (await control('state')).includes('"Typed in a browser  "'));
  check(true, 'a row sent from the page changes the model');

  // Key and infrared reports of the model appear in the lists, newest last.
  check((await control('key 1A 02')) === 'ok', 'model sends a key');
  check((await control('ir 10 20 30')) === 'ok', 'model sends infrared codes');
  await until('the key entry', () => page.$eval('#keys', (l) => l.lastElementChild && l.lastElementChild.textContent === '1A 02'));
  await until('the infrared entry', () => page.$eval('#irs', (l) => l.lastElementChild && l.lastElementChild.textContent === '[03] 10 20 30'));
  check(true, 'key and infrared entries appear');

  // A text another client sets appears in the canvas's state.
  tcp.send('set text 1 1 From a TCP client   ');
  const echoed = (await tcp.next('set text 0 1 ')).slice(13);
  check(echoed === ' From a TCP client  ', 'the TCP client\'s text is echoed', echoed);
  await until('the TCP text on the canvas', async () => (await drawn(page))[1] === echoed)
    .catch(async (error) => { throw new Error(`${error.message}; drawn ${JSON.stringify(await drawn(page))}`); });
  check(true, 'a TCP client\'s text is drawn');

  // A user character from the page changes the glyph the canvas uses.
  await page.select('#font-no', '2');
  await page.click('#font-0-0');
  await page.click('#font-7-4');
  await page.click('#font-send');
  const fontLine = await page.evaluate(() => window.sentLines[window.sentLines.length - 1]);
  check(fontLine === 'set font 2 x10 x00 x00 x00 x00 x00 x00 x01 ', 'the font editor sends its line', fontLine);

  // A splash bank written from the page reads back identical through get inte.
  await page.evaluate(() => {
    const screens = document.querySelectorAll('#splash-inte fieldset');
    screens.forEach((set, k) => {
      const f = (name) => set.querySelector(`[data-f=${name}]`);
      if (f('disable').checked) f('disable').click();  // a new screen is disabled
      f('minutes').value = String(k);
      f('seconds').value = String(10 + k);
      f('line1').value = `Screen ${k + 1} top`;
      f('line2').value = `bottom ${k}`;
      f('next').value = String((k + 1) % 5 + 1);
      f('repeat').value = String(k * 7);
    });
    screens[1].querySelector('[data-f=disable]').click();
    screens[2].querySelector('[data-f=fulltime]').click();
    screens[3].querySelectorAll('input[data-bit]').forEach((box) => box.click());
  });
  await (await button(page, '#splash-inte', 'Write to module')).click();
  const setLine = await page.evaluate(() => window.sentLines.find((line) => line.startsWith('set inte ')));
  check(setLine && setLine.length === 293, 'the page sends a whole bank', setLine);
  await (await button(page, '#splash-inte', 'Read from module')).click();
  const answer = await tcp.next('get inte ');
  check(answer.slice(9, 9 + 284) === setLine.slice(9), 'get inte reads the bank back identical', `${answer}\n${setLine}`);
  await until('the bank in the editor', () => page.$eval('#splash-inte fieldset [data-f=line1]', (e) => e.value === 'Screen 1 top'));
  check(await page.$eval('#splash-inte fieldset:nth-of-type(2) [data-f=disable]', (e) => e.checked), 'a disabled screen reads back disabled');

  if (screenshotPath) {
    await page.screenshot({ path: screenshotPath, fullPage: false });
    console.log(`ok screenshot ${screenshotPath}`);
  }
  // On a phone's width nothing needs scrolling sideways.
  await page.setViewport({ width: 390, height: 800 });
  const width = await page.evaluate(() => document.documentElement.scrollWidth);
  check(width <= 390, 'the page fits a phone\'s width', String(width));
  check(errors.length === 0, 'the page raised no script errors', errors.join('; '));
  tcp.close();
}

async function securityScenario(browser) {
  const tcp = new LineClient(tcpPort);
  await tcp.next('set text 0 1 ');

  // A foreign Host (a rebound name in a real browser, and a plain request) gets 421.
  const page = await browser.newPage();
  const rebound = await page.goto(`http://rebound.example:${webPort}/api/state`);
  check(rebound.status() === 421, 'a page reached through another name gets 421', String(rebound.status()));
  check((await request('/', { Host: `evil.example:${webPort}` })).statusCode === 421, 'a foreign Host header gets 421');

  // A foreign Origin cannot open the socket; the panel's own origin can.
  check((await request('/ws', { Host: `127.0.0.1:${webPort}`, Origin: 'http://evil.example', Connection: 'Upgrade',
    Upgrade: 'websocket', 'Sec-WebSocket-Version': '13', 'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==' })).statusCode === 403,
  'an upgrade from a foreign Origin gets 403');
  await page.goto('data:text/html,<title>elsewhere</title>');
  const foreign = await page.evaluate((port) => new Promise((resolve) => {
    const ws = new WebSocket(`ws://127.0.0.1:${port}/ws`);
    ws.onopen = () => resolve('open');
    ws.onclose = () => resolve('refused');
  }), webPort);
  check(foreign === 'refused', 'a page of another origin cannot open the socket', foreign);
  const cors = await request('/api/state', { Host: `127.0.0.1:${webPort}`, Origin: 'http://evil.example' });
  check(cors.headers['access-control-allow-origin'] === undefined, 'no CORS header is sent');

  // An oversized message closes the socket with 1009; one at the limit is served.
  const { page: panel } = await openPanel(browser);
  const codes = await panel.evaluate(() => Promise.all([10000, 10001].map((size) => new Promise((resolve) => {
    const ws = new WebSocket(`ws://${location.host}/ws`);
    let greeted = 0;
    ws.onmessage = () => {
      if (++greeted === 6) ws.send('x'.repeat(size));
      if (greeted === 6 && size === 10000) setTimeout(() => { resolve(ws.readyState); ws.close(); }, 300);
    };
    ws.onclose = (event) => resolve(`closed ${event.code}`);
  }))));
  check(codes[0] === WebSocketOpen() && codes[1] === 'closed 1009', 'a message over 10,000 bytes closes with 1009', JSON.stringify(codes));

  // The TCP client was served all along.
  tcp.send('set led x05');
  check((await tcp.next('set led ')) === 'set led x05', 'the TCP client is served throughout');
  tcp.close();
}

function WebSocketOpen() { return 1; }

// What the scenarios of the other files use.
const harness = { check, until, LineClient, control, modelState, openPanel, button, drawn, tcpPort, webPort };

async function main() {
  const { browser, profile } = await launch();
  try {
    const scenarios = { page: pageScenario, security: securityScenario, ...require('./panel-state-scenarios')(harness) };
    if (!scenarios[scenario]) throw new Error(`unknown scenario ${scenario}`);
    await scenarios[scenario](browser);
    console.log('browser test passed');
  } finally {
    await browser.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

main().then(() => process.exit(0), (error) => {
  console.log(`FAIL ${error.message}`);
  process.exit(1);
});
