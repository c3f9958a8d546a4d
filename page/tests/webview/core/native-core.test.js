import { test, assert } from '../../harness.js';
import {
  NATIVE_CORE_URL,
  alphaBytes,
  blankRgba,
  bucketFill,
  buildPacket,
  callEndpoint,
  callFastChannel,
  callNativeCore,
  fastChannelPresent,
  freshBytes,
  postPacket,
  sendPieces,
  catmullRom,
  cropMask,
  intersectMasks,
  maskTexture,
  paperSize,
  paperTextureBytes,
  pointsToF64,
  polygonMask,
  rectArgs,
} from '../../../src/core/native-core.js';

const utf8 = (text) => Array.from(new TextEncoder().encode(text));
const u32le = (n) => [n & 255, (n >>> 8) & 255, (n >>> 16) & 255, n >>> 24];

// Captures the bodies that callNativeCore posts, without changing what is sent.
function capturePackets(fn) {
  const sent = [];
  const original = XMLHttpRequest.prototype.send;
  const open = XMLHttpRequest.prototype.open;
  XMLHttpRequest.prototype.open = function (method, url, async) {
    sent.push({ method, url, async, body: null });
    return open.apply(this, arguments);
  };
  XMLHttpRequest.prototype.send = function (body) {
    sent[sent.length - 1].body = new Uint8Array(body.buffer, body.byteOffset, body.byteLength).slice();
    return original.apply(this, arguments);
  };
  try {
    fn();
  } finally {
    XMLHttpRequest.prototype.send = original;
    XMLHttpRequest.prototype.open = open;
  }
  return sent;
}

test('packet: length, JSON header and buffers back to back, byte for byte', () => {
  const backing = new Uint16Array([0xffff, 0x0201, 0x0403, 0xffff]);
  const middle = backing.subarray(1, 3); // offset 2, 4 bytes: 01 02 03 04 little-endian
  const packet = buildPacket('crop_mask', [3, -0, 2.5], [middle, null, new Uint8Array([9])]);
  const header = utf8('{"op":"crop_mask","args":[3,0,2.5],"lengths":[4,0,1]}');
  assert.deepEqual(Array.from(packet), [...u32le(header.length), ...header, 1, 2, 3, 4, 9]);
});

test('packet: no buffers and no args still names both lists', () => {
  const header = utf8('{"op":"paper_size","args":[],"lengths":[]}');
  assert.deepEqual(Array.from(buildPacket('paper_size')), [...u32le(header.length), ...header]);
});

test('the endpoint channel posts the packet synchronously to the core route', () => {
  const points = [{ x: 1, y: 2 }, { x: 3, y: 4 }];
  let reply;
  const sent = capturePackets(() => {
    reply = callEndpoint('catmull_rom', [1], [pointsToF64(points)]);
  });
  assert.equal(sent.length, 1);
  assert.equal(sent[0].method, 'POST');
  assert.equal(sent[0].url, NATIVE_CORE_URL);
  assert.equal(sent[0].async, false);
  assert.deepEqual(sent[0].body, buildPacket('catmull_rom', [1], [pointsToF64(points)]));
  assert.ok(reply instanceof Uint8Array);
  assert.deepEqual(Array.from(new Float64Array(reply.buffer)), [1, 2, 3, 4]);
});

test('callNativeCore carries every byte value of a reply intact', () => {
  const bytes = new Uint8Array(256 * 4);
  for (let i = 0; i < 256; i++) bytes.set([i, 255 - i, i ^ 0x5a, 255], 4 * i);
  const copy = bytes.slice();
  // A fill that matches nothing returns its input unchanged: an echo of all 256 byte values.
  bucketFill(copy, 256, 1, 0, 0, [1, 2, 3, 4], 0, false, { x: 5, y: 5, w: 1, h: 1, mask: null });
  assert.deepEqual(copy, bytes);
});

