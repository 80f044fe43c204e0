// The web panel: the module's display drawn from the server's character
// generator table, and a control for every command of the line protocol,
// spoken over a WebSocket (one line per text message).
'use strict';

const ROWS = 2;
const COLUMNS = 20;
const LIST_LENGTH = 7;
const LED_NAMES = ['Nav', 'F1', 'F2', 'F3', 'F4', 'F5'];
const FULL_CONTRAST = 40;

const $ = (id) => document.getElementById(id);

// What the page knows of the module; the canvas is drawn from it alone.
const state = {
  rows: [' '.repeat(COLUMNS), ' '.repeat(COLUMNS)],  // display text, escaped as on the wire
  leds: 0,
  lcd: 4,
  backlight: 0,
  contrast: 0,
  glyphs: [],  // 256 codes, eight row bytes each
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
  return 0.15 + 0.85 * Math.min(Math.max(contrast, 0), FULL_CONTRAST) / FULL_CONTRAST;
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

function screenLook() {
  return { backlight: state.backlight !== 0, displayOn: (state.lcd & 4) !== 0, contrast: state.contrast };
}

function drawDisplay() {
  const rowBytes = state.rows.map((row) => unescapeText(row).padEnd(COLUMNS, ' ').slice(0, COLUMNS));
  drawScreen($('lcd'), rowBytes, screenLook());
  window.panel.drawn = { rows: rowBytes, ...screenLook() };
  document.querySelectorAll('#led-lamps .lamp').forEach((lamp, bit) => {
    lamp.classList.toggle('on', ((state.leds >> bit) & 1) === 1);
  });
}

// ---- refreshing the controls from the state ----

function refreshControls() {
  $('row0').value = state.rows[0].replace(/ +$/, '');
  $('row1').value = state.rows[1].replace(/ +$/, '');
  $('blight').checked = state.backlight !== 0;
  $('contrast').value = String(64 - state.contrast);
  document.querySelectorAll('#leds input').forEach((box) => { box.checked = ((state.leds >> box.dataset.bit) & 1) === 1; });
  document.querySelectorAll('#lcd-control input').forEach((box) => { box.checked = ((state.lcd >> box.dataset.bit) & 1) === 1; });
  drawDisplay();
}

// ---- the connection ----

let socket = null;

function showBanner(text) {
  const banner = $('banner');
  banner.textContent = text;
  banner.hidden = text === '';
}

function send(line) {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(line);
}

function connect() {
  socket = new WebSocket(`ws://${location.host}/ws`);
  socket.onopen = () => { $('connection').textContent = 'connected'; };
  socket.onmessage = (event) => { window.panel.received++; handleLine(String(event.data)); };
  socket.onclose = () => {
    $('connection').textContent = 'disconnected';
    showBanner('Connection dropped by server');
  };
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
    case 'clear': state.rows = [' '.repeat(COLUMNS), ' '.repeat(COLUMNS)]; break;
    case 'text': {
      const match = line.match(/^[ \r\n]*set[ \r\n]+text[ \r\n]+\S+[ \r\n]+(\S+) (.+)$/);
      if (!match) return;
      const row = (number(match[1]) << 24 >> 24) <= 0 ? 0 : 1;
      state.rows[row] = match[2];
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
    showBanner('Module away');
  } else if (w[1] === 'module' && w[2] === 'back') {
    showBanner('');
  }
}

function handleLine(line) {
  const w = words(line);
  if (w.length === 0) return;
  if (w[0] === 'set') handleSet(w, line);
  else if (w[0] === 'notify') handleNotify(w);
  else if (w[0] === 'get' && (w[1] === 'inte' || w[1] === 'exte')) splashEditors[w[1]].applyReply(line);
  else if (w[0] === 'err' && w[1] === 'flasher') showBanner('Device in flashing mode - normal actions not permitted');
  else if (w[0] === 'err' && w[1] === 'module' && w[2] === 'away') showBanner('Module away');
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
  $('send0').onclick = () => send(`set text 0 0 ${$('row0').value.slice(0, 40)}`);
  $('send1').onclick = () => send(`set text 0 1 ${$('row1').value.slice(0, 40)}`);
  $('clear').onclick = () => send('set clear');
  $('blight').onchange = () => send(`set blight ${$('blight').checked ? 1 : 0}`);
  $('contrast').onchange = () => send(`set contrast ${64 - Number($('contrast').value)}`);
  document.querySelectorAll('#leds input').forEach((box) => { box.onchange = () => send(`set led x${hex2(ledMask())}`); });
  document.querySelectorAll('#lcd-control input').forEach((box) => { box.onchange = () => send(`set lcd x${hex2(lcdBits())}`); });
  $('relay-on').onclick = () => send('set relay -1');
  $('relay-off').onclick = () => send('set relay 0');
  $('relay-for').onclick = () => {
    const ms = Number($('relay-ms').value);
    if (Number.isInteger(ms) && ms >= 1 && ms <= 65535) send(`set relay ${ms}`);
    else alert('Please enter an integer between 1 and 65535.');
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
  $('font-send').onclick = () => {
    const rows = fontRows().map((row) => `x${hex2(row)}`).join(' ');
    send(`set font ${$('font-no').value} ${rows} `);
  };
  drawFontPreview();
}

// ---- the splash editors (five screens per bank) ----

const SPLASH_LEDS = [['Backlight', 7], ['F1', 1], ['F2', 2], ['F3', 3], ['F4', 4], ['F5', 5], ['Nav', 0]];

function clampTime(text) {
  const match = String(text).match(/^\s*[+-]?\d+/);
  let value = match ? parseInt(match[0], 10) : 0;
  if (value > 59) value = 59;
  return value < 0 ? String(value) : String(value).padStart(2, '0');
}

class SplashEditor {
  constructor(section) {
    this.bank = section.dataset.bank;
    const first = Number(section.dataset.first);
    section.innerHTML = `<h2>Splash screens (${first}-${first + 4})</h2>
      <div class="controls"><button data-act="upload">Upload from HID</button>
      <button data-act="download">Download to HID</button></div>
      <div class="message" role="alert"></div><div class="screens"></div>`;
    this.message = section.querySelector('.message');
    this.screens = [];
    const holder = section.querySelector('.screens');
    for (let k = 0; k < 5; k++) this.screens.push(this.buildScreen(holder, first + k));
    section.querySelector('[data-act=upload]').onclick = () => this.upload();
    section.querySelector('[data-act=download]').onclick = () => this.download();
  }

  buildScreen(holder, number) {
    const set = document.createElement('fieldset');
    const boxes = SPLASH_LEDS.map(([name, bit]) => `<label><input type="checkbox" data-bit="${bit}"> ${name}</label>`).join(' ');
    set.innerHTML = `<legend>Screen ${number}</legend>
      <canvas class="preview"></canvas>
      <div>Time: <input class="time" data-f="minutes" value="00" inputmode="numeric"> :
        <input class="time" data-f="seconds" value="00" inputmode="numeric"> (min:sec)
        <label><input type="checkbox" data-f="disable"> Disable</label>
        <label><input type="checkbox" data-f="fulltime"> Full time</label></div>
      <input class="line" data-f="line1" maxlength="20" spellcheck="false" aria-label="Screen ${number} line 1">
      <input class="line" data-f="line2" maxlength="20" spellcheck="false" aria-label="Screen ${number} line 2">
      <div class="controls">${boxes}</div>
      <div>Next screen: <input class="number" data-f="next" value="0" inputmode="numeric">
        Repeat: <input class="number" data-f="repeat" value="0" inputmode="numeric"></div>`;
    holder.appendChild(set);
    const field = (name) => set.querySelector(`[data-f=${name}]`);
    const screen = { set, field };
    field('disable').onchange = () => this.exclusive(screen, 'disable', 'fulltime');
    field('fulltime').onchange = () => this.exclusive(screen, 'fulltime', 'disable');
    set.querySelectorAll('input').forEach((input) => input.addEventListener('input', () => this.preview(screen)));
    set.querySelectorAll('input[type=checkbox]').forEach((input) => input.addEventListener('change', () => this.preview(screen)));
    field('minutes').addEventListener('input', () => { field('minutes').value = field('minutes').value.replace(/\D/g, ''); });
    field('seconds').addEventListener('input', () => { field('seconds').value = field('seconds').value.replace(/\D/g, ''); });
    this.preview(screen);
    return screen;
  }

  // Disable and full time never hold together; the time edits follow them.
  exclusive(screen, changed, other) {
    if (screen.field(changed).checked) screen.field(other).checked = false;
    this.enableTime(screen);
  }

  enableTime(screen) {
    const fixed = screen.field('disable').checked || screen.field('fulltime').checked;
    screen.field('minutes').disabled = fixed;
    screen.field('seconds').disabled = fixed;
  }

  flags(screen) {
    let flags = 0;
    screen.set.querySelectorAll('input[data-bit]').forEach((box) => { if (box.checked) flags |= 1 << box.dataset.bit; });
    return flags;
  }

  preview(screen) {
    const flags = this.flags(screen);
    const rows = ['line1', 'line2'].map((f) => screen.field(f).value.padEnd(COLUMNS, ' ').slice(0, COLUMNS));
    drawScreen(screen.set.querySelector('.preview'), rows, { backlight: (flags & 0x80) !== 0, displayOn: true, contrast: FULL_CONTRAST });
  }

  upload() {
    this.message.textContent = '';
    send(`get ${this.bank}`);
  }

  // The set line of the bank, or nothing (after a message) when a value is out of range.
  buildLine() {
    const fields = [];
    for (const screen of this.screens) {
      const f = screen.field;
      if (f('disable').checked) { f('minutes').value = '00'; f('seconds').value = '00'; }
      if (f('fulltime').checked) { f('minutes').value = '-1'; f('seconds').value = '-1'; }
      const next = Number(f('next').value);
      const repeat = Number(f('repeat').value);
      if (!Number.isInteger(next) || next < 0 || next > 10) return this.refuse('Please enter an integer between 0 and 10.', f('next'));
      if (!Number.isInteger(repeat) || repeat < 0 || repeat > 255) return this.refuse('Please enter an integer between 0 and 255.', f('repeat'));
      const line = (name) => f(name).value.padEnd(COLUMNS, ' ').slice(0, COLUMNS);
      fields.push(clampTime(f('minutes').value), clampTime(f('seconds').value), hex2(next), hex2(repeat),
                  hex2(this.flags(screen)), line('line1'), line('line2'));
    }
    return `set ${this.bank} ${fields.join('|')}`;
  }

  refuse(text, input) {
    this.message.textContent = text;
    input.focus();
    return null;
  }

  download() {
    this.message.textContent = '';
    const line = this.buildLine();
    if (line) send(line);
  }

  // A "get inte" or "get exte" reply: five records at fixed positions.
  applyReply(line) {
    for (let k = 0; k < 5; k++) {
      const record = line.substr(9 + 57 * k, 57);
      if (record.length < 56) return;  // only complete records are shown
      const screen = this.screens[k];
      const f = screen.field;
      f('minutes').value = record.substr(0, 2);
      f('seconds').value = record.substr(3, 2);
      const hexField = (at) => { const m = record.substr(at, 2).match(/^[0-9a-fA-F]+/); return m ? parseInt(m[0], 16) : 0; };
      const flags = hexField(12);
      screen.set.querySelectorAll('input[data-bit]').forEach((box) => { box.checked = ((flags >> box.dataset.bit) & 1) === 1; });
      f('next').value = String(hexField(6));
      f('repeat').value = String(hexField(9));
      f('line1').value = record.substr(15, 20).replace(/ +$/, '');
      f('line2').value = record.substr(36, 20).replace(/ +$/, '');
      const m = number(f('minutes').value);
      const s = number(f('seconds').value);
      f('disable').checked = m === 0 && s === 0;
      f('fulltime').checked = !f('disable').checked && (m === -1 || s === -1);
      if (f('disable').checked || f('fulltime').checked) { f('minutes').value = '00'; f('seconds').value = '01'; }
      this.enableTime(screen);
      this.preview(screen);
    }
  }
}

const splashEditors = {};

// ---- start ----

async function start() {
  bindControls();
  document.querySelectorAll('.splash').forEach((section) => { splashEditors[section.dataset.bank] = new SplashEditor(section); });
  try {
    const [glyphs, picture] = await Promise.all([fetch('/api/glyphs').then((r) => r.json()), fetch('/api/state').then((r) => r.json())]);
    state.glyphs = glyphs.glyphs;
    if (!picture.present) showBanner('Module away');
    else if (picture.mode === 'flasher') showBanner('Device in flashing mode - normal actions not permitted');
  } catch (error) {
    showBanner(`The panel could not load: ${error}`);
    return;
  }
  refreshControls();
  // Its greeting brings the picture. The splash banks are read on request
  // only: a read holds every client's commands for seconds.
  connect();
}

start();
