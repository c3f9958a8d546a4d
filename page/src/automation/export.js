// Pictures of the document for agents: the composite or one layer, a region, reduced to a
// maximum size, encoded as PNG, JPEG or WebP. The reported type is always the one produced.
import { bytesToBase64 } from './base64.js';
import { checkInteger, checkNumber, checkOneOf, fail } from './checks.js';
import { given, layerArg } from './shared.js';
import { encodeWebp } from './webp.js';

export const exportMimeTypes = Object.freeze({ png: 'image/png', jpeg: 'image/jpeg', jpg: 'image/jpeg', webp: 'image/webp' });

const canvasOf = (w, h) => Object.assign(document.createElement('canvas'), { width: w, height: h });

function checkRegion(region, w, h) {
  if (!given(region)) return { x: 0, y: 0, width: w, height: h };
  const x = checkInteger(region.x, 'region.x', 0, w - 1);
  const y = checkInteger(region.y, 'region.y', 0, h - 1);
  const width = checkInteger(region.width, 'region.width', 1, w - x);
  const height = checkInteger(region.height, 'region.height', 1, h - y);
  return { x, y, width, height };
}

const canvasBlob = (canvas, type, quality) => new Promise((resolve) => canvas.toBlob(resolve, type, quality));

async function encode(canvas, pixels, mime, quality) {
  if (mime === 'image/webp') {
    const image = pixels ?? canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    const bytes = await encodeWebp(image, quality);
    return bytes ? { bytes, type: mime } : null;
  }
  const blob = await canvasBlob(canvas, mime, quality);
  if (!blob) return null;
  return { bytes: new Uint8Array(await blob.arrayBuffer()), type: blob.type || mime };
}

export async function exportImage(app, args) {
  const format = checkOneOf(args.format ?? 'png', 'format', Object.keys(exportMimeTypes));
  const mime = exportMimeTypes[format];
  const jpeg = mime === 'image/jpeg';
  const background = checkOneOf(args.background ?? (jpeg ? 'white' : 'transparent'), 'background', ['transparent', 'white', 'checker']);
  const { compositor } = app;
  const single = given(args.layer);
  const target = single
    ? layerArg(app, args.layer).layer.target
    : compositor.composite(app.layers, { background: background === 'transparent' ? 'none' : background });
  const region = checkRegion(args.region, target.width, target.height);
  // Only the region crosses from the GPU.
  const straight = compositor.readRegionStraight(target, region.x, region.y, region.width, region.height);
  app.requestRender();

  let scale = 1;
  if (args.max_size !== undefined && args.max_size !== null && args.max_size !== 0) {
    scale = Math.min(1, checkInteger(args.max_size, 'max_size', 16, 8192) / Math.max(region.width, region.height));
  }
  const width = Math.max(1, Math.round(region.width * scale));
  const height = Math.max(1, Math.round(region.height * scale));
  const whiteFirst = jpeg || (single && background === 'white');

  const pixels = new ImageData(straight, region.width, region.height);
  const source = canvasOf(region.width, region.height);
  source.getContext('2d').putImageData(pixels, 0, 0);
  let out = source;
  if (scale !== 1 || whiteFirst) {
    out = canvasOf(width, height);
    const ctx = out.getContext('2d');
    if (whiteFirst) {
      ctx.fillStyle = '#ffffff';
      ctx.fillRect(0, 0, width, height);
    }
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(source, 0, 0, width, height);
  }
  const quality = checkNumber(args.quality ?? 0.92, 'quality', 0, 1);
  const encoded = await encode(out, out === source ? pixels : null, mime, quality);
  if (!encoded) fail(`Encoding ${format} failed`);
  return {
    mime_type: encoded.type,
    base64: bytesToBase64(encoded.bytes),
    width,
    height,
    source: region,
  };
}
