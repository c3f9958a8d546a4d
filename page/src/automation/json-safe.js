// Any value a script returns, made into something JSON can carry.
const MAX_DEPTH = 6;
const MAX_ITEMS = 1000;
const MAX_VIEW_ITEMS = 256;

export function toJsonSafe(value) {
  const seen = new Set();
  const convert = (v, depth) => {
    if (v === undefined) return null;
    if (v === null || typeof v === 'boolean' || typeof v === 'string') return v;
    if (typeof v === 'number') return Number.isFinite(v) ? v : String(v);
    if (typeof v === 'bigint' || typeof v === 'symbol') return v.toString();
    if (typeof v === 'function') return `[function ${v.name || 'anonymous'}]`;
    if (ArrayBuffer.isView(v)) {
      const length = v.length ?? v.byteLength;
      if (length > MAX_VIEW_ITEMS) return `[${v.constructor.name} length ${length}]`;
      return v instanceof DataView ? Array.from(new Uint8Array(v.buffer, v.byteOffset, v.byteLength)) : Array.from(v, Number);
    }
    if (v instanceof Error) return `${v.name}: ${v.message}`;
    // Any object met before in this conversion, not only an ancestor: shared parts are written once.
    if (seen.has(v)) return '[circular]';
    seen.add(v);
    if (depth > MAX_DEPTH) return '[…]';
    if (Array.isArray(v)) return v.slice(0, MAX_ITEMS).map((item) => convert(item, depth + 1));
    if (typeof Element !== 'undefined' && v instanceof Element) return `<${v.tagName.toLowerCase()}${v.id ? '#' + v.id : ''}>`;
    const out = {};
    for (const key of Object.keys(v)) out[key] = convert(v[key], depth + 1);
    return out;
  };
  return convert(value, 0);
}
