// Argument checkers of the automation commands. Each failure is a CommandError whose sentence
// names the argument as the command passed it; bounds and values are written as the engine
// writes numbers, so an open bound reads Infinity.

// An expected failure of a command (bad arguments, a refused operation): reported, not logged.
export class CommandError extends Error {
  constructor(message) {
    super(message);
    this.name = 'CommandError';
  }
}

export function fail(message) {
  throw new CommandError(message);
}

// A flag is taken by its truth: false, 0, null, absent and "" are false.
export const flag = (value) => !!value;

// "a number", "an integer between 0 and 1023", "a number of at least 1": what a bounded value takes.
function numberForm(kind, min, max) {
  if (Number.isFinite(min) && Number.isFinite(max)) return `${kind} between ${min} and ${max}`;
  if (Number.isFinite(min)) return `${kind} of at least ${min}`;
  if (Number.isFinite(max)) return `${kind} of at most ${max}`;
  return kind;
}

function toNumber(value, name, form) {
  if (value === undefined || value === null) fail(`${name} is required: ${form}`);
  const v = typeof value === 'string' && value.trim() !== '' ? Number(value) : value;
  if (typeof v !== 'number' || !Number.isFinite(v)) fail(`${name} must be a number`);
  return v;
}

export function checkNumber(value, name, min = -Infinity, max = Infinity) {
  const v = toNumber(value, name, numberForm('a number', min, max));
  if (v < min || v > max) fail(`${name} must be between ${min} and ${max} (got ${v})`);
  return v;
}

// Rounded to the nearest integer, halves upward. The lower bound holds for the value as given
// (0.6 is not a width of 1); the upper one for the rounded value (8192.4 is a width of 8192).
export function checkInteger(value, name, min = -Infinity, max = Infinity) {
  const v = toNumber(value, name, numberForm('an integer', min, max));
  const n = Math.floor(v + 0.5);
  if (v < min || n > max) fail(`${name} must be between ${min} and ${max} (got ${v})`);
  return n;
}

// Positions and offsets in document pixels reach twice the largest document past either edge;
// further out they mean nothing to a tool and the native core would refuse them.
export const COORDINATE_LIMIT = 16384;
// The largest box of a shaped selection's mask: the core's 64-megapixel limit.
export const SHAPED_SELECTION_LIMIT = 8192;
// The most points a list may hold, as the tool catalogue states it: a lasso of this many is still
// within the native core's polygon limit, and a gesture stays seconds long.
export const MAX_POINTS = 100000;

export const checkCoordinate = (value, name) => checkNumber(value, name, -COORDINATE_LIMIT, COORDINATE_LIMIT);

// Points as [x, y] or {x, y}, in document pixels; fractions allowed.
export function checkPoints(value, name = 'points', minCount = 1) {
  if (!Array.isArray(value)) fail(`${name} must be a list of at least ${minCount} [x, y] or {"x": x, "y": y} point(s)`);
  if (value.length < minCount) fail(`${name} needs at least ${minCount} point(s)`);
  if (value.length > MAX_POINTS) fail(`${name} must hold at most ${MAX_POINTS} points (got ${value.length})`);
  return value.map((item, i) => {
    const pair = Array.isArray(item);
    const x = pair ? item[0] : item?.x;
    const y = pair ? item[1] : item?.y;
    return { x: checkCoordinate(x, `${name}[${i}].x`), y: checkCoordinate(y, `${name}[${i}].y`) };
  });
}

// The box around the points of a shaped selection, within the largest mask.
export function checkShapedBox(points, name = 'points') {
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -Infinity;
  let y1 = -Infinity;
  for (const { x, y } of points) {
    if (x < x0) x0 = x;
    if (x > x1) x1 = x;
    if (y < y0) y0 = y;
    if (y > y1) y1 = y;
  }
  const w = Math.ceil(x1) - Math.floor(x0);
  const h = Math.ceil(y1) - Math.floor(y0);
  const max = SHAPED_SELECTION_LIMIT;
  if (w > max || h > max) fail(`${name} must fit in a box of ${max} × ${max} pixels (got ${w} × ${h})`);
  return points;
}

