// The web panel: the module's display drawn from the server's character
// generator table, and a control for every command of the line protocol,
// spoken over a WebSocket (one line per text message).
'use strict';

const ROWS = 2;
const COLUMNS = 20;
const LIST_LENGTH = 7;
const LED_NAMES = ['Nav', 'F1', 'F2', 'F3', 'F4', 'F5'];
// The module's contrast runs against its voltage: 0 is the darkest. Up to
// FULL_CONTRAST the dots are fully dark, above it they fade, faintest from
// FAINTEST_CONTRAST (the slider at its left end) on, as zelpanel draws them.
const FULL_CONTRAST = 24;
const FAINTEST_CONTRAST = 64;
const RELAY_LONGEST_MS = 65534;  // 65535 is the module's "on for good", which "ON" sends

const $ = (id) => document.getElementById(id);

// What the page knows of the module; the canvas is drawn from it alone.
const state = {
  rows: [' '.repeat(COLUMNS), ' '.repeat(COLUMNS)],  // display text, escaped as on the wire
  leds: 0,
  lcd: 4,
  backlight: 0,
  contrast: 0,
  glyphs: [],  // 256 codes, eight row bytes each
  toCodes: new Map(),  // character -> the display codes that show it (a string of char codes 0..255)
  fromCodes: [],  // display code -> the character the ROM shows, or null
  relayUntil: 0,  // ms timestamp; Infinity while "on"
};

// For tests and curious users: what the canvas shows now.
window.panel = { state, drawn: null, received: 0 };

// ---- the protocol's words, numbers and escapes ----

function words(line) { return line.split(/[ \r\n]+/).filter((w) => w.length > 0); }

function number(word) {
  if (word === undefined) return 0;
  const hex = word.startsWith('x');
  const match = (hex ? word.slice(1) : word).match(hex ? /^[+-]?[0-9a-fA-F]+/ : /^[+-]?[0-9]+/);
  return match ? parseInt(match[0], hex ? 16 : 10) : 0;
}

const hex2 = (n) => (n & 0xff).toString(16).padStart(2, '0');

// Display text on the wire to its bytes (as a string of char codes 0..255).
function unescapeText(text) {
  let bytes = '';
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c !== '\\') { bytes += c; continue; }
    if (i + 1 >= text.length) { bytes += '\0'; break; }
    const next = text[++i];
    bytes += /[0-9]/.test(next) ? String.fromCharCode(next.charCodeAt(0) - 48) : next;
  }
  return bytes;
}

// The display's own characters: the server's map from Unicode to the codes of
// the character ROM and back, so that text typed here shows on the module as
// typed (a degree sign is the ROM's 0xDF, not Latin-1's 0xB0).
function loadCharacterMap(map) {
  state.toCodes = new Map(map.toCodes.map(([point, codes]) => [String.fromCodePoint(point), String.fromCharCode(...codes)]));
  state.fromCodes = map.fromCodes.map((points) => (points ? String.fromCodePoint(...points) : null));
}

// The display codes of typed text, one character of the string per cell;
// what the ROM cannot show becomes '?'.
function displayCodes(text) {
  return Array.from(text).map((c) => state.toCodes.get(c) ?? '?').join('');
}

// Display codes as the text the ROM shows; a code without a character stays as it is.
function shownText(codes) {
  return Array.from(codes).map((c) => state.fromCodes[c.charCodeAt(0) & 0xff] ?? c).join('');
}

// A row box's text in pieces, each what was typed and the display cells it
// takes as they go on the wire: an escape is one cell, a character is mapped
// to the display's codes (a katakana with a sound mark takes two, the yen
// sign is the escape "\\"). A backslash at the very end stands for byte 0.
function rowPieces(text) {
  const characters = Array.from(text);
  const pieces = [];
  for (let i = 0; i < characters.length; i++) {
    if (characters[i] === '\\') {
      const escape = i + 1 < characters.length ? `\\${characters[++i]}` : '\\';
      pieces.push({ typed: escape, cells: [escape] });
    } else {
      const cells = Array.from(displayCodes(characters[i])).map((code) => (code === '\\' ? '\\\\' : code));
      pieces.push({ typed: characters[i], cells });
    }
  }
  return pieces;
}

