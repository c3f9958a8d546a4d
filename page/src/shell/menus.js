// The menu bar: opening and closing menus by pointer, and the menu keys
// (Alt+letter for a menu, a letter for a File entry, arrows to move).
import { anyDialogOpen, onWindow } from './dom.js';
import { consume, isEnabled, isNavigationKey, moveFocus } from './focus-ring.js';

export const allMenus = () => [...document.querySelectorAll('#menubar .menu')];
export const menuButton = (menu) => menu.querySelector('.menu-btn');
export const openMenu = () => document.querySelector('#menubar .menu.open');

// The entries the keys move between: the dropdown's own buttons and the Recent trigger.
export const menuEntries = (menu) => [...menu.querySelectorAll(':scope > .dropdown > button, #recent-trigger')];

export function closeAllMenus(recent) {
  if (recent) recent.close();
  for (const menu of document.querySelectorAll('#menubar .menu.open')) menu.classList.remove('open');
}

// onOpenByButton runs each time a menu is opened through its button (the blend list is rebuilt then).
export function installMenuButtons(closeMenus, onOpenByButton) {
  for (const menu of allMenus()) {
    menuButton(menu).addEventListener('click', (event) => {
      event.stopPropagation();
      const wasOpen = menu.classList.contains('open');
      closeMenus();
      if (!wasOpen) {
        onOpenByButton();
        menu.classList.add('open');
      }
    });
    menu.addEventListener('pointerenter', () => {
      const current = openMenu();
      if (!current || current === menu) return;
      closeMenus();
      menu.classList.add('open');
    });
  }
  onWindow('click', () => closeMenus());
}

// closeRecent closes the Recent panel (it is closed before the focus moves on).
export function installMenuKeyboard(closeMenus, closeRecent = () => {}) {
  for (const menu of allMenus()) {
    const button = menuButton(menu);
    button.setAttribute('aria-haspopup', 'menu');
    button.setAttribute('aria-keyshortcuts', `Alt+${button.dataset.mnemonic.toUpperCase()}`);
  }
  onWindow(
    'keydown',
    (event) => {
      if (event.defaultPrevented || event.isComposing || event.ctrlKey || event.metaKey || anyDialogOpen()) return;
      const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
      if (event.altKey) {
        const menu = allMenus().find((m) => menuButton(m).dataset.mnemonic === key);
        if (!menu) return;
        consume(event);
        closeMenus();
        const button = menuButton(menu);
        button.focus();
        button.click();
        const first = menuEntries(menu).find(isEnabled);
        if (first) first.focus();
        return;
      }
      const menu = openMenu();
      if (!menu) return;
      const focused = document.activeElement;
      const panel = document.getElementById('recent-list');
      if (panel && panel.contains(focused)) return;
      if (focused && focused.id === 'recent-trigger' && ['ArrowDown', 'ArrowRight', 'Enter', ' '].includes(event.key)) return;
      const entries = menuEntries(menu);
      if (!event.shiftKey && key.length === 1) {
        const entry = entries.find((e) => e.dataset.mnemonic === key && isEnabled(e));
        if (entry) {
          consume(event);
          entry.focus();
          entry.click();
        }
        return;
      }
      if (isNavigationKey(event.key)) {
        consume(event);
        closeRecent();
        moveFocus(entries, event.key);
      }
    },
    { capture: true },
  );
}
