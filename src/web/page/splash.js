// The web panel's splash editors: five screens of one EEPROM bank each, read
// from the module and written back in one line. Loaded before panel.js, whose
// drawing and number helpers it uses when it runs.
'use strict';

const SPLASH_LEDS = [['Backlight', 7], ['F1', 1], ['F2', 2], ['F3', 3], ['F4', 4], ['F5', 5], ['Nav', 0]];

function clampTime(text) {
  const match = String(text).match(/^\s*[+-]?\d+/);
  let value = match ? parseInt(match[0], 10) : 0;
  if (value > 59) value = 59;
  return value < 0 ? String(value) : String(value).padStart(2, '0');
}

class SplashEditor {
  // `sendLine` sends one protocol line.
  constructor(section, sendLine) {
    this.bank = section.dataset.bank;
    this.sendLine = sendLine;
    const first = Number(section.dataset.first);
    section.innerHTML = `<h2>Splash screens (${first}-${first + 4})</h2>
      <div class="controls"><button data-act="read" data-sends>Read from module</button>
      <button data-act="write" data-sends>Write to module</button></div>
      <div class="message" role="alert"></div><div class="screens"></div>`;
    this.message = section.querySelector('.message');
    this.screens = [];
    const holder = section.querySelector('.screens');
    for (let k = 0; k < 5; k++) this.screens.push(this.buildScreen(holder, first + k));
    section.querySelector('[data-act=read]').onclick = () => this.read();
    section.querySelector('[data-act=write]').onclick = () => this.write();
  }

  buildScreen(holder, number) {
    const set = document.createElement('fieldset');
    const boxes = SPLASH_LEDS.map(([name, bit]) => `<label><input type="checkbox" data-bit="${bit}"> ${name}</label>`).join(' ');
    set.innerHTML = `<legend>Screen ${number}</legend>
      <canvas class="preview"></canvas>
      <div class="controls"><span class="together">Time: <input class="time" data-f="minutes" value="00" inputmode="numeric"> :
        <input class="time" data-f="seconds" value="00" inputmode="numeric"> (min:sec)</span>
        <span class="together"><label><input type="checkbox" data-f="disable"> Disable</label>
        <label><input type="checkbox" data-f="fulltime"> Full time</label></span></div>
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
    // A new screen has the time 00:00, which the module takes as disabled:
    // it is shown as a read-back of that time would show it.
    this.showTime(screen, '00', '00');
    this.preview(screen);
    return screen;
  }

  // Disable and full time never hold together; the time edits follow them.
  exclusive(screen, changed, other) {
    if (screen.field(changed).checked) screen.field(other).checked = false;
    this.enableTime(screen);
  }

  // A disabled or full-time screen has no time: its time edits are greyed and
  // empty. Unchecked again, they show the time they had, or 00:01 where that
  // time was none (00:00 would disable the screen again).
  enableTime(screen) {
    const minutes = screen.field('minutes');
    const seconds = screen.field('seconds');
    const fixed = screen.field('disable').checked || screen.field('fulltime').checked;
    if (fixed && !minutes.disabled) screen.kept = [minutes.value, seconds.value];
    if (fixed) {
      minutes.value = '';
      seconds.value = '';
    } else if (minutes.disabled) {
      const [m, s] = (screen.kept || []).map(number);
      [minutes.value, seconds.value] = m > 0 || s > 0 ? screen.kept : ['00', '01'];
    }
    for (const edit of [minutes, seconds]) {
      edit.disabled = fixed;
      edit.placeholder = fixed ? '--' : '';
    }
  }

  // The time of a screen as the module holds it: 00:00 is disabled, -1 full time.
  showTime(screen, minutes, seconds) {
    const f = screen.field;
    const m = number(minutes);
    const s = number(seconds);
    f('minutes').value = minutes;
    f('seconds').value = seconds;
    f('minutes').disabled = false;  // the time read is the one to keep
    f('disable').checked = m === 0 && s === 0;
    f('fulltime').checked = !f('disable').checked && (m === -1 || s === -1);
    this.enableTime(screen);
  }

  flags(screen) {
    let flags = 0;
    screen.set.querySelectorAll('input[data-bit]').forEach((box) => { if (box.checked) flags |= 1 << box.dataset.bit; });
    return flags;
  }

  preview(screen) {
    const flags = this.flags(screen);
    const rows = ['line1', 'line2'].map((f) => displayCodes(screen.field(f).value).padEnd(COLUMNS, ' ').slice(0, COLUMNS));
    drawScreen(screen.set.querySelector('.preview'), rows, { backlight: (flags & 0x80) !== 0, displayOn: true, contrast: FULL_CONTRAST });
  }

  read() {
    this.message.textContent = '';
    this.sendLine(`get ${this.bank}`);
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
      const line = (name) => displayCodes(f(name).value).padEnd(COLUMNS, ' ').slice(0, COLUMNS);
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

  write() {
    this.message.textContent = '';
    const line = this.buildLine();
    // The fields hold the sent times now; they read as the module will hold them.
    for (const screen of this.screens) this.showTime(screen, screen.field('minutes').value, screen.field('seconds').value);
    if (line) this.sendLine(line);
  }

  // A "get inte" or "get exte" reply: five records at fixed positions.
  applyReply(line) {
    for (let k = 0; k < 5; k++) {
      const record = line.substr(9 + 57 * k, 57);
      if (record.length < 56) return;  // only complete records are shown
      const screen = this.screens[k];
      const f = screen.field;
      const hexField = (at) => { const m = record.substr(at, 2).match(/^[0-9a-fA-F]+/); return m ? parseInt(m[0], 16) : 0; };
      const flags = hexField(12);
      screen.set.querySelectorAll('input[data-bit]').forEach((box) => { box.checked = ((flags >> box.dataset.bit) & 1) === 1; });
      f('next').value = String(hexField(6));
      f('repeat').value = String(hexField(9));
      f('line1').value = shownText(record.substr(15, 20)).replace(/ +$/, '');
      f('line2').value = shownText(record.substr(36, 20)).replace(/ +$/, '');
      this.showTime(screen, record.substr(0, 2), record.substr(3, 2));
      this.preview(screen);
    }
  }
}