function rowCharacters(text) { return rowPieces(text).flatMap((piece) => piece.cells); }

// The start of a box's text that fits on the display.
function fittingText(text) {
  let used = 0;
  let fitting = '';
  for (const piece of rowPieces(text)) {
    used += piece.cells.length;
    if (used > COLUMNS) break;
    fitting += piece.typed;
  }
  return fitting;
}

// A row as the wire carries it (escaped display codes) to the box's text:
// escapes stay as typed, codes become the characters the ROM shows.
function rowText(wire) {
  let text = '';
  for (let i = 0; i < wire.length; i++) {
    if (wire[i] === '\\' && i + 1 < wire.length && wire[i + 1] !== '\\') text += `\\${wire[++i]}`;
    else if (wire[i] === '\\' && i + 1 < wire.length) text += shownText(wire[++i]);
    else text += shownText(wire[i]);
  }
  return text;
}

// A row box's text as the whole row to send: cut to and padded to COLUMNS
// display characters, so the display shows exactly the box. The final
// backslash is sent as "\\0", which the padding cannot change.
function wholeRow(text) {
  const row = rowCharacters(text).slice(0, COLUMNS).map((c) => (c === '\\' ? '\\0' : c));
  return row.join('') + ' '.repeat(COLUMNS - row.length);
}

// ---- drawing ----

const DOT = 4;
const DOT_STEP = 5;
const CELL_GAP = 5;
const MARGIN = 10;

function colours(backlight) {
  return backlight ? { panel: '#9bc53d', unlit: '#8db636', lit: [24, 40, 8] }
                   : { panel: '#3c4630', unlit: '#39422d', lit: [12, 16, 8] };
}

function dotStrength(contrast) {
  const fading = FAINTEST_CONTRAST - FULL_CONTRAST;
  return 0.15 + 0.85 * Math.min(Math.max(FAINTEST_CONTRAST - contrast, 0), fading) / fading;
}

// Draws rows of bytes as the module shows them; `scale` shrinks it for previews.
function drawScreen(canvas, rowBytes, look) {
  const g = canvas.getContext('2d');
  const scheme = colours(look.backlight);
  const cellWidth = 5 * DOT_STEP + CELL_GAP;
  const cellHeight = 8 * DOT_STEP + CELL_GAP;
  canvas.width = 2 * MARGIN + COLUMNS * cellWidth - CELL_GAP;
  canvas.height = 2 * MARGIN + rowBytes.length * cellHeight - CELL_GAP;
  g.fillStyle = scheme.panel;
  g.fillRect(0, 0, canvas.width, canvas.height);
  const [r, gr, b] = scheme.lit;
  const lit = `rgba(${r}, ${gr}, ${b}, ${dotStrength(look.contrast).toFixed(3)})`;
  rowBytes.forEach((bytes, row) => {
    for (let column = 0; column < COLUMNS; column++) {
      const code = column < bytes.length ? bytes.charCodeAt(column) & 0xff : 32;
      const glyph = state.glyphs[code] || [];
      for (let y = 0; y < 8; y++) {
        for (let x = 0; x < 5; x++) {
          const on = look.displayOn && ((glyph[y] || 0) >> (4 - x)) & 1;
          g.fillStyle = on ? lit : scheme.unlit;
          g.fillRect(MARGIN + column * cellWidth + x * DOT_STEP, MARGIN + row * cellHeight + y * DOT_STEP, DOT, DOT);
        }
      }
    }
  });
}

// In flasher mode the module runs its boot loader: its display and lamps are
// dark, whatever it showed before.
function screenLook() {
  if (link.flasher) return { backlight: false, displayOn: false, contrast: state.contrast };
  return { backlight: state.backlight !== 0, displayOn: (state.lcd & 4) !== 0, contrast: state.contrast };
}

function drawDisplay() {
  const rowBytes = state.rows.map((row) => unescapeText(row).padEnd(COLUMNS, ' ').slice(0, COLUMNS));
  drawScreen($('lcd'), rowBytes, screenLook());
  window.panel.drawn = { rows: rowBytes, ...screenLook() };
  document.querySelectorAll('#led-lamps .lamp').forEach((lamp, bit) => {
    lamp.classList.toggle('on', !link.flasher && ((state.leds >> bit) & 1) === 1);
  });
}

