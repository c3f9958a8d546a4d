import { test } from 'node:test';
import assert from 'node:assert/strict';
import { stdioEntryText } from '../../../src/shell/agent-dialog.js';
import { controlNoticeText, installControlNotice } from '../../../src/shell/control-notice.js';

test('the stdio entry carries the desktop display variables the host names, and no env without any', () => {
  const exe = '/opt/ossel/osselpaint';
  const cases = [
    [undefined, { command: exe, args: ['--mcp'] }],
    [{}, { command: exe, args: ['--mcp'] }],
    [{ DISPLAY: ':0' }, { command: exe, args: ['--mcp'], env: { DISPLAY: ':0' } }],
    [{ DISPLAY: ':1', XAUTHORITY: '/run/user/1000/xauth', WAYLAND_DISPLAY: 'wayland-0', XDG_RUNTIME_DIR: '/run/user/1000' },
      { command: exe, args: ['--mcp'], env: { DISPLAY: ':1', XAUTHORITY: '/run/user/1000/xauth', WAYLAND_DISPLAY: 'wayland-0', XDG_RUNTIME_DIR: '/run/user/1000' } }],
  ];
  for (const [env, entry] of cases) {
    const text = stdioEntryText(exe, env);
    assert.deepEqual(JSON.parse(text), entry, JSON.stringify(env));
    assert.equal(text, JSON.stringify(entry, null, 2), 'command, args, env in that order, indented by two');
  }
});

test('the control notice names why control could not start, and says nothing without a failure', async () => {
  const port = 'Port 47816 is unavailable: Address already in use';
  assert.equal(controlNoticeText({ http_error: port }),
    `Agent control (MCP over HTTP) could not start: ${port}. Agents cannot reach this window: free the port and ` +
    'switch control on from Help \u2192 Connect an AI agent\u2026, or start Ossel Paint with another port ' +
    '(OSSELPAINT_MCP_PORT or --mcp-http=PORT).');
  for (const info of [{ http_error: null }, { http_error: '' }, {}, null]) assert.equal(controlNoticeText(info), null);

  // Asked at start unless told not to; the host's later call asks again; a host that fails says nothing.
  const shown = [];
  const win = {};
  let answer = { http_error: port };
  const invoke = async (command) => {
    assert.equal(command, 'automation_info');
    if (answer instanceof Error) throw answer;
    return answer;
  };
  await installControlNotice(invoke, (t) => shown.push(t), { atStart: false, win });
  assert.equal(shown.length, 0);
  await win.__osselpaintControlNotice();
  assert.deepEqual(shown, [controlNoticeText(answer)]);
  answer = new Error('The command automation_info is not available yet');
  await installControlNotice(invoke, (t) => shown.push(t), { win });
  assert.equal(shown.length, 1);
});
