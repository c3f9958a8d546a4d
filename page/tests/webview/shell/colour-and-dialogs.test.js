import { test, assert } from '../../harness.js';
import { COPY_FAILED } from '../../../src/shell/copy-text.js';
import { byId, press, shellPage, waitFor, withFakeTimers } from './fixture.js';

const status = () => byId('status-msg').textContent;
const popoverOpen = () => !byId('color-popover').hidden;
const size = (app) => [app.compositor.width, app.compositor.height];
const DEFAULT_COLOUR = { r: 0.227, g: 0.627, b: 1, a: 1 };

function fresh(w = 200, h = 100) {
  const { app, hooks } = shellPage();
  app.newDocument(w, h);
  app.setColor({ ...DEFAULT_COLOUR });
  byId('color-popover').hidden = true;
  byId('status-msg').textContent = '';
  return { app, hooks };
}

// Straight RGBA of document pixel (x, y) of a layer.
function pixel(app, x, y, layer = app.activeLayer()) {
  const px = app.compositor.readPixels(layer.target);
  const i = ((app.compositor.height - 1 - y) * app.compositor.width + x) * 4;
  return Array.from(px.subarray(i, i + 4));
}

test('colour section at start: swatch, read-outs and custom colour show the default colour; popover hidden', () => {
  const { app } = shellPage();
  assert.deepEqual(app.color(), DEFAULT_COLOUR);
  assert.ok(!popoverOpen());
  assert.equal(byId('readout-hex').textContent, '#3aa0ff');
  assert.equal(byId('readout-rgb').textContent, '58, 160, 255');
  assert.equal(byId('color-input').value, '#3aa0ff');
  assert.equal(getComputedStyle(byId('color-swatch')).backgroundColor, 'rgb(58, 160, 255)');
  assert.equal(byId('alpha-input').value, '1');
  for (const id of ['copy-hex', 'copy-rgb']) assert.equal(byId(id).dataset.tip, 'Copied!');
  assert.equal(byId('color-swatch').title, 'Click to choose a colour');
});

test('palettes: 48 colours in six rows of 8, chalk 18 in rows of 8, 8 and 2, a toast on every style change; Custom is free', () => {
  const { app } = fresh();
  const style = byId('brush-style');
  const rows = () => {
    const tops = [...byId('palette').children].map((b) => Math.round(b.getBoundingClientRect().top));
    return [...new Set(tops)].map((t) => tops.filter((v) => v === t).length);
  };
  byId('color-swatch').click();
  assert.deepEqual(rows(), [8, 8, 8, 8, 8, 8]);
  for (const [value, counts, toast] of [
    ['chalk', [8, 8, 2], 'Chalk — grainy strokes; palette restricted to chalk colours'],
    ['chalk', [8, 8, 2], 'Chalk — grainy strokes; palette restricted to chalk colours'],
    ['smooth', [8, 8, 8, 8, 8, 8], 'Smooth brush'],
  ]) {
    byId('status-msg').textContent = '';
    style.value = value;
    style.dispatchEvent(new Event('change'));
    assert.deepEqual(rows(), counts, value);
    assert.equal(status(), toast, `${value}, also when the style did not change`);
  }
  assert.equal(byId('palette').children[0].title, '#000000');
  style.value = 'chalk';
  style.dispatchEvent(new Event('change'));
  const input = byId('color-input');
  byId('alpha-input').value = '0.25';
  byId('alpha-input').dispatchEvent(new Event('input'));
  input.value = '#102030';
  input.dispatchEvent(new Event('input'));
  assert.deepEqual(app.color(), { r: 0x10 / 255, g: 0x20 / 255, b: 0x30 / 255, a: 0.25 });
  assert.equal(byId('readout-hex').textContent, '#102030');
  assert.equal(byId('readout-rgb').textContent, '16, 32, 48');
  assert.ok(popoverOpen(), 'the custom colour leaves the popover open');
  style.value = 'smooth';
  style.dispatchEvent(new Event('change'));
});