test('core failures throw with the core sentence after the fixed phrase', () => {
  const cases = [
    [() => callNativeCore('paper'), 'Native core request failed (400): Unknown native core operation'],
    [() => callNativeCore('Paper_size'), 'Native core request failed (400): Unknown native core operation'],
    [() => callNativeCore('paper_size', [1]), 'Native core request failed (400): Wrong argument or buffer count'],
    [() => callNativeCore('catmull_rom', [NaN], [pointsToF64([{ x: 0, y: 0 }])]), 'Native core request failed (400): Arguments must be finite numbers'],
    [() => callNativeCore('catmull_rom', [0], [pointsToF64([{ x: 0, y: 0 }])]), 'Native core request failed (400): Argument 0 out of range'],
    [() => cropMask(new Uint8Array(4), 2, 2, 0, 1, 1), 'Native core request failed (400): Crop outside source mask'],
    [() => catmullRom([]), 'Native core request failed (400): Invalid point buffer'],
  ];
  for (const [fn, message] of cases) assert.throws(fn, message);
});

test('paperSize and paperTextureBytes', () => {
  assert.equal(paperSize, 256);
  const texture = paperTextureBytes();
  assert.ok(texture instanceof Uint8Array);
  assert.equal(texture.length, 256 * 256 * 4);
  assert.equal(texture[3], 255);
});

test('rectArgs and pointsToF64', () => {
  assert.deepEqual(rectArgs({ x: 1, y: 2, w: 3, h: 4, mask: null }), [1, 2, 3, 4]);
  const f = pointsToF64([{ x: 0.5, y: -1 }, { x: 2, y: 3 }]);
  assert.ok(f instanceof Float64Array);
  assert.deepEqual(Array.from(f), [0.5, -1, 2, 3]);
});

test('blankRgba answers the first reply byte', () => {
  assert.equal(blankRgba(new Uint8Array(2 * 2 * 4), 2, 2), 1);
  const px = new Uint8Array(2 * 2 * 4);
  px[7] = 200;
  assert.equal(typeof blankRgba(px, 2, 2), 'number');
  assert.notEqual(blankRgba(px, 2, 2), 1);
});

test('cropMask, maskTexture, polygonMask answer bytes of the asked size', () => {
  const source = new Uint8Array([1, 0, 0, 0, 1, 0, 0, 0, 1]);
  assert.deepEqual(Array.from(cropMask(source, 3, 1, 1, 2, 2)), [1, 0, 0, 1]);
  const tex = maskTexture(4, 3, { x: 1, y: 1, w: 2, h: 1, mask: null });
  assert.ok(tex instanceof Uint8Array);
  assert.equal(tex.length, 4 * 3 * 4);
  const poly = polygonMask([{ x: 0, y: 0 }, { x: 4, y: 0 }, { x: 4, y: 4 }, { x: 0, y: 4 }], 0, 0, 4, 4);
  assert.equal(poly.length, 16);
  assert.ok(poly.every((v) => v === 1));
});

test('intersectMasks: bytes for an overlap, null when nothing is set', () => {
  const a = { x: 0, y: 0, w: 2, h: 1, mask: new Uint8Array([1, 0]) };
  const b = { x: 0, y: 0, w: 2, h: 1, mask: new Uint8Array([1, 1]) };
  assert.deepEqual(Array.from(intersectMasks(a, b, 0, 0, 2, 1)), [1, 0]);
  const c = { x: 0, y: 0, w: 2, h: 1, mask: new Uint8Array([0, 1]) };
  assert.equal(intersectMasks(a, c, 0, 0, 2, 1), null);
});

test('alphaBytes answers a clamped byte array over the reply', () => {
  const out = alphaBytes({ x: 0, y: 0, w: 2, h: 1, mask: new Uint8Array([1, 0]) });
  assert.ok(out instanceof Uint8ClampedArray);
  assert.equal(out.length, 2 * 1 * 4);
});

test('catmullRom answers {x, y} points, samples per segment plus the first', () => {
  const out = catmullRom([{ x: 0, y: 0 }, { x: 10, y: 0 }], 4);
  assert.equal(out.length, 5);
  assert.deepEqual(out[0], { x: 0, y: 0 });
  assert.near(out[4].x, 10, 1e-9);
  assert.ok(out.every((p) => typeof p.x === 'number' && typeof p.y === 'number'));
  assert.equal(catmullRom([{ x: 1, y: 1 }, { x: 2, y: 2 }]).length, 17);
});

