import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parseKeyText } from '../../../src/automation/keys.js';

test('key texts: characters, names in any case, modifiers written before them', () => {
  const key = (k, mods = {}) => ({ key: k, ctrl: false, shift: false, alt: false, ...mods });
  const cases = [
    ['b', key('b')],
    [']', key(']')],
    ['+', key('+')],
    ['Enter', key('Enter')],
    ['escape', key('Escape')],
    ['Esc', key('Escape')],
    ['Space', key(' ')],
    [' ', key(' ')],
    ['ArrowLeft', key('ArrowLeft')],
    ['ctrl+z', key('z', { ctrl: true })],
    ['Ctrl+Shift+Z', key('Z', { ctrl: true, shift: true })],
    ['control+alt+Delete', key('Delete', { ctrl: true, alt: true })],
    ['ctrl++', key('+', { ctrl: true })],
    ['shift+Tab', key('Tab', { shift: true })],
    ['ctrlz', null],
    ['ctrl+', null],
    ['+z', null],
    ['ctrl+zz', null],
    ['meta+z', null],
    ['hyper+z', null],
    ['F13', null],
    ['', null],
    [5, null],
  ];
  for (const [text, parsed] of cases) assert.deepEqual(parseKeyText(text), parsed, JSON.stringify(text));
});
