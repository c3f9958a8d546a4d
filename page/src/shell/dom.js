// Small DOM helpers for the shell. Text always goes in through textContent, so a
// layer name or a message that looks like markup is shown as typed.

export const byId = (id) => document.getElementById(id);

// el('button', { class: 'x', 'data-action': 'new' }, 'New…')
export function el(tag, attrs = {}, text) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs)) {
    if (value === undefined || value === null || value === false) continue;
    node.setAttribute(key, value === true ? '' : String(value));
  }
  if (text !== undefined) node.textContent = text;
  return node;
}

export function isOpenModal(dialog) {
  return dialog.open && dialog.matches(':modal');
}

// Shows a modal dialog of submit buttons; the value of the button that closed it ("cancel" for
// Escape).
export function askModal(dialog) {
  dialog.returnValue = 'cancel';
  return new Promise((resolve) => {
    dialog.addEventListener('close', () => resolve(dialog.returnValue), { once: true });
    dialog.showModal();
  });
}

// Any open dialog switches off the page's menu keys and shortcuts.
export const anyDialogOpen = () => document.querySelector('dialog[open]') !== null;

// Window listeners of the shell end with its lifetime (a test page can take the shell down).
let lifetime;
export function setShellLifetime(signal) {
  lifetime = signal;
}
export function onWindow(type, listener, options = {}) {
  window.addEventListener(type, listener, lifetime ? { ...options, signal: lifetime } : options);
}