// ---- refreshing the controls from the state ----

// A row's box follows the row only when the row changes, so that a line
// about anything else does not undo what is being typed.
function showRow(row) {
  $(`row${row}`).value = rowText(state.rows[row].replace(/ +$/, ''));
}

function refreshControls() {
  $('blight').checked = state.backlight !== 0;
  $('contrast').value = String(64 - state.contrast);
  document.querySelectorAll('#leds input').forEach((box) => { box.checked = ((state.leds >> box.dataset.bit) & 1) === 1; });
  document.querySelectorAll('#lcd-control input').forEach((box) => { box.checked = ((state.lcd >> box.dataset.bit) & 1) === 1; });
  drawDisplay();
}

// ---- the connection and the module's availability ----

const AWAY_TEXT = 'Module away';
const FLASHER_TEXT = 'Device in flashing mode - normal actions not permitted';
const FIRST_PAUSE_MS = 1000;
const LONGEST_PAUSE_MS = 30000;

let socket = null;

// What the page may do now. Nothing is sent unless the page is connected and
// the module is there in keyboard mode.
const link = {
  connected: false,   // greeted on the current socket
  lost: '',           // why and until when the page is not connected, for the banner
  away: false,
  flasher: false,
  checking: false,    // the module is back; its mode is being asked for
  news: 0,            // counts the lines that said where the module is
  pause: FIRST_PAUSE_MS,
};

// The word in the header: "connected" only once the controls may send.
function connectionWord() {
  if (!link.connected) return socket || !link.lost ? 'connecting' : 'disconnected';
  if (link.checking) return 'connecting';
  if (link.flasher) return 'connected - flasher mode';
  if (link.away) return 'connected - module away';
  return 'connected';
}

function showLink() {
  let text = '';
  if (!link.connected) text = link.lost;
  else if (link.flasher) text = FLASHER_TEXT;
  else if (link.away) text = AWAY_TEXT;
  const banner = $('banner');
  banner.textContent = text;
  banner.hidden = text === '';
  const blocked = !link.connected || link.away || link.flasher || link.checking;
  document.querySelectorAll('[data-sends]').forEach((control) => { control.disabled = blocked; });
  $('connection').textContent = connectionWord();
  if (state.glyphs.length > 0) drawDisplay();
}

// A line said where the module is; it outranks any answer of /api/state
// asked for before it.
function moduleNews(change) {
  link.news++;
  Object.assign(link, { checking: false }, change);
  showLink();
}

// Asks /api/state whether the module is there and in which mode. A line
// that says otherwise while the question is out wins.
async function checkModule() {
  const asked = link.news;
  link.checking = true;
  showLink();
  let picture = null;
  try {
    picture = await fetch('/api/state').then((r) => r.json());
  } catch {
    // The server went away: the socket's close says so.
  }
  if (link.news !== asked) return;
  link.checking = false;
  if (picture) Object.assign(link, { away: !picture.present, flasher: picture.present && picture.mode === 'flasher' });
  showLink();
}

function send(line) {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(line);
}

function connect() {
  socket = new WebSocket(`ws://${location.host}/ws`);
  showLink();
  socket.onmessage = (event) => {
    window.panel.received++;
    if (!link.connected) greeted();
    handleLine(String(event.data));
  };
  socket.onclose = (event) => reconnectLater(event.reason);
}

// The first line of a socket: the server took the page as a client (a full
// server closes the socket before it says anything).
function greeted() {
  link.connected = true;
  link.pause = FIRST_PAUSE_MS;
  checkModule();
}

function reconnectLater(reason) {
  socket = null;
  link.connected = false;
  const seconds = Math.round(link.pause / 1000);
  link.lost = `Connection lost${reason ? ` (${reason})` : ''} - trying again in ${seconds} s`;
  showLink();
  setTimeout(connect, link.pause);
  link.pause = Math.min(link.pause * 2, LONGEST_PAUSE_MS);
}

// ---- incoming lines, as zelpanel reads them ----

function addToList(list, entry) {
  while (list.children.length > LIST_LENGTH - 1) list.removeChild(list.firstChild);
  const item = document.createElement('li');
  item.textContent = entry;
  list.appendChild(item);
  list.parentElement.classList.remove('flash');
  void list.parentElement.offsetWidth;  // restarts the flash
  list.parentElement.classList.add('flash');
}

