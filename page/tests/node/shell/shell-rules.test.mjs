import { test } from 'node:test';
import assert from 'node:assert/strict';
import { recentPanelLimits, recentPanelPosition } from '../../../src/shell/recent-placement.js';
import { nextIndex } from '../../../src/shell/focus-ring.js';
import { shortcutFor, toolLetters } from '../../../src/shell/shortcut-map.js';
import { panCursor, parseCursorScale, readStoredCursorScale, storeCursorScale, toolCursor } from '../../../src/shell/cursors.js';
import { radioLabel } from '../../../src/shell/radio-menu.js';
import { parseSizePair, lockedSide } from '../../../src/shell/document-dialogs.js';
import { timelineRows } from '../../../src/shell/history-panel.js';
import { failureText } from '../../../src/shell/actions.js';

test('the Recent panel opens to the left of a trigger near the right edge, 1 px over it', () => {
  const t = { left: 1000, right: 1200, top: 100 };
  const limits = recentPanelLimits(t, 1400, 900);
  assert.deepEqual(limits, { toLeft: true, minWidth: 560, maxWidth: 720, maxHeight: 876 });
  const at = recentPanelPosition(t, { width: 600, height: 200 }, 900, limits.toLeft);
  assert.deepEqual(at, { left: 1000 - 600 + 1, top: 96 });
});

test('the Recent panel opens to the right with room, narrows to the space, stays 12 px inside', () => {
  const t = { left: 10, right: 250, top: 5 };
  const right = recentPanelLimits(t, 800, 600);
  assert.equal(right.toLeft, false);
  assert.equal(right.minWidth, 538); // 800 - 250 - 12
  assert.equal(right.maxWidth, 538);
  assert.deepEqual(recentPanelPosition(t, { width: 538, height: 100 }, 600, false), { left: 249, top: 12 });
  // Tall panel near the bottom: pushed up to end 12 px above the bottom, never above 12.
  assert.equal(recentPanelPosition({ left: 0, right: 100, top: 500 }, { width: 10, height: 300 }, 600, false).top, 288);
  assert.equal(recentPanelPosition({ left: 0, right: 100, top: 500 }, { width: 10, height: 576 }, 600, false).top, 12);
  // No room at all: widths and height never go negative.
  assert.deepEqual(recentPanelLimits({ left: 5, right: 20, top: 0 }, 20, 10), { toLeft: true, minWidth: 0, maxWidth: 0, maxHeight: 0 });
});

test('focus moves wrap around and Home/End jump', () => {
  const cases = [
    [-1, 5, 'ArrowDown', 0], [-1, 5, 'ArrowUp', 4], [0, 5, 'ArrowUp', 4], [4, 5, 'ArrowDown', 0],
    [2, 5, 'Home', 0], [2, 5, 'End', 4], [1, 5, 'ArrowDown', 2], [-1, 0, 'ArrowDown', -1],
  ];
  for (const [current, count, key, want] of cases) assert.equal(nextIndex(current, count, key), want, `${current} ${key}`);
});

test('shortcut map: tools in both cases, Ctrl keys, zoom keys, size keys', () => {
  for (const [letter, tool] of Object.entries(toolLetters)) {
    assert.deepEqual(shortcutFor({ key: letter }), { tool });
    assert.deepEqual(shortcutFor({ key: letter.toUpperCase(), shiftKey: true }), { tool });
  }
  assert.equal(Object.keys(toolLetters).length, 13);
  const table = [
    [{ key: 'z', ctrlKey: true }, 'undo'],
    [{ key: 'Z', ctrlKey: true, shiftKey: true }, 'redo'],
    [{ key: 'y', metaKey: true }, 'redo'],
    [{ key: 'x', ctrlKey: true }, 'cut'],
    [{ key: 'c', ctrlKey: true }, 'copy'],
    [{ key: 'C', ctrlKey: true, shiftKey: true }, 'copy-merged'],
    [{ key: 'd', ctrlKey: true }, 'deselect'],
    [{ key: 's', ctrlKey: true }, 'save'],
    [{ key: 'S', ctrlKey: true, shiftKey: true }, 'save-as'],
    [{ key: 'n', ctrlKey: true }, 'new'],
    [{ key: '+' }, 'zoom-in'],
    [{ key: '=', ctrlKey: true }, 'zoom-in'],
    [{ key: '-', ctrlKey: true }, 'zoom-out'],
    [{ key: '1' }, 'zoom-100'],
    [{ key: '0' }, 'zoom-fit'],
  ];
  for (const [event, action] of table) assert.equal(shortcutFor(event)?.action, action, JSON.stringify(event));
  assert.equal(shortcutFor({ key: 's', ctrlKey: true }).closeMenus, true);
  assert.equal(shortcutFor({ key: 'n', ctrlKey: true }).closeMenus, true);
  assert.equal(shortcutFor({ key: 'N', ctrlKey: true, shiftKey: true }), null);
  assert.equal(shortcutFor({ key: 'v', ctrlKey: true }), null, 'paste is left to the paste event');
  assert.equal(shortcutFor({ key: 'b', ctrlKey: true }), null);
  assert.deepEqual(shortcutFor({ key: '[' }), { sizeStep: -2 });
  assert.deepEqual(shortcutFor({ key: ']' }), { sizeStep: 2 });
  assert.deepEqual(shortcutFor({ key: ' ' }), { tool: 'pan', prevent: true });
  assert.deepEqual(shortcutFor({ key: 'Escape' }), { escape: true });
  assert.deepEqual(shortcutFor({ key: 'Enter' }), { commit: true });
  assert.equal(shortcutFor({ key: 'q' }), null);
  assert.equal(shortcutFor({ key: 'F5' }), null);
});

