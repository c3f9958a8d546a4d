import { test } from 'node:test';
import assert from 'node:assert/strict';
import { decodeBase64Bytes, encodeBase64, parseImageRecord } from '../../../src/files/base64.js';

const ascii = (s) => new TextEncoder().encode(s);

test('the host record is read from its bytes: fields in order, data decoded, null kept', () => {
  for (const n of [0, 1, 2, 3, 4, 5, 255, 256, 1000]) {
    const bytes = Uint8Array.from({ length: n }, (_, i) => (i * 37 + 11) & 255);
    const data = Buffer.from(bytes).toString('base64');
    assert.equal(encodeBase64(bytes), data, `encode ${n}`);
    const path = '/tmp/a "quoted", \\ ,"data":" ä.png';
    const text = `{"path":${JSON.stringify(path)},"name":"a.png","format":"png","data":"${data}"}`;
    const record = parseImageRecord(ascii(text));
    assert.equal(record.path, path);
    assert.equal(record.name, 'a.png');
    assert.equal(record.format, 'png');
    assert.deepEqual([...record.bytes], [...bytes], `decode ${n}`);
  }
  assert.equal(parseImageRecord(ascii('null')), null);
  assert.deepEqual(parseImageRecord(ascii('{"path":"/a.png","name":"a.png","format":"png"}')), {
    path: '/a.png', name: 'a.png', format: 'png',
  });
});

test('malformed Base64 is refused', () => {
  for (const bad of ['QUJ', 'QU=D', 'Q===', 'QU D', 'QU-D']) {
    assert.throws(() => decodeBase64Bytes(ascii(bad)), /Invalid Base64/, bad);
  }
  assert.throws(() => parseImageRecord(ascii('{"path":"/a","name":"a","format":"png","data":"QUJD"')), /malformed/);
});