test('popover closing: copy rows and the palette gaps keep it open, a click on the canvas or the swatch closes it', () => {
  fresh();
  const clipboard = navigator.clipboard;
  clipboard.writeText = () => Promise.resolve();
  try {
    byId('color-swatch').click();
    assert.ok(popoverOpen());
    byId('copy-hex').click();
    byId('palette').click();
    byId('color-readout').click();
    assert.ok(popoverOpen());
    byId('overlay-canvas').dispatchEvent(new MouseEvent('click', { bubbles: true }));
    assert.ok(!popoverOpen(), 'a click on the canvas closes it');
    byId('color-swatch').click();
    byId('color-swatch').click();
    assert.ok(!popoverOpen(), 'the swatch toggles it');
  } finally {
    delete clipboard.writeText;
  }
});

test('copy rows: the copied mark only when a copy worked, kept 1.2 s after the last click; a refused copy says so', async () => {
  fresh();
  const clipboard = navigator.clipboard;
  const realExec = document.execCommand;
  const row = byId('copy-hex');
  const copied = [];
  const marked = () => row.classList.contains('copied');
  try {
    await withFakeTimers(async (clock) => {
      clipboard.writeText = (t) => { copied.push(t); return Promise.resolve(); };
      byId('copy-rgb').click();
      await waitForMark(byId('copy-rgb'));
      assert.deepEqual(copied, ['58, 160, 255']);
      row.click();
      await waitForMark(row);
      clock.advance(1000);
      row.click();
      await Promise.resolve();
      await Promise.resolve();
      clock.advance(1199);
      assert.ok(marked(), 'kept until 1.2 s after the second click');
      clock.advance(1);
      assert.ok(!marked());
      assert.deepEqual(copied, ['58, 160, 255', '#3aa0ff', '#3aa0ff']);
      clock.advance(2000);

      // Refused, then the document's copy command: it works, or it does not.
      clipboard.writeText = () => Promise.reject(new DOMException('not allowed', 'NotAllowedError'));
      for (const [exec, works] of [[() => true, true], [() => false, false], [() => { throw new Error('no'); }, false]]) {
        document.execCommand = exec;
        byId('status-msg').textContent = '';
        row.click();
        if (works) {
          await waitForMark(row);
          assert.equal(status(), '');
          clock.advance(1200);
        } else {
          await waitFor(() => status() !== '', 'the refusal toast');
          assert.equal(status(), COPY_FAILED);
          assert.ok(!marked(), 'no copied mark for a refused copy');
        }
      }
    });
  } finally {
    delete clipboard.writeText;
    document.execCommand = realExec;
  }
});

async function waitForMark(row) {
  for (let i = 0; i < 20 && !row.classList.contains('copied'); i++) await Promise.resolve();
  assert.ok(row.classList.contains('copied'), `${row.id} shows the copied mark`);
}

test('New image: pre-filled with the document size, presets, sizes refused with the document unchanged, transparent background', () => {
  const { app, hooks } = fresh(2000, 1000);
  const dialog = byId('new-dialog');
  const w = byId('new-w');
  const h = byId('new-h');
  hooks.actions.new();
  assert.deepEqual([w.value, h.value], ['2000', '1000']);
  document.querySelector('#new-presets [data-w="1240"]').click();
  assert.deepEqual([w.value, h.value], ['1240', '1754']);
  const presets = [...byId('new-presets').children].map((b) => `${b.dataset.mnemonic} ${b.dataset.w}×${b.dataset.h} ${b.textContent}`);
  assert.deepEqual(presets, ['7 1280×720 720p', '1 1920×1080 1080p', '4 2560×1440 1440p', 'k 3840×2160 4K UHD',
    '0 1024×1024 1024²', '2 2048×2048 2048²', '6 1024×768 1024×768', 'a 1240×1754 A4 · 150dpi']);
  const layer = app.activeLayer();
  for (const bad of ['9000', '0', '', '-4', 'x12', '8193']) {
    w.value = bad;
    h.value = '10';
    byId('new-ok').click();
    assert.ok(dialog.open, `width "${bad}" keeps the dialog open`);
    assert.deepEqual(size(app), [2000, 1000], `width "${bad}" changes nothing`);
    assert.equal(app.activeLayer(), layer);
  }
  w.value = '12.9';
  h.value = '10';
  byId('new-bg').value = 'none';
  byId('new-ok').click();
  assert.ok(!dialog.open);
  assert.deepEqual(size(app), [12, 10]);
  assert.deepEqual(pixel(app, 5, 5), [0, 0, 0, 0], 'transparent background');
  hooks.actions.new();
  assert.equal(byId('new-bg').value, 'none', 'the background choice is kept');
  byId('new-bg').value = 'white';
  byId('new-ok').click();
  assert.deepEqual(pixel(app, 5, 5), [255, 255, 255, 255]);
});

