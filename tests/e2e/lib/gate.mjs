// A local server that a page's script asks whether to go on: the test learns when the script has
// got there (reached) and lets it go when it chooses (release), not after a guessed time.
import { createServer } from 'node:http';

export async function pageGate() {
  let go = false;
  let reach;
  const reached = new Promise((r) => (reach = r));
  const server = createServer((req, res) => {
    reach();
    res.writeHead(200, { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'text/plain' });
    setTimeout(() => res.end(go ? 'go' : 'wait'), 20);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const url = JSON.stringify(`http://127.0.0.1:${server.address().port}/`);
  return {
    // Script that holds the page's main thread (synchronous requests) until released.
    holds: `for (;;) { const r = new XMLHttpRequest(); r.open('GET', ${url}, false); r.send(); if (r.responseText === 'go') break; }`,
    // Script that tells the test it got there, and goes on at once.
    tells: `{ const r = new XMLHttpRequest(); r.open('GET', ${url}, false); r.send(); }`,
    // Script that awaits the release and leaves the page free meanwhile.
    awaits: `for (;;) { if ((await (await fetch(${url})).text()) === 'go') break; }`,
    reached,
    release: () => (go = true),
    close: () => new Promise((r) => server.close(r)),
  };
}
