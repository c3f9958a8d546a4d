#!/usr/bin/env node
// Builds the page into a folder outside the source tree.
//
//   node build.mjs --out DIR [--cpp FILE]   the application page: index.html, assets/index-<hash>.js,
//                                           assets/index-<hash>.css, favicon.ico, icons/ossel-paint.png;
//                                           --cpp also writes a C++ source embedding those files
//   node build.mjs --tests --out DIR        the page test bundle: every tests/webview/**/*.test.js and
//                                           bench/**/*.bench.js behind the runner's entry
import { build } from 'esbuild';
import { mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync, renameSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';

const pageDir = dirname(fileURLToPath(import.meta.url));

function parseArgs(argv) {
  const opts = { out: null, cpp: null, tests: false };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--out') opts.out = argv[++i];
    else if (a === '--cpp') opts.cpp = argv[++i];
    else if (a === '--tests') opts.tests = true;
    else throw new Error(`unknown argument ${a}`);
  }
  if (!opts.out) throw new Error('--out DIR is required');
  opts.out = resolve(opts.out);
  if (opts.cpp) opts.cpp = resolve(opts.cpp);
  const inside = relative(pageDir, opts.out);
  if (!inside.startsWith('..') && !inside.startsWith(sep)) throw new Error('--out must lie outside the page sources');
  return opts;
}

// ---- icons, drawn here so that no binary lives in the sources ----

const crcTable = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function pngChunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'ascii');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

function encodePng(size, rgba) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // RGBA
  const raw = Buffer.alloc((size * 4 + 1) * size);
  for (let y = 0; y < size; y++) {
    raw[y * (size * 4 + 1)] = 0;
    Buffer.from(rgba.buffer, y * size * 4, size * 4).copy(raw, y * (size * 4 + 1) + 1);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', ihdr),
    pngChunk('IDAT', deflateSync(raw, { level: 9 })),
    pngChunk('IEND', Buffer.alloc(0)),
  ]);
}

// A rounded tile with a paint dab and a brush stroke, 4×4 supersampled.
function drawIcon(size) {
  const rgba = new Uint8Array(size * size * 4);
  const ss = 4;
  const inRoundRect = (u, v) => {
    const r = 0.2;
    const cx = Math.min(Math.max(u, r), 1 - r);
    const cy = Math.min(Math.max(v, r), 1 - r);
    return (u - cx) ** 2 + (v - cy) ** 2 <= r * r && u >= 0 && u <= 1 && v >= 0 && v <= 1;
  };
  const layers = [
    { hit: (u, v) => inRoundRect((u - 0.04) / 0.92, (v - 0.04) / 0.92), color: [38, 70, 120] },
    { hit: (u, v) => (u - 0.62) ** 2 + (v - 0.38) ** 2 <= 0.2 ** 2, color: [240, 178, 50] },
    { hit: (u, v) => Math.abs(v - (0.82 - 0.55 * u)) < 0.07 && u > 0.16 && u < 0.72, color: [230, 80, 90] },
    { hit: (u, v) => (u - 0.16) ** 2 + (v - 0.73) ** 2 <= 0.07 ** 2, color: [230, 80, 90] },
  ];
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      let r = 0, g = 0, b = 0, a = 0;
      for (let sy = 0; sy < ss; sy++) {
        for (let sx = 0; sx < ss; sx++) {
          const u = (x + (sx + 0.5) / ss) / size;
          const v = (y + (sy + 0.5) / ss) / size;
          let hitColor = null;
          for (const layer of layers) if (layer.hit(u, v)) hitColor = layer.color;
          if (hitColor) {
            r += hitColor[0];
            g += hitColor[1];
            b += hitColor[2];
            a += 1;
          }
        }
      }
      const i = (y * size + x) * 4;
      if (a > 0) {
        rgba[i] = Math.round(r / a);
        rgba[i + 1] = Math.round(g / a);
        rgba[i + 2] = Math.round(b / a);
      }
      rgba[i + 3] = Math.round((a * 255) / (ss * ss));
    }
  }
  return rgba;
}

// ICO whose entries are PNG images (read by browsers and GTK alike).
function encodeIco(sizes) {
  const images = sizes.map((s) => encodePng(s, drawIcon(s)));
  const header = Buffer.alloc(6 + 16 * images.length);
  header.writeUInt16LE(0, 0);
  header.writeUInt16LE(1, 2);
  header.writeUInt16LE(images.length, 4);
  let offset = header.length;
  images.forEach((img, i) => {
    const e = 6 + 16 * i;
    header[e] = sizes[i] >= 256 ? 0 : sizes[i];
    header[e + 1] = sizes[i] >= 256 ? 0 : sizes[i];
    header.writeUInt16LE(1, e + 4); // planes
    header.writeUInt16LE(32, e + 6); // bits per pixel
    header.writeUInt32LE(img.length, e + 8);
    header.writeUInt32LE(offset, e + 12);
    offset += img.length;
  });
  return Buffer.concat([header, ...images]);
}

