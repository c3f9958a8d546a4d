// A client that validates its calls against tools/list meets no refusal the published schemas
// did not foretell: calls made at random inside each schema's bounds and enums, checked valid by
// a JSON Schema validator, are refused only for what the tool's description states, and each
// such refusal is matched here by its text to the words that state it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import Ajv from 'ajv';
import { encodePng } from './lib/png.mjs';
import { lcg } from './lib/points.mjs';
import { stdioSession } from './lib/mcp.mjs';

const SEED = Number(process.env.OSSEL_CONTRACT_SEED ?? 20261216);
const CALLS_PER_TOOL = Number(process.env.OSSEL_CONTRACT_CALLS ?? 8);

// Document sizes stay small so that the run stays quick on a loaded machine; their published
// bounds are the C++ checker's to test. Lists stay short for the same reason.
const SMALL_SIDES = new Set(['new_document.width', 'new_document.height', 'transform.width', 'transform.height']);
const SMALL_SIDE = 160;
const EXTRA_ITEMS = 4;

// Refusals a description states, by their text: [tool or '*', pattern, words the description
// (the tool's, or the named argument's) must hold].
const STATED = [
  ['*', /^(\w+)(?: or \w+)? is required with (\w+) \S+: /, (m) => `By ${m[2]}:`],
  ['*', /^\w+ is not used with (\w+) \S+/, (m) => `An argument the ${m[1]} does not use is refused.`],
  ['*', /^(\w+) and (\w+) exclude each other: give /, (m) => `Give ${m[1]} or ${m[2]}`],
  ['*', /^(\w+((?: or \w+)+)) is required: /, (m) => `Give ${m[1]}`],
  ['apply_effect', /^params\.\w+ is not a parameter of /, () => 'A parameter of another effect is refused.'],
  ['apply_effect', /^params\.value and params\.lightness exclude each other/, () => 'not both'],
  // The document as it stands: pixels, layers, entries.
  ['*', /^(x|y) must be between 0 and \d+ \(got /, (m, tool) => (tool === 'select' ? 'a pixel inside the document' : { arg: m[1], words: 'inside the document' })],
  ['*', /^(layer|index) must be between 0 and \d+ \(got /, (m) => ({ arg: m[1], words: 'below the number of' })],
  ['recent_files', /^No recent files(?: \(|$)/, () => ({ arg: 'index', words: 'below the number of entries' })],
  ['history', /^index must be (?:between -1 and \d+|-1: the history is empty) \(got /, () => ({ arg: 'index', words: "the last entry's index" })],
  ['*', /^region\.\w+ must be between \d+ and \d+ \(got /, () => ({ arg: 'region', words: 'inside the document' })],
  ['layer', /^(?:Cannot delete the only layer|The bottom layer has nothing to merge into|The layer is already at the (?:top|bottom))(?: \(|$)/, () => 'An action that cannot apply'],
  ['select', /^The selection came out empty(?: \(|$)/, () => 'A selection that comes out empty is refused.'],
  ['select', /^(width|height) must be between 1 and 8191 \(got /, () => "An ellipse's width and height are at most 8191"],
  ['select', /^points must fit in a box of 8192 × 8192 pixels/, () => "a lasso's points fit in a box of 8192 × 8192 pixels"],
  ['tool_gesture', /^points must fit in a box of 8192 × 8192 pixels/, () => "A lasso gesture's points fit in a box of 8192 × 8192 pixels."],
  ['save_image', /^path must end in \.png, \.jpg, \.jpeg or \.webp, or give format(?:; |$)/, () => 'unless format is given'],
  ['transform', /^(width|height) must be between 1 and 8192 \(got /, () => 'kept by the aspect ratio outside 1 to 8192'],
  ['transform', /^the (width|height) kept by the aspect ratio would be -?\d+ /, () => 'kept by the aspect ratio outside 1 to 8192'],
];

function statedBy(tool, text) {
  for (const [who, pattern, words] of STATED) {
    if (who !== '*' && who !== tool.name) continue;
    const m = pattern.exec(text);
    if (!m) continue;
    const want = words(m, tool.name);
    const where = typeof want === 'string' ? tool.description : tool.inputSchema.properties[want.arg]?.description ?? '';
    const phrase = typeof want === 'string' ? want : want.words;
    return where.includes(phrase) ? null : `the refusal "${text}" is not stated: no "${phrase}" in ${typeof want === 'string' ? 'the description' : want.arg}`;
  }
  return `the refusal "${text}" is stated nowhere`;
}

function generator(random, files) {
  const pick = (list) => list[Math.floor(random() * list.length)];
  const between = (lo, hi, whole) => {
    // The bounds themselves, values near the lower one (where small documents have their
    // pixels), and anything in between.
    const edge = random();
    if (edge < 0.1) return lo;
    if (edge < 0.2) return hi;
    const v = lo + random() * (edge < 0.5 ? Math.min(64, hi - lo) : hi - lo);
    return whole ? Math.min(hi, Math.max(lo, Math.round(v))) : v;
  };
  // Free text has no bounds to draw from: each such argument draws from values of its kind.
  const texts = {
    'open_image.path': [files.image],
    'save_image.path': [files.out('png'), files.out('jpg'), files.out('webp'), files.out('txt')],
    'open_image.base64': [files.base64],
    'open_image.name': ['picture.png', 'photo.jpg'],
    'set_color.color': ['#ff0000', '#0f08', 'rgb(0, 0, 255)', 'teal'],
    'press_key.key': ['b', 'e', '[', ']', 'Escape'],
    'run_js.code': ['return 1 + 1', 'return app.layers.length'],
    'layer.name': ['Sky', 'Layer 9'],
  };
  // Keys a person's shortcut would turn into a dialog, and a reload of the page, are left out.
  const leftOut = new Set(['press_key.ctrl', 'press_key.alt', 'run_js.reload']);
  const color = ['#336699', 'red', 'rgba(10, 20, 30, 0.5)'];

  function value(schema, where) {
    if (schema.enum) return pick(schema.enum);
    if (schema.anyOf) return value(pick(schema.anyOf), where);
    switch (schema.type) {
      case 'boolean':
        return random() < 0.5;
      case 'integer':
      case 'number': {
        const whole = schema.type === 'integer';
        // An open bound is drawn from far as often as from near: a bound the program applies
        // but did not publish shows there.
        const far = random() < 0.5 ? 100000 : 20;
        const lo = schema.minimum ?? (schema.exclusiveMinimum !== undefined ? schema.exclusiveMinimum + 1 : -far);
        let hi = schema.maximum ?? lo + 2 * far;
        if (SMALL_SIDES.has(where)) hi = Math.min(hi, SMALL_SIDE);
        return between(lo, hi, whole);
      }
      case 'string':
        return pick(texts[where] ?? (where.endsWith('.color') ? color : ['text']));
      case 'array': {
        const n = (schema.minItems ?? 0) + Math.floor(random() * (EXTRA_ITEMS + 1));
        const count = Math.min(n, schema.maxItems ?? n);
        return Array.from({ length: count }, () => value(schema.items, where));
      }
      case 'object': {
        const out = {};
        for (const [key, sub] of Object.entries(schema.properties ?? {})) {
          if ((schema.required ?? []).includes(key) || random() < 0.3) out[key] = value(sub, `${where}.${key}`);
        }
        return out;
      }
      default:
        throw new Error(`no values for ${where}`);
    }
  }

  return (tool) => {
    const schema = tool.inputSchema;
    const args = {};
    for (const [key, sub] of Object.entries(schema.properties)) {
      const where = `${tool.name}.${key}`;
      if (leftOut.has(where)) continue;
      if (schema.required.includes(key) || random() < 0.5) args[key] = value(sub, where);
    }
    return args;
  };
}

test('calls valid by the published schemas are refused only as their descriptions state', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'ossel-contract-'));
  const s = await stdioSession();
  try {
    const rgba = new Uint8Array(8 * 8 * 4).fill(200);
    const png = encodePng(8, 8, rgba);
    writeFileSync(join(dir, 'in.png'), png);
    const files = { image: join(dir, 'in.png'), base64: png.toString('base64'), out: (ext) => join(dir, `out.${ext}`) };

    const { tools } = await s.client.listTools();
    assert.equal(tools.length, 27);
    const ajv = new Ajv({ strict: false, allErrors: true });
    const validators = new Map(tools.map((t) => [t.name, ajv.compile(t.inputSchema)]));
    // The host publishes the page's own lists: blend modes, and effects with their parameters.
    const state = JSON.parse((await s.client.callTool({ name: 'get_state', arguments: {} })).content[0].text);
    const byName = (name) => tools.find((t) => t.name === name).inputSchema.properties;
    const blendNames = byName('layer').blend_mode.anyOf.find((o) => o.type === 'string').enum;
    assert.deepEqual(blendNames.slice(0, state.blend_modes.length), state.blend_modes);
    const effectSchema = byName('apply_effect');
    assert.deepEqual(effectSchema.effect.enum, [...state.effects.map((e) => e.id), ...state.effects.map((e) => e.name)]);
    for (const effect of state.effects) {
      for (const p of effect.params) {
        const published = effectSchema.params.properties[p.name];
        assert.deepEqual([published.minimum, published.maximum, published.type], [p.min, p.max, p.step === 1 ? 'integer' : 'number'], `${effect.id}.${p.name}`);
      }
    }
    const random = lcg(SEED);
    const make = generator(random, files);

    const unstated = [];
    const outcomes = new Map(tools.map((t) => [t.name, { done: 0, refused: 0 }]));
    const run = async (name, args) => {
      const result = await s.client.callTool({ name, arguments: args }, undefined, { timeout: 240000 });
      return result.isError ? result.content[0].text : null;
    };
    // A small document to work on, and one again whenever a call has replaced it.
    const resetDocument = () => run('new_document', { width: 64, height: 48 });
    await resetDocument();
    for (let round = 0; round < CALLS_PER_TOOL; round++) {
      for (const tool of tools) {
        const args = make(tool);
        const valid = validators.get(tool.name);
        assert.ok(valid(args), `${tool.name} ${JSON.stringify(args)} is valid: ${ajv.errorsText(valid.errors)}`);
        const refusal = await run(tool.name, args);
        const tally = outcomes.get(tool.name);
        if (refusal === null) {
          tally.done++;
          continue;
        }
        tally.refused++;
        // The page refuses with one sentence, followed by the status messages of the call in
        // parentheses; the argument check joins a sentence per argument with "; ".
        const parts = statedBy(tool, refusal) === null ? [] : refusal.split('; ');
        for (const part of parts) {
          const fault = statedBy(tool, part);
          if (fault) unstated.push(`${tool.name} ${JSON.stringify(args).slice(0, 300)}: ${fault}`);
        }
      }
      await resetDocument();
    }
    assert.deepEqual(unstated, [], `seed ${SEED}`);
    // Most tools did their work at least once, so the run reached past the checks.
    const neverDone = [...outcomes].filter(([, t]) => t.done === 0).map(([name]) => name);
    assert.ok(neverDone.length <= 5, `never done: ${neverDone.join(', ')} (seed ${SEED})`);
  } finally {
    await s.close();
    rmSync(dir, { recursive: true, force: true });
  }
});
