// Client of the native core. Packet: u32 LE header length, UTF-8 JSON header {op, args, lengths},
// then the raw buffers. Two channels carry it with the same checks, replies and sentences: the
// web-process extension's function, which reads the page's arrays in place and answers with an
// array of the page's own (nothing crosses a process), and, where that is absent, one synchronous
// POST per operation to the ossel-core scheme.

export const NATIVE_CORE_URL = 'ossel-core://localhost/call';
const ERROR_PHRASE = 'Native core request failed';
const CHANNEL_GLOBAL = '__osselpaintCore';
const BYTES_GLOBAL = '__osselpaintBytes';

const encoder = new TextEncoder();

function byteView(buffer) {
  if (buffer === null || buffer === undefined) return new Uint8Array(0);
  if (buffer instanceof ArrayBuffer) return new Uint8Array(buffer);
  return new Uint8Array(buffer.buffer, buffer.byteOffset, buffer.byteLength);
}

// The length field and the header: the first piece of every packet.
function packetFront(op, args, views) {
  const header = encoder.encode(JSON.stringify({ op, args, lengths: views.map((v) => v.byteLength) }));
  const front = new Uint8Array(4 + header.byteLength);
  new DataView(front.buffer).setUint32(0, header.byteLength, true);
  front.set(header, 4);
  return front;
}

// The whole packet in one allocation; buffers are copied once, straight into place.
export function buildPacket(op, args = [], buffers = []) {
  const views = buffers.map(byteView);
  const front = packetFront(op, args, views);
  let total = front.byteLength;
  for (const v of views) total += v.byteLength;
  const packet = new Uint8Array(total);
  packet.set(front, 0);
  let offset = front.byteLength;
  for (const v of views) {
    packet.set(v, offset);
    offset += v.byteLength;
  }
  return packet;
}

// The extension's functions, taken once and removed from the global object, so that nothing
// loaded later (a frame of ours included) reaches them through the window.
function takeGlobal(name) {
  const found = globalThis[name];
  if (typeof found !== 'function') return null;
  delete globalThis[name];
  return found;
}
const fastChannel = takeGlobal(CHANNEL_GLOBAL);
const hugeBytes = takeGlobal(BYTES_GLOBAL);

export function fastChannelPresent() {
  return fastChannel !== null;
}

// Whether large fresh arrays come with their pages faulted in off the script thread.
export function freshBytesPrefaulted() {
  return hugeBytes !== null;
}

// A fresh zeroed byte array. Large ones come from the extension, on huge pages where it can and
// faulted in on another thread: this web view maps a new 64 MiB array in 16,384 pieces, which
// costs more to fill than any operation on it.
const HUGE_BYTES = 1 << 20;

export function freshBytes(n) {
  if (hugeBytes && n >= HUGE_BYTES) {
    const bytes = hugeBytes(n);
    if (bytes) return bytes;
  }
  return new Uint8Array(n);
}

// The response text carries one character per byte (x-user-defined maps bytes 0x80+ to U+F780+).
function textToBytes(text) {
  const n = text.length;
  const bytes = new Uint8Array(n);
  for (let i = 0; i < n; i++) bytes[i] = text.charCodeAt(i) & 0xff;
  return bytes;
}

// Any packet, well formed or not, through the endpoint.
export function postPacket(packet) {
  const xhr = new XMLHttpRequest();
  xhr.open('POST', NATIVE_CORE_URL, false);
  xhr.overrideMimeType('text/plain; charset=x-user-defined');
  xhr.send(packet);
  if (xhr.status !== 200) {
    throw new Error(`${ERROR_PHRASE} (${xhr.status}): ${xhr.responseText}`);
  }
  return textToBytes(xhr.responseText);
}

