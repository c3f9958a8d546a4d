// Records which render targets were drawn into, and where, so that a screen frame
// can re-blend only the rectangle that changed. It wraps the renderer's `render`
// and `clear`: every draw into a target stamps it, whoever makes the draw. A draw
// counts as whole-target damage unless the drawing code names its rectangle first
// with `within(rect)`.

let nextStamp = 1;

// Grows `d` ({empty, x0, y0, x1, y1}) to hold the rectangle `r` ({x0, y0, x1, y1}).
export function unionRect(d, r) {
  if (d.empty) {
    d.empty = false;
    d.x0 = r.x0;
    d.y0 = r.y0;
    d.x1 = r.x1;
    d.y1 = r.y1;
  } else {
    d.x0 = Math.min(d.x0, r.x0);
    d.y0 = Math.min(d.y0, r.y0);
    d.x1 = Math.max(d.x1, r.x1);
    d.y1 = Math.max(d.y1, r.y1);
  }
}

export class WriteLog {
  constructor(renderer) {
    this.records = new WeakMap();
    this.owners = new WeakMap();
    this.rect = null;
    this._edges = { x0: 0, y0: 0, x1: 0, y1: 0 };
    const render = renderer.render.bind(renderer);
    const clear = renderer.clear.bind(renderer);
    // Bumped by every draw onto the canvas itself.
    this.canvasStamp = 0;
    renderer.render = (scene, camera) => {
      this.note(renderer.getRenderTarget());
      render(scene, camera);
    };
    renderer.clear = (color = true, depth = true, stencil = true) => {
      if (color) {
        const target = renderer.getRenderTarget();
        const wasBlank = this.isBlank(target);
        this.note(target);
        // A clear to transparent black leaves a blank target blank, and blanks a whole one.
        if (target && renderer.getClearAlpha() === 0) {
          const scissored = renderer.getScissorTest() || target.scissorTest;
          this.records.get(target).blank = wasBlank || !scissored;
        }
      }
      clear(color, depth, stencil);
    };
  }

  // Whether the target holds nothing but transparent black as far as this log knows.
  isBlank(target) {
    const r = target ? this.records.get(target) : null;
    return !!r && r.blank;
  }

  isBlankTexture(texture) {
    return this.isBlank(this.owners.get(texture));
  }

  // rect {x, y, w, h} in target pixels (rows from the bottom), or null for all of it.
  within(rect) {
    this.rect = rect;
  }

  note(target) {
    if (!target) {
      this.canvasStamp = nextStamp++;
      return;
    }
    let r = this.records.get(target);
    if (!r) {
      r = { stamp: 0, full: false, empty: true, x0: 0, y0: 0, x1: 0, y1: 0, mirrorOf: null, mirrorStamp: 0, mirror: null, blank: false };
      this.records.set(target, r);
      this.owners.set(target.texture, target);
    }
    r.stamp = nextStamp++;
    r.blank = false;
    const rect = this.rect;
    if (!rect) {
      r.full = true;
    } else if (rect.w <= 0 || rect.h <= 0) {
      // drew nothing inside the target
    } else {
      const e = this._edges;
      e.x0 = rect.x;
      e.y0 = rect.y;
      e.x1 = rect.x + rect.w;
      e.y1 = rect.y + rect.h;
      unionRect(r, e);
    }
  }

  _record(target) {
    let r = this.records.get(target);
    if (!r) {
      this.note(target);
      r = this.records.get(target);
    }
    return r;
  }

  stampOf(target) {
    const r = target ? this.records.get(target) : null;
    return r ? r.stamp : 0;
  }

  // Declares that `target` now equals `of` outside `rect` ({x0, y0, x1, y1}, empty allowed);
  // a screen frame that switched a layer from showing `of` to showing `target` then
  // re-blends only that rectangle and what is drawn into `target` afterwards.
  mirror(target, of, rect) {
    const r = this._record(target);
    r.full = false;
    r.empty = true;
    r.mirrorOf = of;
    r.mirrorStamp = this.stampOf(of);
    r.mirror = { empty: rect.empty, x0: rect.x0, y0: rect.y0, x1: rect.x1, y1: rect.y1 };
  }

  // Damage of a layer that switched from `prevTarget` (seen at `prevStamp`) to `target`.
  addMirrorDamage(target, prevTarget, prevStamp, d) {
    const r = this.records.get(target);
    if (!r || !r.mirrorOf || r.mirrorOf !== prevTarget || r.mirrorStamp !== prevStamp ||
        this.stampOf(prevTarget) !== prevStamp) return false;
    if (!r.mirror.empty) unionRect(d, r.mirror);
    return this.addDamage(target, d);
  }

  ownerOf(texture) {
    return this.owners.get(texture) || null;
  }

  // A texture's stamp: its target's last write, or its upload version for data textures.
  stampOfTexture(texture) {
    const target = this.owners.get(texture);
    if (!target) return -texture.version;
    const r = this.records.get(target);
    return r ? r.stamp : 0;
  }

  // Adds the target's damage since the last reset into `d`; false when it is the whole target.
  addDamage(target, d) {
    const r = this.records.get(target);
    if (!r) return true;
    if (r.full) return false;
    if (!r.empty) unionRect(d, r);
    return true;
  }

  resetDamage(target) {
    const r = this.records.get(target);
    if (r) {
      r.full = false;
      r.empty = true;
      r.mirrorOf = null;
      r.mirror = null;
    }
  }
}
