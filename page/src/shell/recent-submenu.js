// The File menu's Recent submenu: opened by hover, focus, click or keys, placed
// beside its trigger, refreshed each time it opens.
import { byId, onWindow } from './dom.js';
import { consume, isEnabled, isNavigationKey, moveFocus } from './focus-ring.js';
import { recentPanelLimits, recentPanelPosition } from './recent-placement.js';

const CLOSE_DELAY_MS = 150;

export function createRecentSubmenu(refresh, closeAll) {
  const trigger = byId('recent-trigger');
  const panel = byId('recent-list');
  const wrapper = trigger.closest('.recent-submenu');
  const fileMenu = wrapper.closest('.menu');
  const fileButton = fileMenu.querySelector('.menu-btn');
  let closeTimer = 0;
  let latest = Promise.resolve();
  let quietFocus = false;

  const isOpen = () => wrapper.classList.contains('open');
  const panelEntries = () => [...panel.querySelectorAll('button')];
  const fileEntries = () => [...fileMenu.querySelectorAll(':scope > .dropdown > button, #recent-trigger')];

  function place() {
    const t = trigger.getBoundingClientRect();
    const vw = window.innerWidth;
    const vh = window.innerHeight;
    const limits = recentPanelLimits(t, vw, vh);
    panel.style.minWidth = `${limits.minWidth}px`;
    panel.style.maxWidth = `${limits.maxWidth}px`;
    panel.style.maxHeight = `${limits.maxHeight}px`;
    const p = panel.getBoundingClientRect();
    const at = recentPanelPosition(t, p, vh, limits.toLeft);
    panel.style.left = `${at.left}px`;
    panel.style.top = `${at.top}px`;
  }

  function cancelClose() {
    clearTimeout(closeTimer);
    closeTimer = 0;
  }

  function open() {
    cancelClose();
    if (!fileMenu.classList.contains('open')) return latest;
    if (!isOpen()) {
      wrapper.classList.add('open');
      trigger.setAttribute('aria-expanded', 'true');
      // A refresh may fail (storage unavailable); the panel then keeps what it shows.
      latest = Promise.resolve()
        .then(refresh)
        .catch((err) => console.warn('Recent list:', err))
        .then(() => {
          if (isOpen()) place();
        });
    }
    place();
    return latest;
  }

  function close(returnFocus = false) {
    cancelClose();
    wrapper.classList.remove('open');
    trigger.setAttribute('aria-expanded', 'false');
    if (returnFocus) {
      quietFocus = true;
      trigger.focus();
      quietFocus = false;
    }
  }

  async function openAndEnter() {
    await open();
    if (!isOpen()) return;
    const first = panelEntries().find(isEnabled);
    if (first) first.focus();
  }

  wrapper.addEventListener('pointerenter', () => open());
  wrapper.addEventListener('pointerleave', () => {
    cancelClose();
    closeTimer = setTimeout(() => close(), CLOSE_DELAY_MS);
  });
  trigger.addEventListener('focus', () => {
    if (!quietFocus) open();
  });
  trigger.addEventListener('click', (event) => {
    event.stopPropagation();
    open();
  });

  wrapper.addEventListener('keydown', (event) => {
    const onTrigger = event.target === trigger;
    const inPanel = panel.contains(event.target);
    const key = event.key;
    if (key === 'ArrowRight' || (onTrigger && (key === 'ArrowDown' || key === 'Enter' || key === ' '))) {
      consume(event);
      openAndEnter();
    } else if (inPanel && (key === 'Enter' || key === ' ')) {
      consume(event);
      if (panel.contains(document.activeElement) && document.activeElement !== panel) document.activeElement.click();
    } else if (isOpen() && (key === 'ArrowLeft' || key === 'Escape')) {
      consume(event);
      close(true);
    } else if (inPanel && isNavigationKey(key)) {
      consume(event);
      moveFocus(panelEntries(), key);
    }
  });

  // Keys that reach the File menu with nothing else having handled them.
  fileMenu.addEventListener('keydown', (event) => {
    if (event.defaultPrevented) return;
    if (event.key === 'Escape') {
      event.preventDefault();
      closeAll();
      fileButton.focus();
    } else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      if (!fileMenu.classList.contains('open')) fileButton.click();
      close();
      moveFocus(fileEntries(), event.key);
    }
  });
  fileMenu.addEventListener('focusout', (event) => {
    const next = event.relatedTarget;
    if (next && !fileMenu.contains(next)) closeAll();
  });
  onWindow('resize', () => {
    if (isOpen()) place();
  });

  return { close };
}
