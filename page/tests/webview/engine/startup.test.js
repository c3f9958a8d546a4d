import { test, assert } from '../../harness.js';
import { PaperTextureError, guardStartup, showStartupError } from '../../../src/engine/paper-error.js';

function frame() {
  const iframe = document.createElement('iframe');
  iframe.style.cssText = 'width:200px;height:100px';
  document.body.appendChild(iframe);
  return iframe;
}

// The bound is for a fault only: a frame's module loads slowly on a busy machine.
function waitFor(check, ms = 30000) {
  return new Promise((resolve, reject) => {
    const start = performance.now();
    const tick = () => {
      if (check()) resolve();
      else if (performance.now() - start > ms) reject(new Error('timed out'));
      else setTimeout(tick, 10);
    };
    tick();
  });
}

test('a failing start-up module shows its error on the page instead of a blank window', async () => {
  const iframe = frame();
  const win = iframe.contentWindow;
  const doc = iframe.contentDocument;
  guardStartup(win);
  // As the bundled entry fails when the paper texture cannot be had.
  const script = doc.createElement('script');
  script.type = 'module';
  script.textContent = 'throw new (class extends Error { constructor() { super("Native core request failed (403): Untrusted core origin"); } })();';
  doc.body.appendChild(script);
  await waitFor(() => doc.getElementById('startup-error'));
  const box = doc.getElementById('startup-error');
  assert.equal(box.textContent, 'Ossel Paint could not start: Native core request failed (403): Untrusted core origin');
  assert.equal(box.getAttribute('role'), 'alert');
  // The paper texture's own error keeps its text; a later failure replaces the message.
  showStartupError(doc, new PaperTextureError('Native core request failed (400): Unknown native core operation'));
  assert.equal(doc.querySelectorAll('#startup-error').length, 1);
  assert.equal(box.textContent, 'The paper texture could not be loaded from the native core: ' +
    'Native core request failed (400): Unknown native core operation. Ossel Paint cannot start.');
  iframe.remove();
});

test('once the App is up, uncaught errors leave the page alone', async () => {
  const iframe = frame();
  const win = iframe.contentWindow;
  const doc = iframe.contentDocument;
  guardStartup(win);
  win.__app = {};
  win.dispatchEvent(new win.ErrorEvent('error', { error: new Error('later') }));
  win.dispatchEvent(new win.Event('unhandledrejection'));
  assert.equal(doc.getElementById('startup-error'), null);
  delete win.__app;
  const e = new win.Event('unhandledrejection');
  e.reason = new Error('rejected during start-up');
  win.dispatchEvent(e);
  assert.equal(doc.getElementById('startup-error').textContent, 'Ossel Paint could not start: rejected during start-up');
  iframe.remove();
});
