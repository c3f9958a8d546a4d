import { call, parsed, stdioSession } from './lib/mcp.mjs';
const s = await stdioSession();
const js = async (code) => parsed(await call(s.client, 'run_js', { code }, {timeout: 600000})).result;
try {
  console.log(await js(`
  const A = window.__app; const w=4096,h=4096;
  A.newDocument(w, h);
  for (let i = 1; i < 10; i++) { const layer = A.addLayer(); layer.opacity=0.8; A.brushEngine.fillRect(layer, i*w/40, i*h/40, w/2, h/2, {r:i/10,g:0.3,b:0.6,a:0.7}); }
  A.layerAction('add');
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  for (let i = 0; i < 200; i++) { await frame(); if (!A.framePending()) break; }
  const gl = A.compositor.renderer.getContext();
  const E = A.brushEngine; const out = [];
  const timed = (name, fn) => { const t = performance.now(); fn(); const cpu = performance.now() - t; gl.finish(); out.push(name + ' ' + cpu.toFixed(0) + '/' + (performance.now()-t).toFixed(0)); };
  const L = A.activeLayer();
  const o = { size: 60, hardness: 0.7, flow: 1, color: {r:1,g:0,b:0,a:1}, erase: false, chalk: false };
  timed('begin', () => E.beginStroke());
  timed('mask', () => E.setActiveSelectionMask(null));
  timed('segment', () => E.strokeSegment(2000, 2000, 2000, 2000, o));
  timed('preview', () => E.updateStrokePreview(L, false));
  timed('frame', () => A.renderNow());
  timed('segment2', () => E.strokeSegment(2000, 2000, 2100, 2000, o));
  timed('preview2', () => E.updateStrokePreview(L, false));
  timed('frame2', () => A.renderNow());
  timed('push', () => A.history.push(L, 'x'));
  timed('end', () => E.endStroke(L, false));
  timed('frame3', () => A.renderNow());
  return out.join(', ');`));
} finally { await s.close(); }