// Any packet through the fast channel, as byte arrays whose concatenation is the packet.
export function sendPieces(pieces) {
  if (!fastChannel) throw new Error(`${ERROR_PHRASE}: the fast channel is not loaded`);
  const reply = fastChannel(pieces);
  if (typeof reply === 'string') {
    // The endpoint's statuses for the same refusals.
    throw new Error(`${ERROR_PHRASE} (${reply === 'Untrusted core origin' ? 403 : 400}): ${reply}`);
  }
  return reply;
}

export function callEndpoint(op, args = [], buffers = []) {
  return postPacket(buildPacket(op, args, buffers));
}

// The same packet as its pieces: the front, then each buffer as it lies in the caller's memory.
export function callFastChannel(op, args = [], buffers = []) {
  const views = buffers.map(byteView);
  return sendPieces([packetFront(op, args, views), ...views]);
}

export function callNativeCore(op, args = [], buffers = []) {
  return fastChannel ? callFastChannel(op, args, buffers) : callEndpoint(op, args, buffers);
}

export function rectArgs(rect) {
  return [rect.x, rect.y, rect.w, rect.h];
}

export function pointsToF64(points) {
  const out = new Float64Array(points.length * 2);
  for (let i = 0; i < points.length; i++) {
    out[2 * i] = points[i].x;
    out[2 * i + 1] = points[i].y;
  }
  return out;
}

function dataView(bytes) {
  return new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
}

// The first native call of the page: evaluating this module fails when the core is unreachable.
export const paperSize = dataView(callNativeCore('paper_size')).getFloat64(0, true);

export function paperTextureBytes() {
  return callNativeCore('paper_texture');
}

export function blankRgba(pixels, width, height) {
  return callNativeCore('blank_rgba', [width, height], [pixels])[0];
}

export function cropMask(mask, sourceWidth, x, y, width, height) {
  return callNativeCore('crop_mask', [sourceWidth, x, y, width, height], [mask]);
}

export function maskTexture(width, height, selection) {
  return callNativeCore('mask_texture', [width, height, ...rectArgs(selection)], [selection.mask]);
}

export function intersectMasks(a, b, x, y, width, height) {
  const reply = callNativeCore('intersect_masks', [x, y, width, height, ...rectArgs(a), ...rectArgs(b)], [a.mask, b.mask]);
  return reply.byteLength === 0 ? null : reply;
}

export function alphaBytes(selection) {
  const reply = callNativeCore('alpha_bytes', [selection.w, selection.h], [selection.mask]);
  return new Uint8ClampedArray(reply.buffer, reply.byteOffset, reply.byteLength);
}

export function polygonMask(points, x, y, width, height) {
  return callNativeCore('polygon_mask', [x, y, width, height], [pointsToF64(points)]);
}

export function catmullRom(points, samples = 16) {
  const reply = callNativeCore('catmull_rom', [samples], [pointsToF64(points)]);
  const view = dataView(reply);
  const out = new Array(reply.byteLength / 16);
  for (let i = 0; i < out.length; i++) {
    out[i] = { x: view.getFloat64(16 * i, true), y: view.getFloat64(16 * i + 8, true) };
  }
  return out;
}

// The filled pixels as a new array, `pixels` left as it was (the fill tool keeps them for undo).
export function bucketFilled(pixels, width, height, x, y, rgba, tolerance, global, selection) {
  const rect = selection ? rectArgs(selection) : [0, 0, 0, 0];
  const args = [width, height, x, y, rgba[0], rgba[1], rgba[2], rgba[3], tolerance, global ? 1 : 0, selection ? 1 : 0, ...rect];
  return callNativeCore('bucket_fill', args, [pixels, selection ? selection.mask : null]);
}

export function bucketFill(pixels, width, height, x, y, rgba, tolerance, global, selection) {
  pixels.set(bucketFilled(pixels, width, height, x, y, rgba, tolerance, global, selection));
}

// Bytes this machine can still give (the kernel's estimate), or null when it is not known.
export function memoryAvailable() {
  const value = dataView(callNativeCore('memory_available')).getFloat64(0, true);
  return value >= 0 ? value : null;
}
