// Help > Connect an AI agent: how an agent reaches this window (the stdio server entry and
// the local HTTP address), the switch for HTTP control in this session, and the agent guide.
// Every field is refilled from the host's automation_info answer; the dialog keeps no state.
import { COPY_FAILED, copyText } from './copy-text.js';
import { byId } from './dom.js';

export const GUIDE_FALLBACK = 'AGENTS.md beside osselpaint';

// The entry an agent's client puts in its MCP server settings, as shown and copied. Standard
// clients pass the program only a few variables of their own, so the entry carries the desktop's
// display variables (env, from the host) that the program needs to open its window.
export function stdioEntryText(exePath, env = {}) {
  const entry = { command: exePath, args: ['--mcp'] };
  if (env && Object.keys(env).length > 0) entry.env = env;
  return JSON.stringify(entry, null, 2);
}

export function httpStatusText(info) {
  if (info.http_running) return `Listening on ${info.http_url}`;
  return info.http_error || 'Off';
}

const errorText = (err) => (err && err.message !== undefined ? err.message : String(err));

// invoke: the command bridge (the real one, or a stand-in in tests); toast: the status message.
export function createAgentDialog({ invoke, toast }) {
  const dialog = byId('agent-dialog');
  const httpSwitch = byId('agent-http');

  function fill(info) {
    byId('agent-stdio-cmd').textContent = stdioEntryText(info.exe_path, info.stdio_env);
    byId('agent-http-cmd').textContent = info.http_url;
    byId('agent-guide').textContent = info.guide_path ?? GUIDE_FALLBACK;
    httpSwitch.checked = info.http_running === true;
    httpSwitch.disabled = info.stdio === true;
    byId('agent-http-status').textContent = httpStatusText(info);
  }

  async function refreshAgentInfo() {
    fill(await invoke('automation_info'));
  }

  function openAgentDialog() {
    refreshAgentInfo().catch((err) => toast(`Agent info unavailable: ${errorText(err)}`));
    if (!dialog.open) dialog.showModal();
  }

  httpSwitch.addEventListener('change', async () => {
    const enabled = httpSwitch.checked;
    try {
      await invoke('automation_set_http', { enabled });
    } catch (err) {
      toast(`Could not ${enabled ? 'start' : 'stop'} the agent server: ${errorText(err)}`);
    }
    // The refresh brings the switch and the status line back to the server's real state.
    await refreshAgentInfo().catch(() => {});
  });

  for (const button of dialog.querySelectorAll('.copy-cmd')) {
    button.addEventListener('click', async () => {
      const ok = await copyText(byId(button.dataset.copy).textContent);
      toast(ok ? 'Copied' : COPY_FAILED);
    });
  }
  byId('agent-close').addEventListener('click', () => dialog.close());

  return { openAgentDialog, refreshAgentInfo };
}
