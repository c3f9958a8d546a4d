import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BytePool, POOL_MIN_BYTES } from '../../../src/engine/byte-pool.js';

const BIG = POOL_MIN_BYTES;
const OTHER = POOL_MIN_BYTES * 2;

// Fresh arrays are counted, and stand-ins: only their length matters to the pool.
function pool(options = {}) {
  const made = [];
  const fresh = (n) => {
    const a = { length: n, id: made.length };
    made.push(a);
    return a;
  };
  const later = [];
  const defer = (fn) => later.push(fn);
  const settle = () => later.splice(0).forEach((fn) => fn());
  return { made, settle, pool: new BytePool({ fresh, maxBytes: 3 * BIG, ahead: false, defer, ...options }) };
}

test('a given array is taken again for its size only; small ones are never kept', () => {
  const { made, pool: p } = pool();
  const a = p.take(BIG);
  p.give(a);
  p.give(a);
  assert.equal(p.take(OTHER), made[1], 'another size is made fresh');
  assert.equal(p.take(BIG), a, 'the same array comes back');
  assert.notEqual(p.take(BIG), a, 'once');
  const longer = p.take(OTHER);
  p.give(longer);
  assert.notEqual(p.take(BIG), longer, 'a longer spare does not serve a smaller size');
  assert.deepEqual(p.spares, [longer], 'and stays for its own size');
  p.take(OTHER);
  const small = p.take(16);
  p.give(small);
  assert.notEqual(p.take(16), small);
  assert.equal(p.heldBytes(), 0);
});

test('spares of another size make way; one spare within the byte cap stays', () => {
  const { pool: p } = pool();
  const old = p.take(BIG);
  p.give(old);
  const [a, b] = [p.take(OTHER), p.take(OTHER)];
  p.give(a);
  assert.deepEqual(p.spares, [a], 'the old size is gone');
  p.give(b);
  assert.deepEqual(p.spares, [b], 'the newest stays');
  p.give({ length: 4 * BIG });
  assert.deepEqual(p.spares, [b], 'an array above the cap is not kept');
});

test('prepare keeps a spare ready after the task, unless one came back meanwhile', () => {
  const plain = pool();
  plain.pool.prepare(BIG);
  plain.settle();
  assert.equal(plain.made.length, 0, 'only where fresh arrays come faulted in');

  const { made, settle, pool: p } = pool({ ahead: true });
  p.prepare(BIG);
  p.prepare(BIG);
  assert.equal(made.length, 0, 'nothing is made while the task runs');
  settle();
  assert.equal(made.length, 1);
  assert.equal(p.take(BIG), made[0]);

  // A snapshot takes the spare; the history then drops an old entry and hands its array back.
  p.prepare(BIG);
  const back = { length: BIG };
  p.give(back);
  settle();
  assert.equal(made.length, 1, 'the array handed back serves');
  assert.deepEqual(p.spares, [back]);
  p.prepare(16);
  settle();
  assert.equal(made.length, 1, 'small arrays are cheap anyway');
});
