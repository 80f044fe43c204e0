// Scenarios of panel-browser-test.js about what the page tells and sends:
// the module's state, a lost connection, whole rows, and the editors' details.
'use strict';

const AWAY = 'Module away';
const FLASHER = 'Device in flashing mode - normal actions not permitted';
// Every control that sends a line.
const SENDING = ['#send0', '#send1', '#clear', '#blight', '#contrast', '#leds input', '#lcd-control input',
  '#relay-on', '#relay-off', '#relay-for', '#font-send', '.splash button'];

module.exports = ({ check, until, LineClient, control, modelState, openPanel, button, drawn, tcpPort }) => {
  const slowdown = Number(process.env.ZEL_TEST_SLOWDOWN || 1);
  const banner = (page) => page.$eval('#banner', (b) => (b.hidden ? '' : b.textContent));
  const sendingDisabled = (page) => page.evaluate((selectors) => selectors
    .flatMap((selector) => [...document.querySelectorAll(selector)]).map((control) => control.disabled), SENDING);
  const connectionWord = (page) => page.$eval('#connection', (e) => e.textContent);
  // What the canvas shows of the module: its look and the lamps that are lit.
  const lit = (page) => page.evaluate(() => ({
    displayOn: window.panel.drawn.displayOn,
    backlight: window.panel.drawn.backlight,
    lamps: document.querySelectorAll('#led-lamps .lamp.on').length,
  }));

  // Waits until the page shows `text` (empty: no banner) with its sending
  // controls disabled exactly when there is a banner.
  async function shows(page, text, what) {
    await until(what, async () => {
      const disabled = await sendingDisabled(page);
      return (await banner(page)) === text && disabled.length > 20 && disabled.every((d) => d === (text !== ''));
    }).catch(async (error) => {
      throw new Error(`${error.message}; banner "${await banner(page)}", disabled ${await sendingDisabled(page)}`);
    });
    // The header says "connected" exactly when the controls may send, and
    // said it at no moment before that.
    const word = await connectionWord(page);
    check((word === 'connected') === (text === ''), `${what}; the header says "${word}"`);
    const early = await page.evaluate(() => window.connectedWhileGreyed);
    check(early.length === 0, 'the header never said "connected" while controls were greyed', early.join(', '));
  }

  async function module(browser) {
    const first = (await openPanel(browser)).page;
    await until('the greeting', () => drawn(first));
    await shows(first, '', 'a present module: no banner, every control enabled');

    check((await control('unplug')) === 'ok', 'the model is unplugged');
    await shows(first, AWAY, 'away: the banner, and the controls that send disabled');
    const newcomer = (await openPanel(browser)).page;
    await shows(newcomer, AWAY, 'a page opened while the module is away says so');
    check((await control('plug')) === 'ok', 'the model is plugged in again');
    for (const page of [first, newcomer]) await shows(page, '', 'back in keyboard mode: no banner, controls enabled');

    const tcp = new LineClient(tcpPort);
    await tcp.next('set text 0 1 ');
    tcp.send('set led x3f');
    tcp.send('set blight 1');
    await until('every lamp and the backlight lit', async () => {
      const before = await lit(first);
      return before.lamps === 6 && before.backlight && before.displayOn;
    });
    check((await control('switch flasher')) === 'ok', 'the model switches to flasher mode');
    for (const page of [first, newcomer]) await shows(page, FLASHER, 'back in flasher mode: its banner at once');
    // The boot loader shows nothing: the old picture goes dark.
    const dark = await lit(first);
    check(!dark.displayOn && !dark.backlight && dark.lamps === 0, 'in flasher mode the picture is dark', JSON.stringify(dark));
    const late = (await openPanel(browser)).page;
    await shows(late, FLASHER, 'a page opened in flasher mode says so');
    check((await control('switch keyboard')) === 'ok', 'the model switches to keyboard mode');
    for (const page of [first, newcomer, late]) await shows(page, '', 'keyboard mode again: banner gone');
    await until('the picture lit again', async () => (await lit(first)).displayOn);
    check(true, 'keyboard mode again: the picture is drawn again');
    tcp.close();
  }

  // zelhost runs with --max-clients 1.
  async function reconnect(browser) {
    const tcp = new LineClient(tcpPort);
    await tcp.next('set text 0 1 ');
    const { page } = await openPanel(browser);
    const told = await until('the server\'s reason on the banner', async () => {
      const text = await banner(page);
      return text.includes('too many clients') && text.includes('trying again') ? text : null;
    });
    check(told, 'a full server: the page says why and that it tries again', told);
    check((await sendingDisabled(page)).every((d) => d), 'nothing can be sent meanwhile');

    await until('four attempts', () => page.evaluate(() => window.socketOpenings.length >= 4), 20000 * slowdown);
    const openings = await page.evaluate(() => window.socketOpenings);
    const pauses = openings.slice(1, 4).map((at, i) => at - openings[i]);
    check(pauses[0] >= 900 && pauses[1] >= 1900 && pauses[2] >= 3900 && pauses[2] < 6000 * slowdown,
      'the pauses between attempts grow: 1 s, 2 s, 4 s', JSON.stringify(pauses));

    tcp.close();
    await shows(page, '', 'a place free: the page is back by itself');
    const model = await modelState();
    await until('the greeting drawn', async () => (await drawn(page))[1] === model.rows[1]);
    check(true, 'the page was greeted again');
  }

  async function rows(browser) {
    const tcp = new LineClient(tcpPort);
    await tcp.next('set text 0 1 ');
    tcp.send('set clear');
    tcp.send('set text 0 0 Hello World');
    await tcp.next('set text 0 0 Hello World');
    const { page, errors } = await openPanel(browser);
    await until('the row in its box', () => page.$eval('#row0', (e) => e.value === 'Hello World')).catch(async (e) => { throw new Error(e.message + JSON.stringify(await page.$eval('#row0', (x) => x.value))); });
    const spaces = (n) => ' '.repeat(n);
    const cases = [
      // what the box holds, the row on the module
      ['Hi', `Hi${spaces(18)}`],
      ['', spaces(20)],
      ['  centred', `  centred${spaces(11)}`],
      ['A\\1B\\\\', `A\x01B\\${spaces(16)}`],  // an escape is one character
      // typed text in the display's own characters; what its ROM lacks is '?'
      ['21.5\u00b0C', `21.5\u00dfC${spaces(14)}`],
      ['\u00a5 \u00b5s \u03c0 ~ caf\u00e9', `\\ \u00e4s \u00f7 ? caf?${spaces(7)}`],
      ['abc\\', `abc\0${spaces(16)}`],  // a backslash at the end stands for byte 0
      ['x'.repeat(25), 'x'.repeat(20)],
    ];
    for (const [row, send] of [[0, '#send0'], [1, '#send1']]) {
      for (const [box, shown] of cases) {
        await page.$eval(`#row${row}`, (e, text) => { e.value = text; }, box);
        await page.click(send);
        await until(`${JSON.stringify(box)} as row ${row + 1} of the model`, async () => (await modelState()).rows[row] === shown)
          .catch(async (error) => { throw new Error(`${error.message}; model ${JSON.stringify((await modelState()).rows)}`); });
        // The page shows its echo before the next one is typed.
        await until(`${JSON.stringify(box)} drawn`, async () => (await drawn(page))[row] === shown);
      }
    }
    check(true, 'the display shows exactly the box, in both rows');
    tcp.send('set clear');
    tcp.send('set text 0 0 Warm: 21.5\u00dfC \\\\');
    await until('a row of display codes shown as its characters', () => page.$eval('#row0', (e) => e.value === 'Warm: 21.5\u00b0C \u00a5'))
      .catch(async (e) => { throw new Error(e.message + JSON.stringify(await page.$eval('#row0', (x) => x.value))); });
    check(true, 'a row from another client shows in the box as the module shows it');
    await page.$eval('#row0', (e) => { e.value = ''; });
    await page.type('#row0', `${'\\1'.repeat(12)}${'y'.repeat(10)}`);
    const typed = await page.$eval('#row0', (e) => e.value);
    check(typed === `${'\\1'.repeat(12)}${'y'.repeat(8)}`, 'the box takes no more than the display shows', typed);
    check(errors.length === 0, 'the page raised no script errors', errors.join('; '));
    tcp.close();
  }

  // The state of every field of a splash editor.
  const splashFields = (page, bank) => page.$$eval(`#splash-${bank} fieldset input`,
    (inputs) => inputs.map((i) => `${i.dataset.f || i.dataset.bit}=${i.type === 'checkbox' ? i.checked : i.value}${i.disabled ? ' (disabled)' : ''}`));

  // The labels and headings that take more than one line, and the parts of
  // the relay's time that fell below it.
  const wrapped = (page) => page.evaluate(() => {
    const broken = [];
    for (const element of document.querySelectorAll('main label, main h2')) {
      const range = document.createRange();
      range.selectNodeContents(element);
      const height = range.getBoundingClientRect().height;
      if (height > 1.5 * parseFloat(getComputedStyle(element).lineHeight)) broken.push(element.textContent.trim());
    }
    const centre = (r) => (r.top + r.bottom) / 2;
    const field = document.getElementById('relay-ms').getBoundingClientRect();
    const lamp = document.getElementById('relay-lamp').getBoundingClientRect();
    const walker = document.createTreeWalker(document.getElementById('relay-ms').closest('.card'), NodeFilter.SHOW_TEXT);
    let unit = null;
    while (walker.nextNode()) if (walker.currentNode.textContent.includes('msec')) unit = walker.currentNode;
    const range = document.createRange();
    range.selectNodeContents(unit);
    for (const [name, rect] of [['msec', range.getBoundingClientRect()], ['relay lamp', lamp]]) {
      if (Math.abs(centre(rect) - centre(field)) > field.height / 2) broken.push(`${name} below the relay time`);
    }
    return broken;
  });

  // Small independent things: each is checked, and all that failed are told.
  async function details(browser) {
    const failures = [];
    const expect = (condition, what, detail) => {
      if (condition) console.log(`ok ${what}`);
      else failures.push(`${what}: ${detail}`);
    };
    const tcp = new LineClient(tcpPort);
    await tcp.next('set text 0 1 ');
    const failed = [];
    const icons = [];
    const { page, errors } = await openPanel(browser, (fresh) => fresh.on('response', (response) => {
      if (response.status() >= 400) failed.push(`${response.status()} ${response.url()}`);
      if (/icon/.test(response.url())) icons.push(response.status());
    }));
    await until('the greeting', () => drawn(page));
    await until('the page\'s icon', () => icons.length > 0).catch(() => {});
    expect(failed.length === 0 && icons.every((status) => status === 200), 'every request of the page, its icon included, is answered',
      failed.join(', '));

    // Picking a character's number loads its dots into the editor.
    tcp.send('set font 3 x1f x11 x11 x0a x04 x0a x11 x1f');
    await tcp.next('set font 3 ');
    const dots = () => page.evaluate(() => [...Array(8).keys()].map((r) => [...Array(5).keys()]
      .reduce((row, c) => row | (document.getElementById(`font-${r}-${c}`).checked ? 16 >> c : 0), 0)));
    await page.select('#font-no', '3');
    expect(JSON.stringify(await dots()) === '[31,17,17,10,4,10,17,31]', 'picking 3 shows its dots', JSON.stringify(await dots()));
    await page.select('#font-no', '4');
    expect((await dots()).every((row) => row === 0), 'picking 4 shows an empty one', JSON.stringify(await dots()));

    // A new bank reads as what writing it and reading it back shows, and its
    // buttons say what they do.
    try {
      const fresh = await splashFields(page, 'exte');
      await (await button(page, '#splash-exte', 'Write to module')).click();
      await (await button(page, '#splash-exte', 'Read from module')).click();
      await until('the bank read back', () => page.evaluate(() => window.receivedLines.some((l) => l.startsWith('get exte '))));
      const readBack = await splashFields(page, 'exte');
      expect(JSON.stringify(readBack) === JSON.stringify(fresh), 'a new bank looks as it reads back',
        `new ${JSON.stringify(fresh.slice(0, 4))}, read back ${JSON.stringify(readBack.slice(0, 4))}`);
    } catch (error) {
      expect(false, 'a new bank looks as it reads back', error.message);
    }

    // A disabled screen has no time to show; unchecked, it gets one that keeps it enabled.
    const fields = await splashFields(page, 'inte');
    expect(fields.includes('minutes= (disabled)') && fields.includes('seconds= (disabled)') && fields.includes('disable=true'),
      'a disabled screen shows no time', JSON.stringify(fields.slice(0, 4)));
    await page.click('#splash-inte fieldset [data-f=disable]');
    const enabled = await splashFields(page, 'inte');
    expect(enabled[0] === 'minutes=00' && enabled[1] === 'seconds=01', 'unchecked, its time is 00:01', JSON.stringify(enabled.slice(0, 4)));

    // The slider at its right end sends 0: the darkest dots; near its left end faint ones.
    const strengths = await page.evaluate(() => [0, 24, 60, 64].map(dotStrength));
    expect(strengths[0] === 1 && strengths[1] === 1 && strengths[2] < 0.3 && strengths[3] < strengths[2],
      'contrast is drawn in the slider\'s sense', JSON.stringify(strengths));

    // 65535 is the module's "on for good": only "ON" sends it.
    const alerts = [];
    page.on('dialog', (dialog) => { alerts.push(dialog.message()); dialog.accept(); });
    const sentBefore = await page.evaluate(() => window.sentLines.length);
    expect((await page.$eval('#relay-ms', (e) => e.value)) === '1000', 'the relay time starts at a time it takes', '');
    for (const ms of ['65535', '0', '65534']) {
      await page.$eval('#relay-ms', (e, value) => { e.value = value; }, ms);
      await page.click('#relay-for');
    }
    const relayLines = await page.evaluate((from) => window.sentLines.slice(from), sentBefore);
    expect(JSON.stringify(relayLines) === '["set relay 65534"]' && alerts.length === 2
      && alerts.every((text) => text === 'Please enter an integer between 1 and 65534.'),
    'the relay time runs from 1 to 65534', `${JSON.stringify(relayLines)} ${JSON.stringify(alerts)}`);

    await page.setViewport({ width: 1280, height: 1400 });
    const broken = await wrapped(page);
    expect(broken.length === 0, 'at 1280 px no label or heading wraps', broken.join('; '));
    expect(errors.length === 0, 'the page raised no script errors', errors.join('; '));
    tcp.close();
    check(failures.length === 0, 'the details hold', failures.join('\n     '));
  }

  return { module, reconnect, rows, details };
};