// ---- application page ----

const scriptTag = /<script\s+type="module"\s+src="([^"]+)"\s*><\/script>/g;
const styleTag = /<link\s+rel="stylesheet"\s+href="([^"]+)"\s*\/?>/g;

function sourcePath(href) {
  const path = resolve(pageDir, '.' + (href.startsWith('/') ? href : '/' + href));
  if (relative(pageDir, path).startsWith('..')) throw new Error(`${href} lies outside the page`);
  return path;
}

function singleMatch(html, pattern, what) {
  const found = [...html.matchAll(pattern)];
  if (found.length !== 1) throw new Error(`index.html must name exactly one ${what} (found ${found.length})`);
  return found[0];
}

// three's OpenEXR loader imports its own copy of fflate; it gets the project's one instead.
function fflateAliasPlugin() {
  return {
    name: 'ossel-fflate-alias',
    setup(b) {
      b.onResolve({ filter: /\/libs\/fflate\.module\.js$/ }, () => ({
        path: join(pageDir, 'node_modules', 'fflate', 'esm', 'browser.js'),
      }));
    },
  };
}

// The update site: one host name for the feed and the installer downloads (a build setting).
const updateSite = process.env.OSSEL_UPDATE_SITE || 'updates.osselpaint.invalid';

async function bundle(entry, outdir, extra = {}) {
  const { plugins = [], ...rest } = extra;
  const result = await build({
    entryPoints: [entry],
    outdir,
    bundle: true,
    format: 'esm',
    target: 'es2022',
    minify: true,
    metafile: true,
    write: true,
    logLevel: 'warning',
    absWorkingDir: pageDir,
    entryNames: 'assets/index-[hash]',
    assetNames: 'assets/[name]-[hash]',
    define: { __OSSEL_UPDATE_SITE__: JSON.stringify(updateSite) },
    plugins: [fflateAliasPlugin(), ...plugins],
    ...rest,
    // The page's assets are embedded at build time: wasm travels inside the bundle.
    loader: { '.wasm': 'binary', ...rest.loader },
  });
  return Object.keys(result.metafile.outputs).map((p) => resolve(pageDir, p));
}

function publicName(outDir, file) {
  return '/' + relative(outDir, file).split(sep).join('/');
}

async function buildApp(out) {
  const html = readFileSync(join(pageDir, 'index.html'), 'utf8');
  const script = singleMatch(html, scriptTag, 'module script');
  const style = singleMatch(html, styleTag, 'stylesheet');

  const jsOutputs = await bundle(sourcePath(script[1]), out);
  const cssOutputs = await bundle(sourcePath(style[1]), out);
  const js = jsOutputs.find((f) => f.endsWith('.js'));
  // CSS imported by modules lands beside the bundle; the page keeps one stylesheet.
  const strayCss = jsOutputs.filter((f) => f.endsWith('.css'));
  if (strayCss.length) throw new Error('import styles from styles.css, not from script modules');
  const css = cssOutputs.find((f) => f.endsWith('.css'));

  const page = html
    .replace(script[0], `<script type="module" src="${publicName(out, js)}"></script>`)
    .replace(style[0], `<link rel="stylesheet" href="${publicName(out, css)}">`);
  writeFileSync(join(out, 'index.html'), page);
  writeFileSync(join(out, 'favicon.ico'), encodeIco([16, 32, 48]));
  mkdirSync(join(out, 'icons'), { recursive: true });
  writeFileSync(join(out, 'icons', 'ossel-paint.png'), encodePng(128, drawIcon(128)));
}

// ---- test bundle ----

function findFiles(dir, suffix) {
  let found = [];
  let entries;
  try {
    entries = readdirSync(dir, { withFileTypes: true });
  } catch {
    return found;
  }
  for (const e of entries.sort((a, b) => (a.name < b.name ? -1 : 1))) {
    const p = join(dir, e.name);
    if (e.isDirectory()) found = found.concat(findFiles(p, suffix));
    else if (e.name.endsWith(suffix)) found.push(p);
  }
  return found;
}

