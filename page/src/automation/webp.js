// WebP through libwebp built for the page: this web view's canvas cannot encode WebP (it hands
// back PNG instead). The encoder's wasm is part of the page bundle, compiled on first use.
import createEncoder from '@jsquash/webp/codec/enc/webp_enc.js';
import { defaultOptions } from '@jsquash/webp/meta.js';
import wasmBytes from '@jsquash/webp/codec/enc/webp_enc.wasm';

let encoder = null;

function loadEncoder() {
  if (!encoder) {
    encoder = WebAssembly.compile(wasmBytes).then((module) =>
      createEncoder({
        noInitialRun: true,
        instantiateWasm(imports, done) {
          const instance = new WebAssembly.Instance(module, imports);
          done(instance);
          return instance.exports;
        },
      }),
    );
    // A failed load is not kept: the next export tries again.
    encoder.catch(() => {
      encoder = null;
    });
  }
  return encoder;
}

// Straight RGBA image data → WebP file bytes; quality 0..1 as the canvas encoders take it.
export async function encodeWebp(imageData, quality) {
  const module = await loadEncoder();
  const options = { ...defaultOptions, quality: Math.round(quality * 100) };
  const out = module.encode(imageData.data, imageData.width, imageData.height, options);
  if (!out) return null;
  return new Uint8Array(out.buffer, out.byteOffset, out.byteLength).slice();
}
