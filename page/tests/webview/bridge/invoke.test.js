import { test, assert } from '../../harness.js';
import { HostError, invoke, post } from '../../../src/bridge/invoke.js';
import { createHostFiles } from '../../../src/files/host-files.js';

test('invoke answers a command with its JSON value', async () => {
  assert.equal(await invoke('update_platform'), 'linux-x64');
});

test('invoke rejects with the host text, as message and as string', async () => {
  const err = await assert.rejects(invoke('automation_take_blob', { id: 987654321 }), 'No pending image 987654321');
  assert.ok(err instanceof HostError);
  assert.equal(String(err), 'No pending image 987654321');
});

test('names are exact: another case or an unknown name is refused', async () => {
  await assert.rejects(invoke('Update_platform'), 'Unknown command Update_platform');
  await assert.rejects(invoke('nothing_here'), 'Unknown command nothing_here');
});

test('arguments are decoded strictly before a body runs', async () => {
  await assert.rejects(invoke('read_image_file', {}), /missing required key path/);
  await assert.rejects(invoke('read_image_file', { path: 5 }), /invalid type: an integer, expected a string/);
  await assert.rejects(invoke('automation_set_http', { enabled: 'yes' }), /expected a boolean/);
  await assert.rejects(invoke('automation_take_blob', { id: -1 }), /expected an unsigned 64-bit integer/);
  await assert.rejects(invoke('automation_take_blob', { id: 1.5 }), /expected an unsigned 64-bit integer/);
});

test('task commands answer through the blocking pool', async () => {
  await assert.rejects(invoke('read_image_file', { path: '/x.png' }), 'No such file or directory (os error 2)');
  const many = await Promise.allSettled([1, 2, 3, 4].map(() => invoke('pick_image_file')));
  assert.ok(many.every((r) => r.status === 'rejected' && r.reason.message === 'File dialogs are not available in this window'));
});

test('the bridge carries text and bytes and refuses every other body by name', async () => {
  const bytes = new TextEncoder().encode('{}');
  const served = { text: '{}', Uint8Array: bytes, ArrayBuffer: bytes.buffer, 'a view into a larger buffer': new Uint8Array(new TextEncoder().encode('x{}x').buffer, 1, 2) };
  for (const [kind, body] of Object.entries(served)) {
    const answer = await post('update_platform', body);
    assert.equal(answer.json, true, kind);
    assert.equal(new TextDecoder().decode(answer.bytes), '"linux-x64"', kind);
  }
  const form = new FormData();
  form.append('a', new Blob(['{}']));
  const refused = {
    Blob: new Blob(['{}']),
    File: new File(['{}'], 'a.json'),
    FormData: form,
    URLSearchParams: new URLSearchParams('a=1'),
    ReadableStream: new ReadableStream(),
    DataView: new DataView(bytes.buffer),
    Object: {},
  };
  for (const [kind, body] of Object.entries(refused))
    await assert.rejects(post('update_platform', body), `The command bridge takes text or bytes, not a ${kind}`);
  for (const body of [undefined, null, 5, Object.create(null)])
    await assert.rejects(post('update_platform', body), 'The command bridge takes text or bytes, not this value');
  // A getter that throws names nothing and breaks nothing.
  const hostile = new Proxy({}, { get() { throw new Error('no'); } });
  await assert.rejects(post('update_platform', hostile), 'The command bridge takes text or bytes, not this value');
  assert.equal(await invoke('update_platform'), 'linux-x64', 'the bridge still answers');
});

test('the sender is the page\'s alone: gone from the window, absent from frames', async () => {
  assert.equal(typeof globalThis.__osselpaintInvoke, 'undefined');
  assert.equal(typeof globalThis.__osselpaintInvokeKey, 'undefined', 'no key is shown to page script');
  const frame = document.createElement('iframe');
  document.body.append(frame);
  try {
    assert.equal(typeof frame.contentWindow.__osselpaintInvoke, 'undefined');
  } finally {
    frame.remove();
  }
});

test('a write of the file as bytes reaches the host whole and keeps its path rules', async () => {
  const host = createHostFiles();
  const png = new Blob([Uint8Array.of(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 1)]);
  await assert.rejects(host.write('/tmp/ossel-never-chosen.png', png), 'Choose the image with Open or Save As before saving to it.');
  await assert.rejects(host.write('relative.png', png), 'Choose an absolute image path.');
  await assert.rejects(host.write('/tmp/ä "quoted".png', png), 'Choose the image with Open or Save As before saving to it.');
});
