import { call, parsed, stdioSession } from './lib/mcp.mjs';
const s = await stdioSession();
const js = async (code) => parsed(await call(s.client, 'run_js', { code }, {timeout: 600000})).result;
try {
  console.log(await js(`
  const A = window.__app; const gl = A.compositor.renderer.getContext(); const n = 4096; const out = [];
  const time = (label, fn) => { const t = performance.now(); fn(); const cpu = performance.now() - t; gl.finish(); out.push(label + ' ' + cpu.toFixed(0) + '/' + (performance.now() - t).toFixed(0)); };
  for (let k = 0; k < 2; k++) {
    const a = gl.createTexture(); gl.bindTexture(gl.TEXTURE_2D, a);
    time('texImage2D null', () => gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, n, n, 0, gl.RGBA, gl.UNSIGNED_BYTE, null));
    const fb = gl.createFramebuffer(); gl.bindFramebuffer(gl.FRAMEBUFFER, fb);
    time('attach+clear', () => { gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, a, 0); gl.clearColor(0,0,0,0); gl.clear(gl.COLOR_BUFFER_BIT); });
    time('clear again', () => { gl.clear(gl.COLOR_BUFFER_BIT); });
    const b = gl.createTexture(); gl.bindTexture(gl.TEXTURE_2D, b);
    time('texStorage2D', () => gl.texStorage2D(gl.TEXTURE_2D, 1, gl.RGBA8, n, n));
    time('attach+clear', () => { gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, b, 0); gl.clear(gl.COLOR_BUFFER_BIT); });
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    time('delete', () => { gl.deleteTexture(a); gl.deleteTexture(b); gl.deleteFramebuffer(fb); });
  }
  A.compositor.renderer.resetState();
  return out.join(', ');`));
} finally { await s.close(); }
