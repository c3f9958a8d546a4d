import { test, assert } from '../../harness.js';
import pageHtml from '../../../index.html';
import pageCss from '../../../styles.css';

// The page's markup and stylesheet alone (no script) in a frame of the given size, so that
// the layout, media queries included, is what a window of that size shows.
async function framed(width, height) {
  const parsed = new DOMParser().parseFromString(pageHtml, 'text/html');
  for (const script of parsed.querySelectorAll('script, link')) script.remove();
  const frame = document.createElement('iframe');
  Object.assign(frame.style, { position: 'fixed', left: '0', top: '0', width: `${width}px`, height: `${height}px`, border: '0' });
  document.body.append(frame);
  // An empty frame written in place: it shares the test page's origin and loads nothing.
  const doc = frame.contentDocument;
  doc.open();
  doc.write(`<!doctype html><html lang="en"><head><style>${pageCss}</style></head>${parsed.body.outerHTML}</html>`);
  doc.close();
  // What start-up writes, at its longest.
  const text = { 'version-badge': 'v1.0.2 (35)', 'status-doc': '8192 × 8192 px · RGBA8', 'status-pos': 'x 8191  y 8191', 'status-zoom': '1600%', 'status-msg': 'Could not complete action: Saving is not available yet', 'strip-hint': 'Click to pick a colour from the flattened image' };
  for (const [id, value] of Object.entries(text)) doc.getElementById(id).textContent = value;
  doc.getElementById('layer-list').innerHTML = '<li class="active"><input type="checkbox" checked><span class="name">Background</span><span class="meta">100% · Color Dodge</span></li><li><input type="checkbox"><span class="name">Layer 2</span><span class="meta">50%</span></li>';
  doc.getElementById('history-list').innerHTML = '<li>New document</li><li>Brush stroke</li><li class="current">Rectangle</li>';
  return { frame, doc };
}

const inside = (r, w, h, what) => assert.ok(r.left >= 0 && r.top >= 0 && r.right <= w + 0.5 && r.bottom <= h + 0.5, `${what} at ${r.left},${r.top}..${r.right},${r.bottom} outside ${w} × ${h}`);

for (const [w, h] of [[800, 600], [1400, 900]]) {
  test(`a ${w} × ${h} window: nothing cut off, the page does not scroll, toolbar and panel keep their widths`, async () => {
    const { frame, doc } = await framed(w, h);
    try {
      const root = doc.documentElement;
      assert.ok(root.scrollWidth <= root.clientWidth && root.scrollHeight <= root.clientHeight, `page ${root.scrollWidth} × ${root.scrollHeight}`);
      assert.equal(doc.body.getBoundingClientRect().height, h);
      for (const item of doc.getElementById('menubar').children) inside(item.getBoundingClientRect(), w, h, item.id || item.textContent.trim().slice(0, 12));
      for (const span of doc.getElementById('statusbar').children) inside(span.getBoundingClientRect(), w, h, span.id);
      const toolbar = doc.getElementById('toolbar');
      assert.equal(toolbar.getBoundingClientRect().width, 76);
      assert.ok(toolbar.scrollHeight <= toolbar.clientHeight, `toolbar needs ${toolbar.scrollHeight} of ${toolbar.clientHeight}`);
      const panel = doc.getElementById('panel');
      assert.equal(panel.getBoundingClientRect().width, 250);
      assert.ok(panel.scrollHeight <= panel.clientHeight, `panel needs ${panel.scrollHeight} of ${panel.clientHeight}`);
      assert.ok(doc.getElementById('stage').getBoundingClientRect().width > 300);
      const strip = doc.getElementById('toolstrip');
      for (const group of strip.querySelectorAll('.strip-group')) {
        group.classList.add('visible');
        for (const control of group.querySelectorAll('label, button, span')) inside(control.getBoundingClientRect(), w, strip.getBoundingClientRect().bottom, group.dataset.for);
        group.classList.remove('visible');
      }
      for (const menu of doc.querySelectorAll('#menubar .menu')) {
        menu.classList.add('open');
        const drop = menu.querySelector('.dropdown');
        if (drop.children.length) inside(drop.getBoundingClientRect(), w, h, menu.textContent.trim().slice(0, 8));
        menu.classList.remove('open');
      }
      for (const id of ['new-dialog', 'canvas-dialog', 'about-dialog', 'effect-dialog']) {
        const dialog = doc.getElementById(id);
        dialog.showModal();
        const r = dialog.getBoundingClientRect();
        assert.ok(r.width <= w - 32 + 0.5 && r.height <= h - 32 + 0.5, `${id} ${r.width} × ${r.height}`);
        dialog.close();
      }
    } finally {
      frame.remove();
    }
  });
}

test('a 1400 × 900 window: every tool options group keeps the strip at 38 px, so the stage never changes height with the tool', async () => {
  const { frame, doc } = await framed(1400, 900);
  try {
    const strip = doc.getElementById('toolstrip');
    const stage = doc.getElementById('stage');
    const heights = [[strip.getBoundingClientRect().height, stage.clientHeight]];
    for (const group of strip.querySelectorAll('.strip-group')) {
      group.classList.add('visible');
      heights.push([strip.getBoundingClientRect().height, stage.clientHeight]);
      group.classList.remove('visible');
    }
    const first = heights[0];
    assert.equal(first[0], 38);
    assert.deepEqual(heights, heights.map(() => first));
  } finally {
    frame.remove();
  }
});

test('the update offer wraps its SHA-256 value inside the dialog: nothing scrolls sideways', async () => {
  const { frame, doc } = await framed(800, 600);
  try {
    const dialog = doc.getElementById('updates-dialog');
    doc.getElementById('updates-status').textContent = 'Ossel Paint 1.0.3 (36) is available.';
    doc.getElementById('updates-details').textContent = 'Download size: 12.3 MB. The installer downloads in your browser. ' +
      `Save your work and close the app before installing. SHA-256: ${'c0ffee42'.repeat(8)}`;
    dialog.showModal();
    const details = doc.getElementById('updates-details');
    assert.ok(dialog.scrollWidth <= dialog.clientWidth, `dialog content ${dialog.scrollWidth} wide in ${dialog.clientWidth}`);
    assert.ok(details.scrollWidth <= details.clientWidth, `details ${details.scrollWidth} wide in ${details.clientWidth}`);
    dialog.close();
  } finally {
    frame.remove();
  }
});

test('the menus after the selection badge stay put whatever the badge says, and its text is never cut', async () => {
  const { frame, doc } = await framed(1400, 900);
  try {
    const badge = doc.getElementById('selection-badge');
    const label = badge.querySelector('.sel-label');
    const menuLefts = () => [...doc.querySelectorAll('#menubar .menu-btn')].map((b) => b.getBoundingClientRect().left);
    const before = menuLefts();
    // From the shortest to the longest text the badge can show, with and without a selection.
    for (const [text, active] of [['Rect 1×1', true], ['Wand 8192×8192', true], ['Selection 8192×8192', true], ['Lasso 48×4096', true], ['No selection', false]]) {
      badge.classList.toggle('active', active);
      label.textContent = text;
      assert.deepEqual(menuLefts(), before, `menus moved with "${text}"`);
      assert.ok(label.scrollWidth <= label.clientWidth, `"${text}" needs ${label.scrollWidth} of ${label.clientWidth} px`);
    }
  } finally {
    frame.remove();
  }
});
