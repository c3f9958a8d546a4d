// A window whose agent control could not start says why in the page notice: the person may be
// waiting for an agent that can never reach it. Asked of the host when the page starts, and again
// whenever the host calls the global (a later launch could not switch control on either).
const GLOBAL = '__osselpaintControlNotice';

// The notice for the host's automation_info answer, or null when control had no failure.
export function controlNoticeText(info) {
  const why = info?.http_error;
  if (typeof why !== 'string' || why === '') return null;
  return `Agent control (MCP over HTTP) could not start: ${why}. Agents cannot reach this window: free the port and ` +
    'switch control on from Help \u2192 Connect an AI agent\u2026, or start Ossel Paint with another port ' +
    '(OSSELPAINT_MCP_PORT or --mcp-http=PORT).';
}

// invoke: the command bridge; show: the page notice. atStart: whether to ask at once (a page
// that shows another notice after a reload keeps that one).
export function installControlNotice(invoke, show, { atStart = true, win = window } = {}) {
  const check = async () => {
    try {
      const text = controlNoticeText(await invoke('automation_info'));
      if (text) show(text);
    } catch {
      // A host that cannot say has nothing to tell here.
    }
  };
  Object.defineProperty(win, GLOBAL, { value: check, configurable: true });
  return atStart ? check() : Promise.resolve();
}
