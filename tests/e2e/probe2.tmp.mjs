import { call, parsed, stdioSession } from './lib/mcp.mjs';
const s = await stdioSession();
const js = async (code) => parsed(await call(s.client, 'run_js', { code }, {timeout: 600000})).result;
try {
  for (let k = 0; k < 3; k++) {
  let t = performance.now();
  await call(s.client, 'new_document', { width: 4096, height: 4096 });
  console.log('new_document over MCP', (performance.now() - t).toFixed(0));
  }
  console.log(await js(`
  const A = window.__app; const w=4096,h=4096;
  const gl = A.compositor.renderer.getContext();
  const out = [];
  const wrap = (obj, name, label) => { const f = obj[name]; obj[name] = function (...a) { const t = performance.now(); const r = f.apply(this, a); const cpu = performance.now() - t; gl.finish(); out.push(label + ' ' + cpu.toFixed(0) + '/' + (performance.now() - t).toFixed(0)); return r; }; };
  wrap(A.history, 'clear', 'history.clear');
  wrap(A.compositor, 'resize', 'resize');
  wrap(A.compositor, 'makeTarget', 'makeTarget');
  wrap(A.brushEngine, 'fillRect', 'fillRect');
  wrap(A.brushEngine, 'prepareFor', 'prepareFor');
  wrap(A, 'onDocumentResized', 'onDocumentResized');
  wrap(A, 'zoomToFit', 'zoomToFit');
  wrap(A.compositor.bytes, 'fresh', 'bytes.fresh');
  const t = performance.now();
  A.newDocument(w, h);
  out.push('call ' + (performance.now() - t).toFixed(0));
  await new Promise((r) => setTimeout(r, 0));
  out.push('after microtasks ' + (performance.now() - t).toFixed(0));
  await new Promise((r) => requestAnimationFrame(r));
  out.push('frame cb start ' + (performance.now() - t).toFixed(0));
  await new Promise((r) => requestAnimationFrame(r));
  gl.finish();
  out.push('next frame ' + (performance.now() - t).toFixed(0));
  return out.join(', ');`));
} finally { await s.close(); }
