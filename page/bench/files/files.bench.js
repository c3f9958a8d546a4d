// Open and save of a 1024×704 and a 4096×4096 PNG and JPEG, step by step, through the real command
// bridge: save = readback, encode, body, bridge (the host refuses the unknown path), and
// open = bridge reply decoding, image decode, upload into a layer. The host's own disk read and
// write are timed by the host benchmark (image_files_bench).
import { post } from '../../src/bridge/invoke.js';
import { encodeBase64, parseImageRecord } from '../../src/files/base64.js';
import { writeBytesBody } from '../../src/files/host-files.js';
import { decodeImage, drawDecodedImage } from '../../src/files/decode.js';
import { encodeImage, targetToImageData } from '../../src/files/save.js';
import { gpu, documentOf } from '../../tests/webview/engine/gpu.js';

function sync(c) {
  const gl = c.renderer.getContext();
  gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
}

const ms = (t0) => `${(performance.now() - t0).toFixed(0)} ms`;

// A picture that compresses like a photograph: smooth gradients with a little noise.
function paint(engine, layer, w, h) {
  const img = new ImageData(w, h);
  const d = img.data;
  let seed = 7;
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      seed = (seed * 1103515245 + 12345) >>> 0;
      const n = (seed >>> 28) - 8;
      const i = (y * w + x) * 4;
      d[i] = (x * 255) / w + n;
      d[i + 1] = (y * 255) / h + n;
      d[i + 2] = 128 + n;
      d[i + 3] = 255;
    }
  }
  return img;
}

// Readback, encode, body and bridge of one save; the encoded file.
async function save(c, layer, source, label, format, report) {
  let t = performance.now();
  const straight = targetToImageData(c, layer.target);
  const readback = ms(t);
  t = performance.now();
  // PNG: the painted picture itself; JPEG: the layer's readback, as a save does.
  const blob = await encodeImage(format === 'png' ? source : straight, format);
  const encode = ms(t);
  t = performance.now();
  const raw = await writeBytesBody(`/nonexistent-folder/bench.${format}`, blob);
  const rawBody = ms(t);
  t = performance.now();
  await post('write_image_bytes', raw).catch(() => {});
  report(`save ${label} (${(blob.size / 1e6).toFixed(1)} MB ${format.toUpperCase()}): readback ${readback}, encode ${encode}, ` +
    `body ${rawBody}, bridge ${ms(t)}`);
  return blob;
}

// Open: the host's answer as it arrives, decoded in slices; then the image and its upload.
async function open(c, engine, layer, blob, label, format, report) {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  const answer = new TextEncoder().encode(`{"path":"/x/bench.${format}","name":"bench.${format}","format":"${format}","data":"${encodeBase64(bytes)}"}`);
  let t = performance.now();
  const record = parseImageRecord(answer);
  const unpack = ms(t);
  t = performance.now();
  const image = await decodeImage(new File([record.bytes], `bench.${format}`));
  const decode = ms(t);
  t = performance.now();
  drawDecodedImage(engine, image, layer);
  sync(c);
  report(`open ${label} ${format.toUpperCase()}: record decode ${unpack}, image decode ${decode}, upload ${ms(t)}`);
}

// A canvas PNG holds alpha and is drawn into the layer; a JPEG is opaque and goes straight into
// its texture. PIL's figures for the same picture: page/bench/peers.py.
export async function run(report) {
  const { compositor: c, engine } = gpu();
  for (const [w, h] of [[1024, 704], [4096, 4096]]) {
    const [layer] = documentOf(w, h, 1);
    const source = paint(engine, layer, w, h);
    // The layer holds the picture too (opaque, so premultiplied bytes are the same), bottom row first.
    const rows = new Uint8Array(w * h * 4);
    for (let y = 0; y < h; y++) rows.set(source.data.subarray(y * w * 4, (y + 1) * w * 4), (h - 1 - y) * w * 4);
    c.writePixels(layer.target, rows);
    const label = `${w}×${h}`;
    for (const format of ['png', 'jpg']) {
      const blob = await save(c, layer, source, label, format, report);
      await open(c, engine, layer, blob, label, format, report);
    }
  }
}