// The runner's entry imports "ossel:test-modules": a list of lazily imported modules, so that
// one module that fails to evaluate is reported on its own and does not stop the others.
function testModulesPlugin() {
  const list = (files) =>
    '[' +
    files
      .map((f) => `{ path: ${JSON.stringify(relative(pageDir, f).split(sep).join('/'))}, load: () => import(${JSON.stringify(f)}) }`)
      .join(',\n') +
    ']';
  return {
    name: 'ossel-test-modules',
    setup(b) {
      b.onResolve({ filter: /^ossel:test-modules$/ }, () => ({ path: 'test-modules', namespace: 'ossel' }));
      b.onLoad({ filter: /.*/, namespace: 'ossel' }, () => ({
        contents:
          `export const testModules = ${list(findFiles(join(pageDir, 'tests', 'webview'), '.test.js'))};\n` +
          `export const benchModules = ${list(findFiles(join(pageDir, 'bench'), '.bench.js'))};\n`,
        resolveDir: pageDir,
        loader: 'js',
      }));
    },
  };
}

async function buildTests(out) {
  const outputs = await bundle(join(pageDir, 'tests', 'runner', 'runner.js'), out, {
    splitting: true,
    minify: false,
    chunkNames: 'assets/chunk-[hash]',
    // Tests may import markup and styles (the page's own index.html and styles.css) as text.
    loader: { '.html': 'text', '.css': 'text' },
    plugins: [testModulesPlugin()],
  });
  const entry = outputs.find((f) => /index-[^/]*\.js$/.test(f));
  const html = readFileSync(join(pageDir, 'tests', 'runner', 'index.html'), 'utf8').replace(
    '<!-- runner-entry -->',
    `<script type="module" src="${publicName(out, entry)}"></script>`,
  );
  writeFileSync(join(out, 'index.html'), html);
  writeFileSync(join(out, 'favicon.ico'), encodeIco([16, 32]));
}

// ---- embedding ----

function listFiles(dir) {
  return findFiles(dir, '').filter((f) => statSync(f).isFile());
}

// Printable bytes stay as they are; the rest become three-digit octal escapes, which can
// never swallow a following digit.
function cppLiteral(bytes) {
  const lines = [];
  let line = '';
  for (let i = 0; i < bytes.length; i++) {
    const b = bytes[i];
    if (b >= 0x20 && b < 0x7f && b !== 0x22 && b !== 0x5c && b !== 0x3f) line += String.fromCharCode(b);
    else line += '\\' + b.toString(8).padStart(3, '0');
    if (line.length >= 120) {
      lines.push(`"${line}"`);
      line = '';
    }
  }
  if (line.length || lines.length === 0) lines.push(`"${line}"`);
  return lines.join('\n');
}

function writeCpp(out, cppFile) {
  const files = listFiles(out).filter((f) => !f.endsWith('manifest.json'));
  const parts = [
    '// Generated by page/build.mjs: the page assets, embedded at build time.',
    '#include "lib/assets.hpp"',
    '',
    'namespace ossel::host {',
    'namespace {',
  ];
  const entries = [];
  files.forEach((f, i) => {
    const bytes = readFileSync(f);
    parts.push(`const char asset_${i}[] =\n${cppLiteral(bytes)};`);
    entries.push(`    {${JSON.stringify(publicName(out, f))}, {reinterpret_cast<const std::uint8_t*>(asset_${i}), ${bytes.length}}},`);
  });
  parts.push(`const EmbeddedAsset assets[] = {\n${entries.join('\n')}\n};`);
  parts.push('}  // namespace', '');
  parts.push('std::span<const EmbeddedAsset> embedded_assets() { return assets; }', '');
  parts.push('}  // namespace ossel::host', '');
  mkdirSync(dirname(cppFile), { recursive: true });
  // Written beside and renamed, so that an interrupted build never leaves half a source.
  writeFileSync(cppFile + '.tmp', parts.join('\n'));
  renameSync(cppFile + '.tmp', cppFile);
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  rmSync(opts.out, { recursive: true, force: true });
  mkdirSync(opts.out, { recursive: true });
  if (opts.tests) await buildTests(opts.out);
  else await buildApp(opts.out);
  const manifest = listFiles(opts.out).map((f) => ({ path: publicName(opts.out, f), bytes: statSync(f).size }));
  writeFileSync(join(opts.out, 'manifest.json'), JSON.stringify(manifest, null, 2) + '\n');
  if (opts.cpp) writeCpp(opts.out, opts.cpp);
}

main().catch((err) => {
  console.error(`page build failed: ${err && err.message ? err.message : err}`);
  process.exit(1);
});
