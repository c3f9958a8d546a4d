// The flattened document as straight pixels, and its encoding into a PNG or JPEG file.
import { straightInPlace } from '../engine/pixels.js';

export const JPEG_QUALITY = 0.92;
export const ENCODE_FAILED = 'Could not encode the image.';

// Straight RGBA8, top row first, of a render target (stored premultiplied, bottom row first),
// converted within the kept readback array: hand it back with releaseImageData once encoded.
export function targetToImageData(compositor, target) {
  const { width, height } = target;
  const raw = straightInPlace(compositor.readPixels(target), width, height);
  return new ImageData(new Uint8ClampedArray(raw.buffer, raw.byteOffset, raw.length), width, height);
}

// The next readback of the size may use the array again (a fresh one costs more than the readback).
export function releaseImageData(compositor, image) {
  const d = image.data;
  compositor.bytes.give(new Uint8Array(d.buffer, d.byteOffset, d.length));
}

export const mediaTypeOf = (format) => (format === 'jpg' ? 'image/jpeg' : 'image/png');

// The encoded file as a Blob; JPEG is flattened over white, as it has no transparency.
export function encodeImage(imageData, format, quality = JPEG_QUALITY) {
  const canvas = document.createElement('canvas');
  canvas.width = imageData.width;
  canvas.height = imageData.height;
  const ctx = canvas.getContext('2d');
  ctx.putImageData(imageData, 0, 0);
  if (format === 'jpg') {
    ctx.globalCompositeOperation = 'destination-over';
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, canvas.width, canvas.height);
  }
  return new Promise((resolve, reject) => {
    canvas.toBlob((blob) => {
      canvas.width = canvas.height = 0;
      if (blob) resolve(blob);
      else reject(new Error(ENCODE_FAILED));
    }, mediaTypeOf(format), quality);
  });
}

// Encodes and hands the file to the host, which writes it to the target's path.
export async function writeImage(host, imageData, target, quality = JPEG_QUALITY) {
  const blob = await encodeImage(imageData, target.format, quality);
  await host.write(target.path, blob);
}