test('Resize image: the lock keeps the document aspect; without it only the typed field changes', () => {
  const { app, hooks } = fresh(1024, 704);
  const w = byId('resize-w');
  const h = byId('resize-h');
  const type = (field, value) => {
    field.value = value;
    field.dispatchEvent(new Event('input'));
  };
  hooks.actions.resize();
  assert.ok(byId('resize-lock').checked);
  for (const [field, value, other, want] of [[w, '512', h, '352'], [w, '1', h, '1'], [h, '352', w, '512'], [h, '0', w, '512']]) {
    type(field, value);
    assert.equal(other.value, want, `${field.id} ${value}`);
  }
  h.value = '352';
  byId('resize-lock').click();
  type(w, '300');
  assert.deepEqual([w.value, h.value], ['300', '352']);
  byId('resize-ok').click();
  assert.deepEqual(size(app), [300, 352]);
  assert.ok(!byId('resize-dialog').open);
  assert.deepEqual(app.history.timeline().entries.at(-1), 'Resize to 300×352');
  byId('resize-lock').checked = true;
});

test('Canvas size: the top-left anchor is applied to the pixels and still chosen on reopening', () => {
  const { app, hooks } = fresh(4, 2);
  const layer = app.activeLayer();
  app.compositor.writePixels(layer.target, Uint8Array.from({ length: 32 }, (_, i) => (i % 4 === 3 ? 255 : i * 7)));
  const before = [pixel(app, 0, 0), pixel(app, 3, 1)];
  const grid = byId('anchor-grid');
  const selected = () => [...grid.querySelectorAll('button.selected')].map((b) => `${b.dataset.ax},${b.dataset.ay}`);
  hooks.actions['canvas-size']();
  assert.deepEqual(selected(), ['0.5,0.5']);
  grid.querySelector('[data-ax="0"][data-ay="0"]').click();
  assert.deepEqual(selected(), ['0,0']);
  byId('canvas-w').value = '6';
  byId('canvas-h').value = '4';
  byId('canvas-ok').click();
  assert.deepEqual(size(app), [6, 4]);
  assert.deepEqual([pixel(app, 0, 0), pixel(app, 3, 1)], before, 'the old image at the top-left');
  assert.deepEqual([pixel(app, 5, 3), pixel(app, 4, 0)], [[0, 0, 0, 0], [0, 0, 0, 0]], 'new margins transparent');
  hooks.actions['canvas-size']();
  assert.deepEqual([byId('canvas-w').value, byId('canvas-h').value], ['6', '4']);
  assert.deepEqual(selected(), ['0,0'], 'the anchor persists');
  byId('canvas-w').value = '5';
  byId('canvas-h').value = '4';
  byId('canvas-ok').click();
  assert.deepEqual(pixel(app, 0, 0), before[0], 'applied top-left again (the right column cut)');
  grid.querySelector('[data-ax="0.5"][data-ay="0.5"]').click();
});

