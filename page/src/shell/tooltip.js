// The toolbar's tooltip: shown 150 ms after the pointer settles on a tool.
import { byId } from './dom.js';

const SHOW_DELAY_MS = 150;

export function installToolbarTooltip() {
  const toolbar = byId('toolbar');
  const tip = byId('tool-tooltip');
  let timer = 0;
  const hide = () => {
    clearTimeout(timer);
    timer = 0;
    tip.classList.remove('visible');
  };
  toolbar.addEventListener('pointerover', (event) => {
    const target = event.target.closest('[data-tip]');
    if (!target || !toolbar.contains(target)) return;
    if (event.relatedTarget && target.contains(event.relatedTarget)) return;
    clearTimeout(timer);
    timer = setTimeout(() => {
      const r = target.getBoundingClientRect();
      tip.textContent = target.dataset.tip;
      tip.style.left = `${r.right + 10}px`;
      tip.style.top = `${r.top}px`;
      tip.classList.add('visible');
    }, SHOW_DELAY_MS);
  });
  toolbar.addEventListener('pointerout', (event) => {
    const target = event.target.closest('[data-tip]');
    if (!target || !toolbar.contains(target)) return;
    if (event.relatedTarget && target.contains(event.relatedTarget)) return;
    hide();
  });
  toolbar.addEventListener('scroll', hide);
}
