// A CPU stand-in for the compositor: targets are byte arrays, so the history can be
// tested without a GPU. It counts what the history asks of it.
export class FakeTarget {
  constructor(width, height) {
    this.width = width;
    this.height = height;
    this.data = new Uint8Array(width * height * 4);
    this.disposed = false;
  }
  dispose() {
    this.disposed = true;
  }
}

export class FakeCompositor {
  constructor(width, height) {
    this.width = width;
    this.height = height;
    this.resizes = [];
    this.reads = 0;
  }
  makeTarget(w, h) {
    return new FakeTarget(w, h);
  }
  // Keeps no spares.
  releaseTarget(t) {
    t?.dispose();
  }
  dropWorkTargets() {
    this.workDropped = (this.workDropped ?? 0) + 1;
  }
  clearTarget(t) {
    t.data.fill(0);
  }
  resize(w, h) {
    this.width = w;
    this.height = h;
    this.resizes.push([w, h]);
  }
  readPixels(t) {
    this.reads++;
    return t.data.slice();
  }
  writePixels(t, pixels) {
    if (pixels.length !== t.width * t.height * 4) throw new Error('Pixel buffer does not match the target size');
    t.data.set(pixels);
  }
}

// Fills a layer with one byte value so its state is easy to recognise.
export function paint(layer, value) {
  layer.target.data.fill(value);
}
