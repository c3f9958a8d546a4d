// Moving the keyboard focus through a list of entries, as menus and the Recent
// panel do with ArrowDown, ArrowUp, Home and End.

export const isEnabled = (node) => !node.disabled && node.getAttribute('aria-disabled') !== 'true';

// Index of the entry to focus next, or -1 when the list is empty.
export function nextIndex(current, count, key) {
  if (count === 0) return -1;
  if (key === 'Home') return 0;
  if (key === 'End') return count - 1;
  if (current < 0) return key === 'ArrowUp' ? count - 1 : 0;
  if (key === 'ArrowDown') return (current + 1) % count;
  if (key === 'ArrowUp') return (current - 1 + count) % count;
  return current;
}

export const isNavigationKey = (key) => key === 'ArrowDown' || key === 'ArrowUp' || key === 'Home' || key === 'End';

export function moveFocus(entries, key) {
  const list = entries.filter(isEnabled);
  const i = nextIndex(list.indexOf(document.activeElement), list.length, key);
  if (i >= 0) list[i].focus();
  return i >= 0 ? list[i] : null;
}

export function consume(event) {
  event.preventDefault();
  event.stopImmediatePropagation();
}
