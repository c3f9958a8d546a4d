// Colour picker: reads the flattened image (over transparency) under the pointer.
import { pickedColor } from './geometry.js';

export class EyedropperTool {
  constructor(app, manager) {
    this.app = app;
    this.manager = manager;
    this.pixel = new Uint8Array(4);
  }

  pick(p) {
    const { compositor, layers } = this.app;
    const x = Math.floor(p.x);
    const y = Math.floor(p.y);
    if (x < 0 || y < 0 || x >= compositor.width || y >= compositor.height) return;
    const px = compositor.flatPixel(layers, x, y, this.pixel);
    const c = pickedColor(px[0], px[1], px[2], px[3]);
    if (!c) return;
    this.app.setColor(c);
    this.app.requestRender();
  }

  onDown(p) {
    this.pick(p);
  }

  onMove(p, e, pressed) {
    if (pressed) this.pick(p);
  }
}
