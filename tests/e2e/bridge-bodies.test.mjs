// No script in the page can end the program through the command bridge: an agent's run_js sends
// every kind of body a script can make, through the page's own bridge, straight at the host's
// schemes (with whatever key the page can find), from a frame and from a worker. Each is served or
// refused with a clear error, and the program goes on answering.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { call, parsed, stdioSession } from './lib/mcp.mjs';

// Defines bodies(): each kind of body a script can hand to fetch, fresh each time (a stream is
// read once).
const bodiesCode = `
const bodies = () => {
  const bytes = new TextEncoder().encode('{}');
  const form = new FormData();
  form.append('a', new Blob(['{}']));
  return {
    text: '{}',
    Uint8Array: bytes,
    ArrayBuffer: bytes.buffer,
    Blob: new Blob(['{}']),
    File: new File(['{}'], 'a.json'),
    FormData: form,
    URLSearchParams: new URLSearchParams('a=1'),
    ReadableStream: new ReadableStream({ start(c) { c.enqueue(bytes); c.close(); } }),
  };
};
`;

// Posts each body with fetchIn (a window's or a worker's fetch) to each [name, url] of routes, with
// the key if the page still shows one.
const rawCode = (routes) => `
const routes = ${JSON.stringify(routes)};
const key = globalThis.__osselpaintInvokeKey;
const out = {};
for (const [route, url] of routes) {
  for (const [kind, body] of Object.entries(bodies())) {
    try {
      const headers = key ? { 'Ossel-Invoke-Key': key } : {};
      const r = await fetchIn(url, { method: 'POST', headers, body, duplex: 'half' });
      out[route + ' ' + kind] = { status: r.status, text: await r.text() };
    } catch (e) {
      out[route + ' ' + kind] = { error: String(e && e.message || e) };
    }
  }
}
`;

const schemeRoutes = [
  ['invoke', 'osselpaint://localhost/__invoke/read_image_file'],
  ['core', 'ossel-core://localhost/call'],
];
const kinds = ['text', 'Uint8Array', 'ArrayBuffer', 'Blob', 'File', 'FormData', 'URLSearchParams', 'ReadableStream'];

// Each raw post is refused (never a 200) with a message, or fails in the page with one.
function assertRefused(answers, where) {
  for (const route of Object.keys(answers).map((k) => k.split(' ')[0]).filter((r, i, all) => all.indexOf(r) === i)) {
    for (const kind of kinds) {
      const a = answers[`${route} ${kind}`];
      assert.ok(a, `${where}: ${route} ${kind} was tried`);
      const text = a.error ?? a.text;
      assert.ok(a.status !== 200 && typeof text === 'string' && text.length > 0, `${where}: ${route} ${kind}: ${JSON.stringify(a)}`);
    }
  }
}

async function alive(client) {
  assert.equal(parsed(await call(client, 'run_js', { code: 'return 6 * 7;' })).result, 42, 'the page still answers');
  assert.ok(parsed(await call(client, 'get_state')), 'the host still answers');
}

test('every body kind through every route is served or refused, and the program lives on', { timeout: 300000 }, async () => {
  const s = await stdioSession();
  try {
    // The issue's own snippet first.
    const snippet = await call(s.client, 'run_js', {
      code: `const k = globalThis.__osselpaintInvokeKey;
        const r = await fetch('osselpaint://localhost/__invoke/read_image_file', {method: 'POST', headers: {'Ossel-Invoke-Key': k}, body: new Blob(['{}'])});
        return { status: r.status, text: await r.text() };`,
    });
    const first = parsed(snippet).result;
    assert.notEqual(first.status, 200);
    assert.ok(first.text.length > 0, JSON.stringify(first));
    await alive(s.client);

    // The page's own bridge is out of a script's reach: neither a key nor the sender is shown
    // (the sender's refusals of other bodies are tested in the page).
    const shown = parsed(
      await call(s.client, 'run_js', { code: 'return [typeof globalThis.__osselpaintInvokeKey, typeof globalThis.__osselpaintInvoke];' }),
    ).result;
    assert.deepEqual(shown, ['undefined', 'undefined']);

    // Straight at the schemes from the page.
    const page = parsed(
      await call(s.client, 'run_js', { code: `${bodiesCode} const fetchIn = fetch; ${rawCode(schemeRoutes)} return out;` }),
    ).result;
    assertRefused(page, 'page');
    await alive(s.client);

    // From a frame of the page's own origin.
    const frame = parsed(
      await call(s.client, 'run_js', {
        code: `const f = document.createElement('iframe');
          document.body.append(f);
          try {
            const w = f.contentWindow;
            const fetchIn = (url, init) => w.fetch(url, init);
            const Blob = w.Blob, File = w.File, FormData = w.FormData;
            ${bodiesCode} ${rawCode(schemeRoutes)} return out;
          } finally { f.remove(); }`,
      }),
    ).result;
    assertRefused(frame, 'frame');
    await alive(s.client);

    // From a worker, handed the page's key if there is one.
    const worker = parsed(
      await call(s.client, 'run_js', {
        code: `const source = ${JSON.stringify(bodiesCode)} + 'const fetchIn = fetch;' + ${JSON.stringify(rawCode(schemeRoutes))}.replace('globalThis.__osselpaintInvokeKey', 'self.key');
          let w;
          try {
            w = new Worker(URL.createObjectURL(new Blob(['onmessage = async (e) => { self.key = e.data; ' + source + ' postMessage(out); };'], { type: 'text/javascript' })));
          } catch (err) {
            return { refusedByPolicy: err.name };
          }
          try {
            return await new Promise((resolve, reject) => {
              w.onmessage = (e) => resolve(e.data);
              w.onerror = (e) => reject(new Error('the worker failed: ' + e.message));
              w.postMessage(globalThis.__osselpaintInvokeKey);
            });
          } finally { w.terminate(); }`,
      }),
    ).result;
    // The page's script policy lets no script of a worker's own run; were one made, the bridge
    // would still refuse it.
    if (worker.refusedByPolicy) assert.equal(worker.refusedByPolicy, 'SecurityError');
    else assertRefused(worker, 'worker');
    await alive(s.client);
  } finally {
    await s.close();
  }
});

