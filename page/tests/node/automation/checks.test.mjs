import { test } from 'node:test';
import assert from 'node:assert/strict';
import { checkEffectParams, nearestName, refuseUnused } from '../../../src/automation/checks.js';

// Parameter records as the effect modules give them.
const param = (key, min, max, step, value) => ({ key, label: key.slice(1), min, max, step, value });
const hueSaturation = {
  id: 'hue-saturation',
  params: [param('uHue', -180, 180, 1, 0), param('uSaturation', 0, 2, 0.01, 1), param('uValue', 0, 2, 0.01, 1)],
};
const pixelate = { id: 'pixelate', params: [param('uCell', 2, 64, 1, 8)] };
const invert = { id: 'invert', params: [] };

const errorOf = (fn) => {
  try {
    fn();
  } catch (e) {
    return e.message;
  }
  return '(passes)';
};

test('effect parameters: their own names, the documented other name, ranges, whole steps', () => {
  assert.deepEqual(checkEffectParams(hueSaturation, undefined), { uHue: 0, uSaturation: 1, uValue: 1 });
  assert.deepEqual(checkEffectParams(hueSaturation, { hue: -30, lightness: 1.5, saturation: null }), { uHue: -30, uSaturation: 1, uValue: 1.5 });
  assert.deepEqual(checkEffectParams(pixelate, { cell: 12 }), { uCell: 12 });
  const refusals = [
    [hueSaturation, { Saturation: 0 }, 'unknown argument params.Saturation — did you mean saturation?'],
    [hueSaturation, { uSaturation: 0 }, 'unknown argument params.uSaturation — did you mean saturation?'],
    [hueSaturation, { value: 0.5, lightness: 2 }, 'params.value and params.lightness exclude each other: lightness is another name for value'],
    [hueSaturation, { lightness: 2, value: 0.5 }, 'params.lightness and params.value exclude each other: lightness is another name for value'],
    [hueSaturation, { radius: 3 }, 'params.radius is not a parameter of hue-saturation — hue-saturation takes hue, saturation, value and lightness'],
    [hueSaturation, { hue: 12.5 }, 'params.hue must be a whole number between -180 and 180 (got 12.5)'],
    [hueSaturation, { saturation: 2.5 }, 'params.saturation must be between 0 and 2 (got 2.5)'],
    [pixelate, { cell: 4.5 }, 'params.cell must be a whole number between 2 and 64 (got 4.5)'],
    [pixelate, { Cell: 100 }, 'unknown argument params.Cell — did you mean cell?'],
    [invert, { amount: 1 }, 'params.amount is not a parameter of invert — invert takes none'],
    [invert, [1], 'params must be an object of numbers, such as {"radius": 4}'],
  ];
  for (const [effect, params, text] of refusals) assert.equal(errorOf(() => checkEffectParams(effect, params)), text, JSON.stringify(params));
});

test('nearest names are slips, not guesses; arguments a mode does not use are refused by name', () => {
  const names = ['color', 'size', 'center_x', 'brush_style'];
  const cases = [['colour', 'color'], ['COLOR', 'color'], ['center-x', 'center_x'], ['brushstyle', 'brush_style'], ['z', ''], ['opacity', '']];
  for (const [typed, near] of cases) assert.equal(nearestName(typed, names), near, typed);
  assert.equal(errorOf(() => refuseUnused({ index: 2 }, ['index'], 'action undo', 'only jump takes it')),
    'index is not used with action undo (only jump takes it)');
  assert.equal(errorOf(() => refuseUnused({ index: null }, ['index'], 'action undo', '')), '(passes)');
});
