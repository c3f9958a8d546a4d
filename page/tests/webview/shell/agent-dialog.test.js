import { test, assert } from '../../harness.js';
import { COPY_FAILED } from '../../../src/shell/copy-text.js';
import { byId, fakeHost, press, shellPage, waitFor } from './fixture.js';

const status = () => byId('status-msg').textContent;
const text = (id) => byId(id).textContent;
const dialog = () => byId('agent-dialog');
const httpSwitch = () => byId('agent-http');

// Opens the dialog through its menu entry and waits for the host's answer to fill it.
async function openDialog(fields = {}) {
  fakeHost.reset(fields);
  byId('agent-stdio-cmd').textContent = '';
  byId('status-msg').textContent = '';
  document.querySelector('[data-action="agent-connect"]').click();
  assert.ok(dialog().open && dialog().matches(':modal'), 'shown at once, modally');
  await waitFor(() => text('agent-stdio-cmd') !== '' || status() !== '', 'the dialog filled from the host');
}

async function tick(checked) {
  const box = httpSwitch();
  box.checked = checked;
  const calls = fakeHost.calls.length;
  box.dispatchEvent(new Event('change'));
  // The switch, then the refresh that follows it.
  await waitFor(() => fakeHost.calls.length >= calls + 2 && fakeHost.calls.at(-1)[0] === 'automation_info', 'switch and refresh');
  await new Promise((resolve) => requestAnimationFrame(resolve));
}

const closeDialog = () => byId('agent-close').click();

test('agent dialog, normal start: the stdio entry, the URL, the guide fallback, the switch off and "Off"; ticking starts the server', async () => {
  shellPage();
  await openDialog();
  assert.equal(text('agent-stdio-cmd'), '{\n  "command": "/opt/ossel/osselpaint",\n  "args": [\n    "--mcp"\n  ]\n}');
  assert.equal(text('agent-http-cmd'), 'http://127.0.0.1:47816/mcp');
  assert.equal(text('agent-guide'), 'AGENTS.md beside osselpaint');
  assert.deepEqual([httpSwitch().checked, httpSwitch().disabled], [false, false]);
  assert.equal(text('agent-http-status'), 'Off');
  assert.equal(dialog().querySelector('h2').textContent, 'Connect an AI agent');
  await tick(true);
  assert.deepEqual(fakeHost.calls.at(-2), ['automation_set_http', { enabled: true }]);
  assert.equal(text('agent-http-status'), 'Listening on http://127.0.0.1:47816/mcp');
  assert.ok(httpSwitch().checked);
  await tick(false);
  assert.deepEqual(fakeHost.calls.at(-2), ['automation_set_http', { enabled: false }]);
  assert.equal(text('agent-http-status'), 'Off');
  assert.equal(status(), '', 'no failure toast');
  closeDialog();
  assert.ok(!dialog().open);
});

test('agent dialog under --mcp, under --agent, with a guide beside the program', async () => {
  shellPage();
  const cases = [
    // host state, switch checked, switch disabled, status, guide
    [{ stdio: true }, false, true, 'Off', 'AGENTS.md beside osselpaint'],
    [{ running: true }, true, false, 'Listening on http://127.0.0.1:47816/mcp', 'AGENTS.md beside osselpaint'],
    [{ guide: '/opt/ossel/AGENTS.md', error: 'Port 47816 is unavailable: taken' }, false, false, 'Port 47816 is unavailable: taken', '/opt/ossel/AGENTS.md'],
  ];
  for (const [fields, checked, disabled, line, guide] of cases) {
    await openDialog(fields);
    const what = JSON.stringify(fields);
    assert.deepEqual([httpSwitch().checked, httpSwitch().disabled], [checked, disabled], what);
    assert.equal(text('agent-http-status'), line, what);
    assert.equal(text('agent-guide'), guide, what);
    closeDialog();
  }
});

test('agent dialog failures: port taken, server that will not stop, host without automation_info', async () => {
  shellPage();
  await openDialog({ portBusy: true });
  await tick(true);
  assert.equal(status(), 'Could not start the agent server: Port 47816 is unavailable: Address already in use (os error 98)');
  assert.ok(!httpSwitch().checked, 'the refresh cleared the box again');
  assert.equal(text('agent-http-status'), 'Port 47816 is unavailable: Address already in use (os error 98)');
  closeDialog();

  await openDialog({ running: true, stopFails: true });
  await tick(false);
  assert.equal(status(), 'Could not stop the agent server: The server did not stop');
  assert.ok(httpSwitch().checked, 'still running, still ticked');
  closeDialog();

  await openDialog({ infoFails: true });
  assert.equal(status(), 'Agent info unavailable: The command automation_info is not available yet');
  assert.ok(dialog().open, 'the dialog stays open');
  assert.equal(text('agent-stdio-cmd'), '');
  press('c', { altKey: true });
  assert.ok(!dialog().open, 'Alt+C closes it');
});

test('agent dialog copy buttons: "Copied" only when the clipboard took the text', async () => {
  shellPage();
  await openDialog();
  const clipboard = navigator.clipboard;
  const copied = [];
  const cases = [
    // clipboard write, button, toast, text that reached the clipboard
    [(t) => { copied.push(t); return Promise.resolve(); }, 'agent-stdio-cmd', 'Copied', text('agent-stdio-cmd')],
    [(t) => { copied.push(t); return Promise.resolve(); }, 'agent-http-cmd', 'Copied', 'http://127.0.0.1:47816/mcp'],
    [() => Promise.reject(new DOMException('Document is not focused', 'NotAllowedError')), 'agent-http-cmd', COPY_FAILED, null],
  ];
  try {
    for (const [write, id, toast, reached] of cases) {
      clipboard.writeText = write;
      copied.length = 0;
      byId('status-msg').textContent = '';
      dialog().querySelector(`.copy-cmd[data-copy="${id}"]`).click();
      await waitFor(() => status() !== '', `the toast of copying ${id}`);
      assert.equal(status(), toast, id);
      assert.deepEqual(copied, reached === null ? [] : [reached], id);
    }
  } finally {
    delete clipboard.writeText;
    closeDialog();
  }
});
