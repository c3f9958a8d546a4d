// Decoding of opened and imported images: PNG, JPEG, WebP, GIF and BMP by the web view's own decoder, OpenEXR
// by three.js's loader as 32-bit floats; and drawing them into a layer, upright, at (0, 0).
import * as THREE from 'three';
import { EXRLoader } from 'three/examples/jsm/loaders/EXRLoader.js';

export const DECODE_FAILED = 'Could not decode image';
// Names the file and what can be opened, so that a wrong pick is plain.
export const decodeFailedText = (name) =>
  `${DECODE_FAILED} ${JSON.stringify(String(name ?? ''))}: it is not a PNG, JPEG, WebP, GIF, BMP or OpenEXR image ` +
  '(the formats that open: .png, .jpg, .jpeg, .webp, .gif, .bmp, .exr)';
const isExrName = (name) => /\.exr$/i.test(name);

// A one-channel (luminance) result becomes grey RGBA, so that it reads as grey, not red.
function rgbaFloats(data, width, height, format) {
  if (format !== THREE.RedFormat) return data;
  const out = new Float32Array(width * height * 4);
  for (let i = 0, o = 0; i < width * height; i++, o += 4) {
    out[o] = out[o + 1] = out[o + 2] = data[i];
    out[o + 3] = 1;
  }
  return out;
}

async function decodeExr(file) {
  const loader = new EXRLoader();
  loader.setDataType(THREE.FloatType);
  const bytes = await file.arrayBuffer();
  // Any other file named .exr gets the plain refusal; a real one that fails keeps the loader's reason.
  const magic = new Uint8Array(bytes, 0, Math.min(4, bytes.byteLength));
  if (magic.length < 4 || magic[0] !== 0x76 || magic[1] !== 0x2f || magic[2] !== 0x31 || magic[3] !== 0x01) {
    throw new Error(decodeFailedText(file.name));
  }
  const result = loader.parse(bytes);
  const { width, height } = result;
  const texture = new THREE.DataTexture(rgbaFloats(result.data, width, height, result.format), width, height,
    THREE.RGBAFormat, THREE.FloatType);
  texture.colorSpace = THREE.NoColorSpace;
  texture.minFilter = THREE.NearestFilter;
  texture.magFilter = THREE.NearestFilter;
  texture.generateMipmaps = false;
  texture.flipY = false;
  texture.needsUpdate = true;
  return { kind: 'exr', texture, width, height };
}

// Whether the file's format leaves no pixel translucent: a JPEG, or a grey or RGB PNG without a
// transparency chunk. Anything else may hold alpha.
export function opaqueByFormat(bytes) {
  if (bytes.length >= 3 && bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff) return true;
  const png = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
  if (bytes.length < 33 || png.some((b, i) => bytes[i] !== b)) return false;
  const colourType = bytes[25];
  if (colourType !== 0 && colourType !== 2) return false;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const type = (at) => String.fromCharCode(bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]);
  // tRNS, when there is one, comes before the first IDAT.
  for (let at = 8; at + 8 <= bytes.length;) {
    const t = type(at + 4);
    if (t === 'tRNS') return false;
    if (t === 'IDAT' || t === 'IEND') return true;
    at += 12 + view.getUint32(at);
  }
  return false;
}

async function decodeRaster(file) {
  const opaque = opaqueByFormat(new Uint8Array(await file.arrayBuffer()));
  return new Promise((resolve, reject) => {
    const url = URL.createObjectURL(file);
    const img = new Image();
    img.onload = () => {
      URL.revokeObjectURL(url);
      resolve({ kind: 'raster', img, width: img.naturalWidth, height: img.naturalHeight, opaque });
    };
    img.onerror = () => {
      URL.revokeObjectURL(url);
      reject(new Error(decodeFailedText(file.name)));
    };
    img.src = url;
  });
}

export function decodeImage(file) {
  return isExrName(file.name) ? decodeExr(file) : decodeRaster(file);
}

// Drops the decoded image's GPU side when it is not drawn (a refused size).
export function disposeDecodedImage(image) {
  if (image && image.kind === 'exr') image.texture.dispose();
}

// Why an image of this size cannot be drawn into a layer, or null when it can.
export function textureSizeRefusal(width, height, maxTextureSize) {
  if (width > maxTextureSize || height > maxTextureSize) {
    return `The image is too large to import: ${width} × ${height} pixels (at most ${maxTextureSize} pixels a side).`;
  }
  return null;
}

export function drawDecodedImage(brushEngine, image, layer) {
  if (image.kind === 'exr') {
    brushEngine.drawHDRTexture(layer, image.texture, 0, 0, image.width, image.height, 1);
    image.texture.dispose();
    return;
  }
  // An opaque image that covers the layer goes straight into its texture: one upload, no pass.
  const { target } = layer;
  if (image.opaque && target.width === image.width && target.height === image.height &&
      brushEngine.compositor.uploadOpaqueImage(target, image.img)) return;
  const texture = new THREE.Texture(image.img);
  texture.colorSpace = THREE.NoColorSpace;
  texture.minFilter = THREE.LinearFilter;
  texture.magFilter = THREE.LinearFilter;
  texture.generateMipmaps = false;
  texture.needsUpdate = true;
  brushEngine.drawTexture(layer, texture, 0, 0, image.width, image.height);
  texture.dispose();
}
