// Small image files made in the test: PNG (stored deflate, so any bytes are exact) and OpenEXR
// (uncompressed float scanlines), and a fake command bridge that serves and records them.
import { HostError } from '../../../src/bridge/invoke.js';
import { encodeBase64 } from '../../../src/files/base64.js';

const crcTable = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (bytes) => {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};

class Bytes {
  constructor() {
    this.parts = [];
  }
  u8(...v) {
    this.parts.push(...v);
    return this;
  }
  u32be(v) {
    return this.u8((v >>> 24) & 255, (v >>> 16) & 255, (v >>> 8) & 255, v & 255);
  }
  i32le(v) {
    return this.u8(v & 255, (v >>> 8) & 255, (v >>> 16) & 255, (v >>> 24) & 255);
  }
  u64le(v) {
    return this.i32le(v).i32le(0);
  }
  f32le(v) {
    return this.u8(...new Uint8Array(new Float32Array([v]).buffer));
  }
  text(s) {
    for (const ch of s) this.parts.push(ch.charCodeAt(0));
    return this;
  }
  bytes(a) {
    for (const b of a) this.parts.push(b);
    return this;
  }
  get length() {
    return this.parts.length;
  }
  done() {
    return Uint8Array.from(this.parts);
  }
}

// Which bytes of each RGBA pixel a colour type stores: grey (0) and palette (3) take R as the
// grey level or the palette index, grey+alpha (4) R and A, RGB (2) the colour alone.
const STORED = { 0: [0], 2: [0, 1, 2], 3: [0], 4: [0, 3], 6: [0, 1, 2, 3] };

// rgba: straight RGBA8 rows, top row first, stored as the colour type says; `before` = [[type, body]]
// chunks put ahead of the image data (a palette's PLTE, a tRNS).
export function encodePng(w, h, rgba, { colourType = 6, before = [] } = {}) {
  const raw = new Bytes();
  const stored = STORED[colourType];
  for (let y = 0; y < h; y++) {
    const row = rgba.subarray(y * w * 4, (y + 1) * w * 4);
    raw.u8(0).bytes(row.filter((_, i) => stored.includes(i % 4)));
  }
  const data = raw.done();
  let a = 1, b = 0;
  for (const v of data) {
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  const z = new Bytes().u8(0x78, 0x01, 1, data.length & 255, data.length >> 8, ~data.length & 255, (~data.length >> 8) & 255)
    .bytes(data).u32be(((b << 16) | a) >>> 0).done();
  const chunk = (out, type, body) => {
    const t = new Bytes().text(type).bytes(body).done();
    out.u32be(body.length).bytes(t).u32be(crc32(t));
  };
  const out = new Bytes().u8(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a);
  chunk(out, 'IHDR', new Bytes().u32be(w).u32be(h).u8(8, colourType, 0, 0, 0).done());
  for (const [type, body] of before) chunk(out, type, body);
  chunk(out, 'IDAT', z);
  chunk(out, 'IEND', new Uint8Array(0));
  return out.done();
}

// channels: { name: Float32Array of w*h values, top row first }.
export function encodeExr(w, h, channels) {
  const names = Object.keys(channels).sort();
  const out = new Bytes().u8(0x76, 0x2f, 0x31, 0x01).i32le(2);
  const attr = (name, type, body) => out.text(name).u8(0).text(type).u8(0).i32le(body.length).bytes(body);
  const list = new Bytes();
  for (const n of names) list.text(n).u8(0).i32le(2).u8(0, 0, 0, 0).i32le(1).i32le(1);
  list.u8(0);
  const box = new Bytes().i32le(0).i32le(0).i32le(w - 1).i32le(h - 1).done();
  attr('channels', 'chlist', list.done());
  attr('compression', 'compression', [0]);
  attr('dataWindow', 'box2i', box);
  attr('displayWindow', 'box2i', box);
  attr('lineOrder', 'lineOrder', [0]);
  attr('pixelAspectRatio', 'float', new Bytes().f32le(1).done());
  attr('screenWindowCenter', 'v2f', new Bytes().f32le(0).f32le(0).done());
  attr('screenWindowWidth', 'float', new Bytes().f32le(1).done());
  out.u8(0);
  const lineBytes = names.length * w * 4;
  const tableEnd = out.length + h * 8;
  for (let y = 0; y < h; y++) out.u64le(tableEnd + y * (8 + lineBytes));
  for (let y = 0; y < h; y++) {
    out.i32le(y).i32le(lineBytes);
    for (const n of names) for (let x = 0; x < w; x++) out.f32le(channels[n][y * w + x]);
  }
  return out.done();
}

// The host's four image commands answered from memory, failing as the bridge does: files by path, dialogs by script.
export function fakeBridge() {
  const state = {
    files: new Map(),
    writes: [],
    pickPath: null,
    choice: null, // {path, name, format} or null (cancelled)
    chooseCalls: [],
    holdWrites: null, // a promise the write waits for
    holdChoose: null, // a promise the Save As dialog waits for (a person still choosing)
  };
  const answer = (value) => ({ json: true, bytes: new TextEncoder().encode(typeof value === 'string' ? value : JSON.stringify(value)) });
  const record = (path) => {
    const bytes = state.files.get(path);
    if (!bytes) throw new HostError('No such file or directory (os error 2)');
    const name = path.slice(path.lastIndexOf('/') + 1);
    const format = /\.jpe?g$/i.test(name) ? 'jpg' : /\.exr$/i.test(name) ? 'exr' : 'png';
    return answer(`{"path":${JSON.stringify(path)},"name":${JSON.stringify(name)},"format":"${format}","data":"${encodeBase64(bytes)}"}`);
  };
  state.post = async (command, body) => {
    const raw = typeof body === 'string' ? new TextEncoder().encode(body) : body;
    const end = command === 'write_image_bytes' ? raw.indexOf(0) : raw.length;
    const args = JSON.parse(new TextDecoder().decode(raw.subarray(0, end)));
    if (command === 'pick_image_file') return state.pickPath ? record(state.pickPath) : answer('null');
    if (command === 'read_image_file') return record(args.path);
    if (command === 'choose_image_file') {
      state.chooseCalls.push(args.suggestedName);
      if (state.holdChoose) await state.holdChoose;
      return answer(state.choice ? JSON.stringify(state.choice) : 'null');
    }
    if (command === 'write_image_bytes') {
      if (state.holdWrites) await state.holdWrites;
      const bytes = raw.slice(end + 1);
      state.writes.push({ path: args.path, bytes });
      state.files.set(args.path, bytes);
      return answer('null');
    }
    throw new HostError(`Unknown command ${command}`);
  };
  return state;
}
