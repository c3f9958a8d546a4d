// The Layers menu's blend submenu: one entry per blend mode, the active layer's checked.
import { byId, el } from './dom.js';
import { radioLabel } from './radio-menu.js';

export function refreshBlendMenu(app, names) {
  const menu = byId('blend-menu');
  menu.replaceChildren();
  const layer = app.activeLayer();
  names.forEach((name, index) => {
    const entry = el('button', { type: 'button', 'data-blend': index }, radioLabel(name, layer && layer.blendMode === index));
    entry.addEventListener('click', () => {
      const active = app.activeLayer();
      if (!active) return;
      // A display setting, not an edit: nothing goes on the history.
      active.blendMode = index;
      app.layersPanel.render();
      app.requestRender();
    });
    menu.append(entry);
  });
}
