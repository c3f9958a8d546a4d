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