test('bucketFill writes the reply over the caller pixels and returns nothing', () => {
  const px = new Uint8Array(3 * 1 * 4); // transparent
  const result = bucketFill(px, 3, 1, 0, 0, [255, 0, 0, 255], 0, false, null);
  assert.equal(result, undefined);
  assert.deepEqual(Array.from(px), [255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255]);
  const masked = new Uint8Array(3 * 1 * 4);
  bucketFill(masked, 3, 1, 0, 0, [0, 0, 255, 255], 0, true, { x: 0, y: 0, w: 3, h: 1, mask: new Uint8Array([1, 0, 1]) });
  assert.deepEqual(Array.from(masked), [0, 0, 255, 255, 0, 0, 0, 0, 0, 0, 255, 255]);
});

test('callNativeCore prefers the fast channel: nothing is posted', () => {
  assert.ok(fastChannelPresent(), 'the web-process extension is loaded');
  let reply;
  const sent = capturePackets(() => {
    reply = callNativeCore('catmull_rom', [1], [pointsToF64([{ x: 1, y: 2 }])]);
  });
  assert.equal(sent.length, 0);
  assert.deepEqual(Array.from(new Float64Array(reply.buffer, reply.byteOffset, 2)), [1, 2]);
});

// One outcome per channel: the reply bytes, or the thrown message.
function outcome(fn) {
  try {
    return { bytes: Array.from(fn()) };
  } catch (err) {
    return { error: err.message };
  }
}

const front = (header) => {
  const text = typeof header === 'string' ? new TextEncoder().encode(header) : header;
  return new Uint8Array([...u32le(text.length), ...text]);
};

test('both channels give the same bytes and the same sentences for the same packets', () => {
  const image = new Uint8Array(5 * 3 * 4);
  for (let i = 0; i < image.length; i++) image[i] = (i * 37) & 255;
  const wide = new Uint16Array(image.buffer).subarray(2, 12); // a view with an offset, not bytes
  const square = pointsToF64([{ x: 0, y: 0 }, { x: 4, y: 0 }, { x: 4, y: 3 }, { x: 0, y: 3 }]);
  const fill = [5, 3, 1, 1, 200, 10, 20, 255, 30, 0, 0, 0, 0, 0, 0];
  const calls = [
    ['paper_size', [], []],
    ['catmull_rom', [3], [square]],
    ['bucket_fill', fill, [image, null]],
    ['bucket_fill', [5, 3, 0, 0, 1, 2, 3, 4, 255, 1, 1, 1, 0, 3, 2], [image, new Uint8Array([1, 0, 1, 1, 1, 0])]],
    ['blank_rgba', [5, 3], [image]],
    ['alpha_bytes', [5, 1], [new Uint8Array([1, 0, 1, 1, 0])]],
    ['mask_texture', [4, 3, -1, 1, 2, 2], [new Uint8Array([1, 0, 0, 1])]],
    ['crop_mask', [4, 1, 1, 2, 2], [wide]],
    ['intersect_masks', [0, 0, 2, 1, 0, 0, 2, 1, 0, 0, 2, 1], [new Uint8Array([1, 0]), new Uint8Array([0, 1])]],
    ['polygon_mask', [0, 0, 5, 4], [square]],
    // Refusals, one per kind of check.
    ['paper', [], []],
    ['paper_size', [1], []],
    ['catmull_rom', [NaN], [square]],
    ['catmull_rom', [0], [square]],
    ['bucket_fill', [5, 3, 1, 1, 200, 10, 20, 255, 255.5, 0, 0, 0, 0, 0, 0], [image, null]],
    ['bucket_fill', [5, 3, 1, 1, 200, 10, 20, 255, 0, 0, 1, 0, 0, 2, 2], [image, new Uint8Array(3)]],
    ['bucket_fill', fill, [image.subarray(4), null]],
    ['blank_rgba', [8193, 8192], [null]],
    ['crop_mask', [2, 2, 0, 1, 1], [new Uint8Array(4)]],
    ['polygon_mask', [0, 0, 4, 4], [new Float64Array([0, 1e6 + 0.5])]],
    ['catmull_rom', [1], [null]],
  ];
  for (const [op, args, buffers] of calls) {
    const label = `${op} ${JSON.stringify(args)}`;
    assert.deepEqual(outcome(() => callFastChannel(op, args, buffers)), outcome(() => callEndpoint(op, args, buffers)), label);
  }

  // Packets the wrappers never build, given to the fast channel whole or cut anywhere.
  const nul = new Uint8Array([...new TextEncoder().encode('{"op":"paper_size","args":[],"lengths":[]}'), 0, 0x78]);
  const packets = [
    new Uint8Array([1, 2, 3]),
    new Uint8Array(u32le(0)),
    new Uint8Array([...u32le(65537), 0]),
    front(nul),
    front('{"op":"paper_size","args":[],"lengths":[]}  x'),
    new Uint8Array([...front('{"op":"paper_size","args":[],"lengths":[]}'), 7, 7]),
    new Uint8Array([...front('{"op":"blank_rgba","args":[1,1],"lengths":[5]}'), 1, 2, 3, 4]),
    new Uint8Array([...front('{"op":"blank_rgba","args":[1,1],"lengths":[1.0]}'), 1, 2, 3, 4]),
    new Uint8Array([...front('{"op":"blank_rgba","args":[1,1],"lengths":[4]}'), 0, 0, 0, 0]),
  ];
  for (const packet of packets) {
    const expected = outcome(() => postPacket(packet));
    const third = Math.floor(packet.length / 3);
    const cuts = [[packet], [packet.subarray(0, third), packet.subarray(third, 2 * third), packet.subarray(2 * third)]];
    for (const pieces of cuts) {
      assert.deepEqual(outcome(() => sendPieces(pieces)), expected, `${Array.from(packet.subarray(0, 12))} in ${pieces.length}`);
    }
  }
});