test('pan cursor sizes and hotspots follow the scale', () => {
  for (const [scale, side, hx, hy] of [[1, 26, 15, 13], [2, 52, 30, 26], [3, 78, 45, 39]]) {
    for (const grabbing of [false, true]) {
      const value = panCursor(grabbing, scale);
      const m = /^url\("data:image\/svg\+xml,([^"]+)"\) (\d+) (\d+), (grab|grabbing)$/.exec(value);
      assert.ok(m, value);
      const svg = decodeURIComponent(m[1]);
      assert.match(svg, new RegExp(`width="${side}" height="${side}" viewBox="0 0 32 32"`));
      assert.match(svg, /stroke="#000" stroke-width="1.4"/);
      assert.deepEqual([Number(m[2]), Number(m[3]), m[4]], [hx, hy, grabbing ? 'grabbing' : 'grab']);
    }
  }
  assert.notEqual(panCursor(false, 1), panCursor(true, 1));
  assert.equal(toolCursor('move', 'H'), 'move');
  assert.equal(toolCursor('eyedropper', 'H'), 'copy');
  assert.equal(toolCursor('pan', 'H'), 'H');
  assert.equal(toolCursor('wand', 'H'), 'crosshair');
});

test('stored cursor scale: only the three menu sizes are taken', () => {
  const cases = [['1', 1], ['2', 2], ['3', 3], [' 2 ', 2], [null, 1], ['', 1], ['0', 1], ['abc', 1], ['2.5', 1], ['4', 1], ['-1', 1], ['1e3', 1], ['Infinity', 1]];
  for (const [text, want] of cases) assert.equal(parseCursorScale(text), want, String(text));
  const failing = { getItem() { throw new Error('denied'); }, setItem() { throw new Error('denied'); } };
  assert.equal(readStoredCursorScale(failing), 1);
  assert.doesNotThrow(() => storeCursorScale(failing, 2));
  const map = new Map();
  const storage = { getItem: (k) => map.get(k) ?? null, setItem: (k, v) => map.set(k, v) };
  storeCursorScale(storage, 3);
  assert.equal(map.get('osselpaint:cursor-scale'), '3');
  assert.equal(readStoredCursorScale(storage), 3);
});

test('radio labels, failure text, size fields, aspect lock, timeline rows', () => {
  assert.equal(radioLabel('Multiply', true), '\u2713 Multiply');
  assert.equal(radioLabel('Normal', false), '\u2003Normal');
  assert.equal(failureText(new Error('boom')), 'Could not complete action: boom');
  assert.equal(failureText('plain'), 'Could not complete action: plain');
  assert.equal(failureText(undefined), 'Could not complete action: undefined');
  assert.deepEqual(parseSizePair('12.9', '8192'), { w: 12, h: 8192 });
  for (const [w, h] of [['9000', '10'], ['0', '10'], ['', '10'], ['x1', '10'], ['-5', '10']]) assert.equal(parseSizePair(w, h), null, `${w}×${h}`);
  assert.equal(lockedSide(512, 1024, 704), 352);
  assert.equal(lockedSide(1, 1024, 704), 1);
  assert.deepEqual(
    timelineRows({ entries: ['A', 'B', 'C'], cursor: 0 }).map((r) => [r.position, r.label, r.className]),
    [[-1, 'New document', ''], [0, 'A', 'current'], [1, 'B', 'future'], [2, 'C', 'future']],
  );
  assert.equal(timelineRows({ entries: [], cursor: -1 })[0].className, 'current');
});

test('documentFits: the document and its 40 px margin on each side within the stage', async () => {
  const { documentFits } = await import('../../../src/shell/stage-input.js');
  const table = [
    [[200, 100, 1, 280, 180], true],
    [[200, 100, 1, 279, 180], false],
    [[200, 100, 1, 280, 179], false],
    [[1024, 704, 0.970703125, 1074, 806], true],
    [[3000, 2000, 1, 1074, 806], false],
    [[3000, 2000, 0.05, 300, 300], true],
  ];
  for (const [args, fits] of table) assert.equal(documentFits(...args), fits, JSON.stringify(args));
});
