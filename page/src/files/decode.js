// Decoding of opened and imported images: PNG and JPEG by the web view's own decoder, OpenEXR
// by three.js's loader as 32-bit floats; and drawing them into a layer, upright, at (0, 0).
import * as THREE from 'three';
import { EXRLoader } from 'three/examples/jsm/loaders/EXRLoader.js';

export const DECODE_FAILED = 'Could not decode image';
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
  const result = loader.parse(await file.arrayBuffer());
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

function decodeRaster(file) {
  return new Promise((resolve, reject) => {
    const url = URL.createObjectURL(file);
    const img = new Image();
    img.onload = () => {
      URL.revokeObjectURL(url);
      resolve({ kind: 'raster', img, width: img.naturalWidth, height: img.naturalHeight });
    };
    img.onerror = () => {
      URL.revokeObjectURL(url);
      reject(new Error(DECODE_FAILED));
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
  const texture = new THREE.Texture(image.img);
  texture.colorSpace = THREE.NoColorSpace;
  texture.minFilter = THREE.LinearFilter;
  texture.magFilter = THREE.LinearFilter;
  texture.generateMipmaps = false;
  texture.needsUpdate = true;
  brushEngine.drawTexture(layer, texture, 0, 0, image.width, image.height);
  texture.dispose();
}