test('Cancel and Enter in a field never apply; sizes beyond the GPU limit are refused with the dialog left open', () => {
  const { app, hooks } = fresh(40, 20);
  const dialogs = [['new', 'new'], ['resize', 'resize'], ['canvas-size', 'canvas']];
  for (const [action, prefix] of dialogs) {
    const dialog = byId(`${prefix}-dialog`);
    hooks.actions[action]();
    byId(`${prefix}-w`).value = '30';
    const field = byId(`${prefix}-h`);
    field.value = '30';
    field.focus();
    const enter = press('Enter', {}, field);
    assert.ok(enter.defaultPrevented, `${prefix}: Enter in a field is held back`);
    assert.ok(dialog.open, `${prefix}: Enter leaves the dialog open`);
    dialog.querySelector('[data-close]').click();
    assert.ok(!dialog.open, `${prefix}: Cancel closes`);
    assert.deepEqual(size(app), [40, 20], `${prefix}: nothing applied`);
  }
  const caps = app.compositor.renderer.capabilities;
  const realMax = caps.maxTextureSize;
  caps.maxTextureSize = 64;
  try {
    for (const [action, prefix] of dialogs) {
      hooks.actions[action]();
      byId(`${prefix}-w`).value = '100';
      byId(`${prefix}-h`).value = '20';
      byId('status-msg').textContent = '';
      byId(`${prefix}-ok`).click();
      assert.ok(byId(`${prefix}-dialog`).open, `${prefix}: stays open`);
      assert.equal(status(), 'Image size 100 × 20 is larger than this GPU allows (64 pixels per side)', prefix);
      assert.deepEqual(size(app), [40, 20], `${prefix}: nothing changed`);
      byId(`${prefix}-dialog`).close();
    }
  } finally {
    caps.maxTextureSize = realMax;
  }
  assert.deepEqual(app.history.timeline().entries, [], 'nothing recorded');
});

test('About and Revision History: icon, version, legal text, five dated entries; Alt+C closes them', () => {
  const { hooks } = fresh();
  hooks.actions.about();
  const about = byId('about-dialog');
  assert.ok(about.open && about.matches(':modal'));
  const icon = about.querySelector('h2 img');
  assert.deepEqual([new URL(icon.src).pathname, icon.getAttribute('width'), icon.getAttribute('height'), icon.alt], ['/icons/ossel-paint.png', '48', '48', '']);
  assert.equal(about.querySelector('h2').textContent, 'Ossel Paint');
  assert.equal(byId('about-version').textContent, 'Version 1.0.2 (35)');
  const initial = [...about.querySelectorAll('p.hint')].find((p) => p.textContent.startsWith('Initial'));
  assert.equal(initial.textContent, 'Initial version: 1.0.0 (24), released 2 November 2026.');
  assert.equal(initial.querySelector('time').dateTime, '2026-11-02');
  const legal = about.querySelectorAll('p.legal');
  assert.ok(legal.length >= 1 && /Copyright/.test(legal[0].textContent));
  assert.equal(getComputedStyle(legal[0]).textAlign, 'justify');
  press('c', { altKey: true });
  assert.ok(!about.open, 'Alt+C closes About');

  hooks.actions['revision-history']();
  const notes = byId('revision-history-dialog');
  assert.ok(notes.open);
  const entries = [...notes.querySelectorAll('section.revision-entry')].map((e) => [e.querySelector('time')?.dateTime ?? null, e.querySelector('h3').textContent, e.querySelectorAll('li').length]);
  assert.deepEqual(entries, [
    ['2026-11-09', '1.0.1 (34) — Check for Updates', 1],
    [null, '1.0.0 (31) — Menu hotkeys and screenshot paste', 2],
    ['2026-11-02', '1.0.0 (27) — System clipboard images', 2],
    ['2026-11-02', '1.0.0 (25) — Revision history', 1],
    ['2026-11-02', '1.0.0 (24) — Initial release', 1],
  ]);
  const dated = [...notes.querySelectorAll('section.revision-entry time')].map((t) => t.textContent);
  assert.deepEqual(dated, ['9 November 2026', '2 November 2026', '2 November 2026', '2 November 2026']);
  const initialNote = notes.querySelector('p.revision-initial');
  assert.equal(initialNote.textContent, 'Initial version: 1.0.0 (24), released 2 November 2026.');
  assert.equal(initialNote.previousElementSibling.querySelector('h3').textContent, '1.0.0 (31) — Menu hotkeys and screenshot paste');
  press('c', { altKey: true });
  assert.ok(!notes.open, 'Alt+C closes Revision History');
});
