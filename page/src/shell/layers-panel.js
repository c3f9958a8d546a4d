// The layers panel: the layer list (top layer first) with visibility and rename,
// the active layer's opacity and blend mode, and the six layer buttons.
import { blendModeNames } from '../engine/blend-modes.js';
import { byId, el } from './dom.js';

export function layerMetaText(layer, names = blendModeNames) {
  const percent = `${Math.round(layer.opacity * 100)}%`;
  return layer.blendMode === 0 ? percent : `${percent} · ${names[layer.blendMode]}`;
}

export class LayersPanel {
  constructor(app, { prompt = (text, value) => window.prompt(text, value) } = {}) {
    this.app = app;
    this.prompt = prompt;
    this.list = byId('layer-list');
    this.opacity = byId('layer-opacity');
    this.blend = byId('layer-blend');
    blendModeNames.forEach((name, index) => this.blend.append(el('option', { value: index }, name)));

    this.opacity.addEventListener('input', () => {
      const layer = app.activeLayer();
      if (!layer) return;
      layer.opacity = Number(this.opacity.value);
      app.requestRender();
      this.render();
    });
    this.blend.addEventListener('change', () => {
      const layer = app.activeLayer();
      if (!layer) return;
      layer.blendMode = parseInt(this.blend.value, 10);
      app.requestRender();
      this.render();
    });
    byId('layer-buttons').addEventListener('click', (event) => {
      const button = event.target.closest('button[data-layer-action]');
      if (button) app.layerAction(button.dataset.layerAction);
    });
  }

  render() {
    const { app } = this;
    const rows = [];
    for (let i = app.layers.length - 1; i >= 0; i--) rows.push(this.row(app.layers[i]));
    this.list.replaceChildren(...rows);
    const active = app.activeLayer();
    if (active) {
      this.opacity.value = String(active.opacity);
      this.blend.value = String(active.blendMode);
    }
  }

  row(layer) {
    const { app } = this;
    const item = el('li', { class: layer === app.activeLayer() ? 'active' : undefined });
    const visible = el('input', { type: 'checkbox', title: 'Visible' });
    visible.checked = layer.visible;
    visible.addEventListener('click', (event) => {
      event.stopPropagation();
      layer.visible = visible.checked;
      app.requestRender();
    });
    // Names come from users and agents: text, never markup.
    const name = el('span', { class: 'name', title: 'Double-click to rename' }, layer.name);
    name.addEventListener('dblclick', () => {
      const answer = this.prompt('Layer name', layer.name);
      if (typeof answer !== 'string' || answer === '') return;
      layer.name = answer;
      this.render();
    });
    const meta = el('span', { class: 'meta' }, layerMetaText(layer));
    item.append(visible, name, meta);
    item.addEventListener('click', () => {
      app.setActiveLayer(layer);
      this.render();
    });
    return item;
  }
}