// A text argument: absent, it is required; of another type, mistyped. what: the values it takes.
export function checkText(value, name, what) {
  if (value === undefined || value === null) fail(`${name} is required: ${what}`);
  if (typeof value !== 'string') fail(`${name} must be text: ${what}`);
  return value;
}

export function checkOneOf(value, name, allowed) {
  if (!allowed.includes(value)) fail(`${name} must be one of: ${allowed.join(', ')}`);
  return value;
}

// The edit distance of two names, letter case and "-" against "_" not counted.
export function nameDistance(a, b) {
  const fold = (c) => (c === '-' ? '_' : c.toLowerCase());
  const row = Array.from({ length: b.length + 1 }, (_, j) => j);
  for (let i = 1; i <= a.length; i++) {
    let diagonal = row[0];
    row[0] = i;
    for (let j = 1; j <= b.length; j++) {
      const above = row[j];
      row[j] = Math.min(row[j] + 1, row[j - 1] + 1, diagonal + (fold(a[i - 1]) === fold(b[j - 1]) ? 0 : 1));
      diagonal = above;
    }
  }
  return row[b.length];
}

// The name a slip of the given one was meant to be: at most a third of the longer name differs
// (at least one letter); a one-letter name is no slip of another.
export function nearestName(name, names) {
  if (name.length < 2 || name.length > 64) return '';
  let best = '';
  let bestDistance = Infinity;
  for (const n of names) {
    const d = nameDistance(name, n);
    if (d < bestDistance) {
      best = n;
      bestDistance = d;
    }
  }
  return bestDistance <= Math.max(1, Math.floor(Math.max(name.length, best.length) / 3)) ? best : '';
}

// "a, b and c"
export const listed = (names) => (names.length < 2 ? names.join('') : `${names.slice(0, -1).join(', ')} and ${names.at(-1)}`);

// "uBrightness" → brightness.
export const paramName = (key) => key.charAt(1).toLowerCase() + key.slice(2);

// Other names an effect's parameter is documented under.
export const EFFECT_PARAM_ALIASES = Object.freeze({ 'hue-saturation': Object.freeze({ lightness: 'value' }) });

// An effect's parameters by their names (or a documented other name, never both), each within
// the dialog's range and whole where the dialog steps by 1. effect: { id, params: [{ key, min,
// max, step, value }] }. The values by parameter key, the unset ones at the dialog's default.
export function checkEffectParams(effect, params) {
  const values = {};
  for (const p of effect.params) values[p.key] = p.value;
  if (params === undefined || params === null) return values;
  if (typeof params !== 'object' || Array.isArray(params)) fail('params must be an object of numbers, such as {"radius": 4}');
  const aliases = EFFECT_PARAM_ALIASES[effect.id] ?? {};
  const byName = new Map(effect.params.map((p) => [paramName(p.key), p]));
  const names = [...byName.keys(), ...Object.keys(aliases)];
  const seen = new Map();
  for (const [key, raw] of Object.entries(params)) {
    if (raw === undefined || raw === null) continue;
    const p = byName.get(key) ?? byName.get(aliases[key]);
    if (!p) {
      const near = nearestName(key, names);
      if (near) fail(`unknown argument params.${key} — did you mean ${near}?`);
      fail(`params.${key} is not a parameter of ${effect.id} — ${effect.id} takes ${names.length ? listed(names) : 'none'}`);
    }
    const name = paramName(p.key);
    if (seen.has(name)) fail(`params.${seen.get(name)} and params.${key} exclude each other: ${key === name ? seen.get(name) : key} is another name for ${name}`);
    seen.set(name, key);
    const v = checkNumber(raw, `params.${key}`, p.min, p.max);
    if (p.step === 1 && !Number.isInteger(v)) fail(`params.${key} must be a whole number between ${p.min} and ${p.max} (got ${v})`);
    values[p.key] = v;
  }
  return values;
}

// Arguments the call's mode does not use are refused by name: left in, they would be ignored.
export function refuseUnused(args, names, mode, why) {
  for (const name of names) {
    if (args[name] !== undefined && args[name] !== null) fail(`${name} is not used with ${mode} (${why})`);
  }
}
