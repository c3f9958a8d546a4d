import { test, assert } from '../../harness.js';
import { HostError, invoke } from '../../../src/bridge/invoke.js';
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

test('a call without the invoke key is refused', async () => {
  const res = await fetch('osselpaint://localhost/__invoke/update_platform', { method: 'POST', body: '{}' });
  assert.equal(res.status, 403);
  assert.equal(await res.text(), 'Invalid invoke key');
  const wrong = await fetch('osselpaint://localhost/__invoke/update_platform', {
    method: 'POST',
    body: '{}',
    headers: { 'Ossel-Invoke-Key': '0'.repeat(32) },
  });
  assert.equal(wrong.status, 403);
});

test('a write of the file as bytes reaches the host whole and keeps its path rules', async () => {
  const host = createHostFiles();
  const png = new Blob([Uint8Array.of(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 1)]);
  await assert.rejects(host.write('/tmp/ossel-never-chosen.png', png), 'Choose the image with Open or Save As before saving to it.');
  await assert.rejects(host.write('relative.png', png), 'Choose an absolute image path.');
  await assert.rejects(host.write('/tmp/ä "quoted".png', png), 'Choose the image with Open or Save As before saving to it.');
});