function setUserCharacter(index, rows) {
  const glyph = rows.map((row) => row & 0x1f);
  state.glyphs[index % 8] = glyph;
  state.glyphs[(index % 8) + 8] = glyph;
}

function handleSet(w, line) {
  switch (w[1]) {
    case 'led': if (w.length > 2) state.leds = number(w[2]) & 0xff; break;
    case 'lcd': if (w.length > 2) state.lcd = number(w[2]) & 0xff; break;
    case 'blight': if (w.length > 2) state.backlight = number(w[2]) & 0xff ? 1 : 0; break;
    case 'contrast': if (w.length > 2) state.contrast = number(w[2]) & 0xff; break;
    case 'clear':
      state.rows = [' '.repeat(COLUMNS), ' '.repeat(COLUMNS)];
      showRow(0);
      showRow(1);
      break;
    case 'text': {
      const match = line.match(/^[ \r\n]*set[ \r\n]+text[ \r\n]+\S+[ \r\n]+(\S+) (.+)$/);
      if (!match) return;
      const row = (number(match[1]) << 24 >> 24) <= 0 ? 0 : 1;
      state.rows[row] = match[2];
      showRow(row);
      break;
    }
    case 'font':
      if (w.length >= 11) setUserCharacter(number(w[2]) & 0xff, w.slice(3, 11).map(number));
      break;
    case 'relay':
      if (w.length > 2) {
        const ms = number(w[2]);
        state.relayUntil = ms === -1 ? Infinity : ms <= 0 ? 0 : Date.now() + (ms & 0xffff);
        showRelay();
      }
      return;
    default: return;
  }
  refreshControls();
}

function handleNotify(w) {
  if (w[1] === 'key') {
    addToList($('keys'), `${hex2(number(w[2]))} ${hex2(number(w[3]))}`.toUpperCase());
  } else if (w[1] === 'ir') {
    const count = number(w[2]);
    let entry = `[${String(count).padStart(2, '0')}]`;
    for (let i = 0; i < count; i++) entry += ` ${hex2(number(w[3 + i])).toUpperCase()}`;
    addToList($('irs'), entry);
  } else if (w[1] === 'module' && w[2] === 'away') {
    moduleNews({ away: true });
  } else if (w[1] === 'mode' && (w[2] === 'flasher' || w[2] === 'keyboard')) {
    // A server that says the mode at its greeting and at each switch; it
    // says nothing of whether the module is there.
    link.flasher = w[2] === 'flasher';
    showLink();
  } else if (w[1] === 'module' && w[2] === 'back') {
    // Back in either mode: the banner stays, and nothing is sent, until
    // /api/state has said which.
    link.news++;
    checkModule();
  }
}

function handleLine(line) {
  const w = words(line);
  if (w.length === 0) return;
  if (w[0] === 'set') handleSet(w, line);
  else if (w[0] === 'notify') handleNotify(w);
  else if (w[0] === 'get' && (w[1] === 'inte' || w[1] === 'exte')) splashEditors[w[1]].applyReply(line);
  // Other err lines (a line the server did not understand) change nothing here.
  else if (w[0] === 'err' && w[1] === 'flasher') moduleNews({ away: false, flasher: true });
  else if (w[0] === 'err' && w[1] === 'module' && w[2] === 'away') moduleNews({ away: true });
}

// ---- controls that send ----

function ledMask() {
  let mask = state.leds & 0xc0;  // the two unnamed bits are sent back as they came
  document.querySelectorAll('#leds input').forEach((box) => { if (box.checked) mask |= 1 << box.dataset.bit; });
  return mask;
}

function lcdBits() {
  let bits = 0;
  document.querySelectorAll('#lcd-control input').forEach((box) => { if (box.checked) bits |= 1 << box.dataset.bit; });
  return bits;
}

function showRelay() {
  const on = state.relayUntil > Date.now();
  $('relay-lamp').classList.toggle('on', on);
  if (on && state.relayUntil !== Infinity) setTimeout(showRelay, state.relayUntil - Date.now() + 10);
}

