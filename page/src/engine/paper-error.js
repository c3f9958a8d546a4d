// The start-up failure of the chalk paper texture, and the page's display of start-up failures.
// Nothing here needs the native core, so it works when the core cannot be reached.

const PREFIX = 'The paper texture could not be loaded from the native core';

// Raised when the paper texture cannot be had; the page shows its message instead of a blank window.
export class PaperTextureError extends Error {
  constructor(detail, cause) {
    super(`${PREFIX}: ${detail}`);
    this.name = 'PaperTextureError';
    if (cause) this.cause = cause;
  }
}

// The text shown to the user when start-up failed for want of the native core or its texture.
export function paperErrorMessage(error) {
  if (error instanceof PaperTextureError) return `${error.message}. Ossel Paint cannot start.`;
  const detail = error && error.message ? error.message : String(error);
  return `${PREFIX}: ${detail}. Ossel Paint cannot start.`;
}

// The text for any failure that stops start-up: the paper texture's own, or the cause as it came.
export function startupErrorMessage(error) {
  if (error instanceof PaperTextureError) return paperErrorMessage(error);
  const detail = error && error.message ? error.message : String(error);
  return `Ossel Paint could not start: ${detail}`;
}

// Puts the start-up failure on the page (an element #startup-error), so the window is never blank.
export function showStartupError(doc, error) {
  let box = doc.getElementById('startup-error');
  if (!box) {
    box = doc.createElement('div');
    box.id = 'startup-error';
    box.setAttribute('role', 'alert');
    box.style.cssText = 'position:fixed;inset:0;z-index:2147483647;display:flex;align-items:center;' +
      'justify-content:center;padding:32px;background:#1e1e1e;color:#f2f2f2;font:16px system-ui,sans-serif;' +
      'white-space:pre-wrap;text-align:center';
    (doc.body || doc.documentElement).appendChild(box);
  }
  box.textContent = startupErrorMessage(error);
  return box;
}

// Shows every uncaught failure that happens before the App is published as `__app`.
export function guardStartup(win, doc = win.document) {
  const show = (error) => {
    if (!win.__app) showStartupError(doc, error);
  };
  win.addEventListener('error', (e) => show(e.error !== undefined && e.error !== null ? e.error : e.message));
  win.addEventListener('unhandledrejection', (e) => show(e.reason));
}
