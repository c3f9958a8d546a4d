import { test } from 'node:test';
import assert from 'node:assert/strict';
import { RECOVERED_NOTICE, RELOADED_NOTICE, REQUESTED_NOTICE, showRecoveryNotice } from '../../../src/app/recovery-notice.js';
import { installPageNotice } from '../../../src/shell/page-notice.js';

function fakeWindow(href) {
  const replaced = [];
  return {
    replaced,
    location: { href },
    history: { state: { keep: 1 }, replaceState: (state, _title, url) => replaced.push({ state, url }) },
  };
}

test('a page loaded again after its web process died says so once and drops the query', () => {
  const cases = [
    ['osselpaint://localhost/index.html?recovered', [RECOVERED_NOTICE], '/index.html'],
    ['osselpaint://localhost/index.html?a=1&recovered#x', [RECOVERED_NOTICE], '/index.html?a=1#x'],
    ['osselpaint://localhost/index.html?reloaded', [RELOADED_NOTICE], '/index.html'],
    ['osselpaint://localhost/index.html?reloaded-on-request', [REQUESTED_NOTICE], '/index.html'],
    ['osselpaint://localhost/index.html', [], null],
    ['osselpaint://localhost/index.html?recoveredx=1', [], null],
  ];
  for (const [href, toasts, url] of cases) {
    const win = fakeWindow(href);
    const shown = [];
    const result = showRecoveryNotice((m) => shown.push(m), win);
    assert.deepEqual(shown, toasts, href);
    assert.equal(result, toasts.length > 0, href);
    assert.deepEqual(win.replaced, url === null ? [] : [{ state: { keep: 1 }, url }], href);
  }
});

test('the notice stays until the person dismisses it', () => {
  const elements = {};
  for (const id of ['page-notice', 'page-notice-text', 'page-notice-dismiss']) {
    elements[id] = { hidden: true, textContent: '', listeners: [], addEventListener(type, fn) { this.listeners.push([type, fn]); } };
  }
  const show = installPageNotice({ getElementById: (id) => elements[id] });
  show(RELOADED_NOTICE);
  const box = elements['page-notice'];
  assert.deepEqual([box.hidden, elements['page-notice-text'].textContent], [false, RELOADED_NOTICE]);
  assert.deepEqual(box.listeners, [], 'nothing but the button takes it away');
  for (const [type, fn] of elements['page-notice-dismiss'].listeners) if (type === 'click') fn();
  assert.deepEqual([box.hidden, elements['page-notice-text'].textContent], [true, '']);
});