function bindControls() {
  for (const row of [0, 1]) {
    const box = $(`row${row}`);
    // The box holds no more than the display shows.
    box.addEventListener('input', () => {
      const fitting = fittingText(box.value);
      if (fitting !== box.value) box.value = fitting;
    });
    $(`send${row}`).onclick = () => send(`set text 0 ${row} ${wholeRow(box.value)}`);
  }
  $('clear').onclick = () => send('set clear');
  $('blight').onchange = () => send(`set blight ${$('blight').checked ? 1 : 0}`);
  $('contrast').onchange = () => send(`set contrast ${64 - Number($('contrast').value)}`);
  document.querySelectorAll('#leds input').forEach((box) => { box.onchange = () => send(`set led x${hex2(ledMask())}`); });
  document.querySelectorAll('#lcd-control input').forEach((box) => { box.onchange = () => send(`set lcd x${hex2(lcdBits())}`); });
  $('relay-on').onclick = () => send('set relay -1');
  $('relay-off').onclick = () => send('set relay 0');
  $('relay-for').onclick = () => {
    const ms = Number($('relay-ms').value);
    if (Number.isInteger(ms) && ms >= 1 && ms <= RELAY_LONGEST_MS) send(`set relay ${ms}`);
    else alert(`Please enter an integer between 1 and ${RELAY_LONGEST_MS}.`);
  };
  const lamps = $('led-lamps');
  for (const name of LED_NAMES) {
    const item = document.createElement('span');
    item.innerHTML = '<span class="lamp"></span>';
    item.append(name);
    lamps.appendChild(item);
  }
  bindFontEditor();
}

// ---- the font editor ----

function fontRows() {
  const rows = [];
  for (let r = 0; r < 8; r++) {
    let row = 0;
    for (let c = 0; c < 5; c++) if ($(`font-${r}-${c}`).checked) row |= 1 << (4 - c);
    rows.push(row);
  }
  return rows;
}

// Shows the dots of the character with number `n` in the grid.
function loadFontCharacter(n) {
  const glyph = state.glyphs[n] || [];
  for (let r = 0; r < 8; r++) {
    for (let c = 0; c < 5; c++) $(`font-${r}-${c}`).checked = (((glyph[r] || 0) >> (4 - c)) & 1) === 1;
  }
  drawFontPreview();
}

function drawFontPreview() {
  const canvas = $('font-preview');
  const g = canvas.getContext('2d');
  const scheme = colours(true);
  g.fillStyle = scheme.panel;
  g.fillRect(0, 0, canvas.width, canvas.height);
  fontRows().forEach((row, y) => {
    for (let x = 0; x < 5; x++) {
      g.fillStyle = (row >> (4 - x)) & 1 ? 'rgb(24, 40, 8)' : scheme.unlit;
      g.fillRect(8 + x * 5, 10 + y * 5, 4, 4);
    }
  });
}

function bindFontEditor() {
  const grid = $('font-grid');
  for (let r = 0; r < 8; r++) {
    for (let c = 0; c < 5; c++) {
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.id = `font-${r}-${c}`;
      box.setAttribute('aria-label', `Row ${r + 1}, dot ${c + 1}`);
      box.onchange = drawFontPreview;
      grid.appendChild(box);
    }
  }
  for (let n = 0; n < 8; n++) $('font-no').add(new Option(String(n), String(n)));
  $('font-no').onchange = () => loadFontCharacter(Number($('font-no').value));
  $('font-send').onclick = () => {
    const rows = fontRows().map((row) => `x${hex2(row)}`).join(' ');
    send(`set font ${$('font-no').value} ${rows} `);
  };
  drawFontPreview();
}

const splashEditors = {};

// ---- start ----

async function start() {
  bindControls();
  document.querySelectorAll('.splash').forEach((section) => {
    splashEditors[section.dataset.bank] = new SplashEditor(section, send);
  });
  showLink();
  try {
    state.glyphs = (await fetch('/api/glyphs').then((r) => r.json())).glyphs;
    loadCharacterMap(await fetch('/api/charmap').then((r) => r.json()));
  } catch (error) {
    link.lost = `The panel could not load: ${error}`;
    showLink();
    return;
  }
  refreshControls();
  loadFontCharacter(0);
  // Its greeting brings the picture. The splash banks are read on request
  // only: a read holds every client's commands for seconds.
  connect();
}

start();