test('the fast channel keeps the endpoint packet limit of 512 MiB', () => {
  const chunk = new Uint8Array(64 << 20);
  const pieces = [front('{"op":"paper_size","args":[],"lengths":[]}')];
  for (let i = 0; i < 8; i++) pieces.push(chunk); // the same memory eight times: 512 MiB and the front
  assert.throws(() => sendPieces(pieces), 'Native core request failed (400): Invalid packet size');
  assert.throws(() => sendPieces([new Uint16Array(4)]), 'Native core request failed (400): Native core pieces must be byte arrays');
});

// Waits for a frame's document without a timer.
function loadedFrame(setup) {
  return new Promise((resolve, reject) => {
    const frame = document.createElement('iframe');
    frame.addEventListener('load', () => resolve(frame), { once: true });
    frame.addEventListener('error', () => reject(new Error('frame failed to load')), { once: true });
    setup(frame);
    document.body.append(frame);
  });
}

test('a sub-frame, of our origin or none, cannot reach the fast channel', async () => {
  // The page took the function at start-up; the global object no longer holds it.
  assert.equal(typeof window.__osselpaintCore, 'undefined');
  const frames = [
    await loadedFrame((f) => { f.srcdoc = '<p>inner</p>'; }),
    await loadedFrame((f) => { f.src = 'osselpaint://localhost/favicon.ico'; }),
  ];
  try {
    for (const frame of frames) {
      const inner = frame.contentWindow;
      assert.equal(typeof inner.__osselpaintCore, 'undefined', frame.src || 'srcdoc');
      assert.equal(typeof inner.parent.__osselpaintCore, 'undefined');
    }
  } finally {
    for (const frame of frames) frame.remove();
  }
});

test('freshBytes refuses sizes beyond what the core answers, and the page goes on', () => {
  for (const n of [2 ** 40, 2 ** 53, -1]) assert.throws(() => freshBytes(n), /length|range|size/i);
  assert.equal(freshBytes(4 << 20).length, 4 << 20);
});

test('freshBytes gives zeroed arrays of the asked size, large ones from the extension', () => {
  assert.equal(typeof window.__osselpaintBytes, 'undefined', 'taken from the global object at start-up');
  for (const n of [0, 5, 4 << 20, (4 << 20) + 3]) {
    const bytes = freshBytes(n);
    assert.ok(bytes instanceof Uint8Array);
    assert.equal(bytes.length, n);
    assert.ok(bytes.every((v) => v === 0), `${n} bytes zeroed`);
    if (n) bytes[n - 1] = 7;
  }
});
