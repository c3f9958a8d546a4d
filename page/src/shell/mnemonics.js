// Dialog mnemonics: one underlined letter per control, and Alt with that letter
// operating the control while its dialog is the top-most modal dialog.
import { onWindow } from './dom.js';
import { consume } from './focus-ring.js';

// A label's control is the one it labels; any other element is its own control.
const controlOf = (element) => (element instanceof HTMLLabelElement ? element.control : element) || element;

export function setMnemonic(element, letter = element.dataset.mnemonic) {
  if (!letter) return;
  const key = letter.toLowerCase();
  element.dataset.mnemonic = key;
  controlOf(element).setAttribute('aria-keyshortcuts', `Alt+${key.toUpperCase()}`);
  if (element.querySelector('u')) return; // already marked
  const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const at = node.data.toLowerCase().indexOf(key);
    if (at < 0) continue;
    const mark = document.createElement('u');
    mark.textContent = node.data.charAt(at);
    const pieces = [node.data.slice(0, at), mark, node.data.slice(at + 1)];
    if (element instanceof HTMLLabelElement && node.parentNode === element) {
      const caption = document.createElement('span');
      caption.className = 'dialog-caption';
      caption.append(...pieces);
      node.replaceWith(caption);
    } else {
      node.replaceWith(...pieces);
    }
    return;
  }
}

function isModal(dialog) {
  try {
    return dialog.matches(':modal');
  } catch {
    return dialog.open;
  }
}

// The top-most modal dialog is the one opened last; document order says nothing
// about that, so the order in which dialogs gained their open attribute is kept.
const openOrder = [];
let watcher = null;

function noteOpenings(records) {
  for (const { target } of records) {
    if (!(target instanceof HTMLDialogElement)) continue;
    const at = openOrder.indexOf(target);
    if (at >= 0) openOrder.splice(at, 1);
    if (target.open) openOrder.push(target);
  }
}

function watchDialogs() {
  watcher = new MutationObserver(noteOpenings);
  watcher.observe(document.documentElement, { subtree: true, attributes: true, attributeFilter: ['open'] });
  for (const dialog of document.querySelectorAll('dialog[open]')) openOrder.push(dialog);
}

export function topModalDialog() {
  if (watcher) noteOpenings(watcher.takeRecords());
  for (let i = openOrder.length - 1; i >= 0; i--) {
    if (openOrder[i].isConnected && isModal(openOrder[i])) return openOrder[i];
  }
  return null;
}

const clicks = new Set(['button', 'checkbox', 'radio', 'submit', 'reset']);
const selects = new Set(['number', 'text', 'search', 'email', 'url', 'tel', 'password']);

export function installDialogMnemonics() {
  watchDialogs();
  for (const element of document.querySelectorAll('dialog [data-mnemonic]')) setMnemonic(element);
  onWindow(
    'keydown',
    (event) => {
      if (event.defaultPrevented || event.isComposing || !event.altKey || event.ctrlKey || event.metaKey) return;
      const dialog = topModalDialog();
      if (!dialog) return;
      const key = mnemonicKey(event);
      if (!key) return;
      const target = [...dialog.querySelectorAll('[data-mnemonic]')].find(
        (e) => e.dataset.mnemonic === key && e.getClientRects().length > 0 && !controlOf(e).disabled,
      );
      if (!target) return;
      consume(event);
      const control = controlOf(target);
      control.focus();
      const kind = control instanceof HTMLButtonElement ? 'button' : control.type;
      if (clicks.has(kind)) control.click();
      else if (control instanceof HTMLInputElement && selects.has(kind)) control.select();
    },
    { capture: true },
  );
}

const mnemonicKey = (event) => (event.key.length === 1 ? event.key.toLowerCase() : '');
