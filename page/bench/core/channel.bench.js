// The native core's two channels, step by step, on the bytes of a fill: a "bare echo" (a fill
// whose seed lies outside its selection returns its input unchanged, so the core's work is one
// copy), beside copies of the same bytes inside the page, the floor of any channel.
import { buildPacket, callFastChannel, fastChannelPresent, NATIVE_CORE_URL } from '../../src/core/native-core.js';

const SIZES = [[1024, 704], [4096, 4096]];
const ms = (v) => v.toFixed(1);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function echoArgs(w, h) {
  return [w, h, 0, 0, 1, 2, 3, 255, 0, 0, 1, 1, 0, 1, 1];
}

function timed(fn) {
  const t0 = performance.now();
  const value = fn();
  return [performance.now() - t0, value];
}

// The endpoint's steps, as callNativeCore takes them.
function endpointSteps(pixels, w, h) {
  const [pack, packet] = timed(() => buildPacket('bucket_fill', echoArgs(w, h), [pixels, null]));
  const xhr = new XMLHttpRequest();
  xhr.open('POST', NATIVE_CORE_URL, false);
  xhr.overrideMimeType('text/plain; charset=x-user-defined');
  const [request] = timed(() => xhr.send(packet));
  const [text, body] = timed(() => xhr.responseText);
  const [bytes, reply] = timed(() => {
    const out = new Uint8Array(body.length);
    for (let i = 0; i < body.length; i++) out[i] = body.charCodeAt(i) & 0xff;
    return out;
  });
  if (xhr.status !== 200 || reply[7] !== pixels[7]) throw new Error(`echo failed: ${xhr.status}`);
  return { pack, request, text, bytes, total: pack + request + text + bytes };
}

export async function run(report) {
  for (const [w, h] of SIZES) {
    const n = w * h * 4;
    const pixels = new Uint8Array(n);
    for (let i = 0; i < n; i += 4096) pixels[i] = i & 255;
    const mib = (n / 1048576).toFixed(1);
    const big = n > 1e7;

    const copies = [];
    const fresh = [];
    const into = new Uint8Array(n);
    for (let i = 0; i < 5; i++) {
      copies.push(timed(() => into.set(pixels))[0]);
      fresh.push(timed(() => new Uint8Array(n).set(pixels))[0]);
    }
    report(`${w}x${h} (${mib} MiB each way) floor: copy into an array in memory ${ms(median(copies))} ms; into a fresh array ${ms(median(fresh))} ms`);

    if (fastChannelPresent()) {
      const fast = [];
      for (let i = 0; i < 5; i++) {
        const [t, reply] = timed(() => callFastChannel('bucket_fill', echoArgs(w, h), [pixels, null]));
        if (reply.length !== n || reply[4096] !== pixels[4096]) throw new Error('fast echo failed');
        fast.push(t);
      }
      report(`${w}x${h} fast channel echo: ${ms(median(fast))} ms (median of 5; target 150 ms for 64 MiB)`);
    } else {
      report(`${w}x${h} fast channel: not loaded`);
    }

    const runs = [];
    for (let i = 0; i < (big ? 1 : 5); i++) runs.push(endpointSteps(pixels, w, h));
    const pick = (k) => ms(median(runs.map((r) => r[k])));
    report(`${w}x${h} endpoint echo: ${pick('total')} ms = packing ${pick('pack')} + request, dispatch and reply ${pick('request')} + reply text ${pick('text')} + text to bytes ${pick('bytes')}`);
  }
}
