// An agent on the live window through the official MCP SDK client, over standard input/output
// and over Streamable HTTP: connect, list, paint, view, save, undo, open; the guide's recipes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import Ajv2020 from 'ajv/dist/2020.js';
import { pageGate } from './lib/gate.mjs';
import { call, httpSession, parsed, pngSize, stdioSession } from './lib/mcp.mjs';

const white = { hex: '#ffffff', alpha: 1 };
// The calls of one of the guide's recipes, as its code block writes them.
const recipe = (guide, title) => {
  const block = guide.split(`### ${title}\n`)[1]?.split('```')[1];
  assert.ok(block, `the recipe "${title}"`);
  return block.trim().split('\n').map((line) => {
    const brace = line.indexOf('{');
    return [line.slice(0, brace).trim(), JSON.parse(line.slice(brace))];
  });
};
const pixel = async (client, x, y) => {
  const { hex, alpha } = parsed(await call(client, 'get_pixel', { x, y }));
  return { hex, alpha };
};
// The page decodes a file's bytes and reads its corner pixels (RGBA).
const cornersOf = async (client, bytes, type) => {
  const code = `const b = Uint8Array.from(atob(${JSON.stringify(bytes.toString('base64'))}), (c) => c.charCodeAt(0));
    const bmp = await createImageBitmap(new Blob([b], { type: ${JSON.stringify(type)} }));
    const g = new OffscreenCanvas(bmp.width, bmp.height).getContext('2d');
    g.drawImage(bmp, 0, 0);
    const w = bmp.width - 1, h = bmp.height - 1;
    return [[0, 0], [w, 0], [0, h], [w, h]].map(([x, y]) => Array.from(g.getImageData(x, y, 1, 1).data));`;
  return parsed(await call(client, 'run_js', { code })).result;
};

test('stdio: the SDK client paints, views, undoes, saves and opens on the live window', async () => {
  const s = await stdioSession({ G_MESSAGES_DEBUG: 'all' });
  const out = mkdtempSync(join(tmpdir(), 'ossel-mcp-out-'));
  try {
    const { client } = s;
    assert.deepEqual(client.getServerVersion(), { name: 'osselpaint', title: 'Ossel Paint', version: '1.0.2' });
    assert.match(client.getInstructions(), /^Ossel Paint is a layered raster paint app;/);

    const { tools } = await client.listTools();
    assert.equal(tools.length, 27);
    assert.equal(tools[0].name, 'guide');
    assert.equal(tools[26].name, 'run_js');
    const ajv = new Ajv2020({ strict: true });
    for (const tool of tools) assert.doesNotThrow(() => ajv.compile(tool.inputSchema), tool.name);

    const state = parsed(await call(client, 'get_state'));
    assert.deepEqual(state.document, { width: 1024, height: 704 });

    const stroke = parsed(await call(client, 'draw_stroke', { points: [[100, 100], [300, 300]], color: '#ff0000', size: 20, hardness: 100 }));
    assert.equal(stroke.state.last_edit, 'Brush stroke');
    assert.deepEqual(await pixel(client, 200, 200), { hex: '#ff0000', alpha: 1 });

    const view = await call(client, 'view_image');
    assert.equal(view.content[0].type, 'image');
    assert.equal(view.content[0].mimeType, 'image/png');
    assert.deepEqual(pngSize(Buffer.from(view.content[0].data, 'base64')), { width: 1024, height: 704 });
    assert.equal(view.content[1].text, 'Showing document area x=0 y=0 1024\u00d7704 at 1024\u00d7704');

    await call(client, 'history', { action: 'undo' });
    assert.deepEqual(await pixel(client, 200, 200), white);

    // A transparent document saved as JPEG is flattened over white.
    await call(client, 'new_document', { width: 64, height: 48, background: 'transparent' });
    await call(client, 'draw_shape', { shape: 'rect', x: 16, y: 12, width: 32, height: 24, color: '#0000ff', size: 4 });
    const png = parsed(await call(client, 'save_image', { path: join(out, 'pic.png') }));
    assert.equal(png.mime_type, 'image/png');
    assert.deepEqual(pngSize(readFileSync(join(out, 'pic.png'))), { width: 64, height: 48 });
    assert.equal(png.bytes, readFileSync(join(out, 'pic.png')).length);
    const jpg = parsed(await call(client, 'save_image', { path: join(out, 'pic.jpg') }));
    assert.equal(jpg.mime_type, 'image/jpeg');
    assert.deepEqual([...readFileSync(join(out, 'pic.jpg')).subarray(0, 3)], [0xff, 0xd8, 0xff]);

    for (const rgba of await cornersOf(client, readFileSync(join(out, 'pic.jpg')), 'image/jpeg')) {
      assert.equal(rgba[3], 255);
      for (const c of rgba.slice(0, 3)) assert.ok(c >= 248, `white corner: ${rgba}`);
    }
    for (const rgba of await cornersOf(client, readFileSync(join(out, 'pic.png')), 'image/png')) assert.equal(rgba[3], 0);

    await call(client, 'open_image', { path: join(out, 'pic.jpg') });
    assert.deepEqual(parsed(await call(client, 'get_state')).document, { width: 64, height: 48 });
    assert.deepEqual(await pixel(client, 0, 0), white);
    const missing = await client.callTool({ name: 'open_image', arguments: { path: join(out, 'none.png') } });
    assert.equal(missing.isError, true);
    assert.match(missing.content[0].text, /^Cannot read .*none\.png: /);

    // A slow call and a ping sent together both answer, the ping first: the call waits in the
    // page until the ping has answered.
    const order = [];
    const gate = await pageGate();
    try {
      const slow = call(client, 'run_js', { code: `${gate.awaits} return 7;` }).then((r) => {
        order.push('slow');
        return r;
      });
      await client.ping();
      order.push('ping');
      gate.release();
      assert.equal(parsed(await slow).result, 7);
      assert.deepEqual(order, ['ping', 'slow']);
    } finally {
      await gate.close();
    }

    assert.deepEqual(s.errors, [], 'standard output carried nothing but MCP messages');
    assert.match(s.stderr(), /DEBUG|INFO|MESSAGE/, 'the debug messages went to standard error');

    // Closing the client ends the program with status 0, before the SDK would resort to a signal.
    const child = s.transport._process;
    const exited = new Promise((r) => child.once('exit', (code, signal) => r({ code, signal })));
    await client.close();
    assert.deepEqual(await exited, { code: 0, signal: null });
  } finally {
    rmSync(out, { recursive: true, force: true });
    await s.close();
  }
});

test('HTTP: the guide recipes run end to end over Streamable HTTP', async () => {
  const s = await httpSession();
  const out = mkdtempSync(join(tmpdir(), 'ossel-mcp-out-'));
  try {
    const { client } = s;
    await client.ping();
    const guide = await call(client, 'guide');
    assert.match(guide.content[0].text, /^# Ossel Paint — guide for AI agents/);
    assert.deepEqual(parsed(await call(client, 'get_state')).document, { width: 1024, height: 704 });

    // A simple scene.
    const scene = join(out, 'scene.png');
    for (const [tool, args] of [
      ['new_document', { width: 800, height: 600 }],
      ['select', { mode: 'rect', x: 0, y: 0, width: 800, height: 400 }],
      ['fill', { x: 10, y: 10, color: '#7ec8f0' }],
      ['select', { mode: 'rect', x: 0, y: 400, width: 800, height: 200 }],
      ['fill', { x: 10, y: 590, color: '#3f9b3f' }],
      ['layer', { action: 'add', name: 'Sun' }],
      ['select', { mode: 'ellipse', x: 560, y: 60, width: 140, height: 140 }],
      ['fill', { x: 630, y: 130, color: '#ffd23f' }],
      ['select', { mode: 'none' }],
      ['view_image', {}],
      ['save_image', { path: scene }],
    ])
      await call(client, tool, args);
    const px = async (x, y) => (await pixel(client, x, y)).hex;
    assert.equal(await px(10, 10), '#7ec8f0');
    assert.equal(await px(10, 590), '#3f9b3f');
    assert.equal(await px(630, 130), '#ffd23f');
    assert.deepEqual(pngSize(readFileSync(scene)), { width: 800, height: 600 });

    await call(client, 'apply_effect', { effect: 'invert' });
    await call(client, 'history', { action: 'undo' });
    await call(client, 'open_image', { path: scene });
    // Editing a photo (the scene stands in for it).
    const edited = join(out, 'scene-edited.jpg');
    await call(client, 'apply_effect', { effect: 'brightness-contrast', params: { brightness: 0.1, contrast: 1.2 } });
    await call(client, 'apply_effect', { effect: 'hue-saturation', params: { saturation: 1.3 } });
    const resized = parsed(await call(client, 'transform', { operation: 'resize', width: 400 }));
    assert.deepEqual(resized.state.document, { width: 400, height: 300 });
    const saved = parsed(await call(client, 'save_image', { path: edited, quality: 0.9 }));
    assert.equal(saved.mime_type, 'image/jpeg');
    assert.deepEqual([...readFileSync(edited).subarray(0, 2)], [0xff, 0xd8]);
    await call(client, 'open_image', { path: scene });

    // Blurring only the background, then cutting an object onto its own layer: the two recipes
    // as the guide writes them, one after the other.
    const text = guide.content[0].text;
    for (const [tool, args] of recipe(text, 'Blurring only the background')) await call(client, tool, args);
    assert.equal(parsed(await call(client, 'get_state')).layers.length, 2);
    assert.equal((await pixel(client, 500, 375)).alpha, 1, 'the sharp original shows through the cleared hole');
    const grass = await pixel(client, 500, 415);
    assert.equal((await pixel(client, 150, 350)).hex, '#7ec8f0', 'sky where the piece will land');
    const answers = {};
    for (const [tool, args] of recipe(text, 'Cutting an object onto its own layer')) {
      answers[`${tool} ${args.action ?? args.mode}`] = parsed(await call(client, tool, args));
      if (tool === 'clipboard' && args.action === 'cut') {
        assert.deepEqual(await pixel(client, 500, 375), { hex: '#000000', alpha: 0 }, 'cut out of the picture');
      }
    }
    const cut = answers['clipboard cut'];
    assert.deepEqual([cut.copied, cut.cut, cut.state.last_edit], [true, true, 'Cut']);
    assert.equal(answers['clipboard paste'].state.layer_count, 3);
    assert.deepEqual(await pixel(client, 150, 350), grass, 'the piece cut from under the sky landed there');
    // A second cut there finds the layer empty: it copies the merged picture, cuts nothing and says so.
    await call(client, 'layer', { action: 'select', index: 0 });
    await call(client, 'select', { mode: 'rect', x: 480, y: 360, width: 20, height: 20 });
    const again = parsed(await call(client, 'clipboard', { action: 'cut' }));
    assert.deepEqual([again.copied, again.cut, again.state.last_edit], [true, false, 'Paste']);
    assert.deepEqual(again.messages, ['Nothing cut — the layer "Image" is empty in the selection; copied 20 × 20 of transparent pixels']);

    // A tool failure is a result, not a protocol error.
    const bad = await client.callTool({ name: 'save_image', arguments: { path: 'relative.png' } });
    assert.deepEqual(bad, { content: [{ type: 'text', text: 'path must be an absolute path (got relative.png)' }], isError: true });
  } finally {
    rmSync(out, { recursive: true, force: true });
    await s.close();
  }
});

test('a page that reloads fails the waiting call at once, and the new page serves the next', async () => {
  const s = await stdioSession();
  try {
    const { client } = s;
    await call(client, 'get_state');
    const started = Date.now();
    // The page's own Reload (a script's location.reload() is refused: it would lose the document).
    const reload = "setTimeout(() => window.webkit.messageHandlers.osselpaintReload.postMessage('reload'), 100)";
    const lost = await client.callTool({
      name: 'run_js',
      arguments: { code: `${reload}; await new Promise(() => {});` },
    });
    assert.deepEqual(lost, {
      content: [{ type: 'text', text: 'Could not reach the page: the page was reloaded' }],
      isError: true,
    });
    assert.ok(Date.now() - started < 120000, 'long before the 180 s reply limit');
    assert.deepEqual(parsed(await call(client, 'get_state')).document, { width: 1024, height: 704 });
  } finally {
    await s.close();
  }
});

// The catalogue's bounds and the page's checks are two tables of the same rules: every bounded
// option of set_options is taken at its ends and refused just beyond them, and each tool's brush
// size has the same bounds.
test("the tool schemas' bounds are the page's: set_options at and beyond each end", async () => {
  const s = await stdioSession();
  try {
    const { client } = s;
    const { tools } = await client.listTools();
    const options = tools.find((t) => t.name === 'set_options').inputSchema.properties;
    const bounded = Object.entries(options).filter(([, p]) => p.minimum !== undefined && p.maximum !== undefined);
    assert.ok(bounded.some(([name]) => name === 'size'));
    for (const [name, p] of bounded) {
      const step = p.type === 'integer' ? 1 : 0.01;
      for (const v of [p.minimum, p.maximum]) await call(client, 'set_options', { [name]: v });
      for (const v of [p.minimum - step, p.maximum + step]) {
        const r = await client.callTool({ name: 'set_options', arguments: { [name]: v } });
        assert.equal(r.isError, true, `${name} ${v} is refused`);
      }
    }
    for (const tool of tools) {
      const size = tool.inputSchema.properties?.size;
      if (!size || tool.name === 'set_options') continue;
      assert.deepEqual([size.minimum, size.maximum], [options.size.minimum, options.size.maximum], `${tool.name} size`);
    }
  } finally {
    await s.close();
  }
});

// Arguments are checked against the published schemas before anything runs: the calls an agent
// was seen to make, each refused by name with what the argument takes, and nothing changed.
test('arguments outside the published schemas are refused by name before anything runs', async () => {
  const s = await stdioSession();
  try {
    const { client } = s;
    const refused = async (name, args) => {
      const r = await client.callTool({ name, arguments: args });
      assert.equal(r.isError, true, `${name} ${JSON.stringify(args)} is refused`);
      return r.content[0].text;
    };
    const before = parsed(await call(client, 'get_state'));
    assert.equal(await refused('draw_stroke', { points: [[10, 10], [200, 10]], colour: '#ff0000' }),
      'unknown argument colour \u2014 did you mean color?');
    assert.equal(await refused('view', { cursor_size: 'large', zoom: 16, ' 5 ': [1] }),
      'unknown argument " 5 " \u2014 view takes cursor_size, fit and zoom');
    assert.equal(await refused('draw_shape', { shape: 'rect', x: '100', y: 0, width: 5, height: 5 }), 'x must be a number from -16384 to 16384 (got "100")');
    assert.equal(await refused('fill', { x: 10, y: 10, fill_tolerance: 10.5 }), 'fill_tolerance must be an integer from 0 to 128 (got 10.5)');
    assert.match(await refused('run_js', { cancel: true, code: 'return 5' }), /^code and cancel exclude each other: /);
    assert.equal(await refused('run_js', { cancel: 'yes' }), 'cancel must be true or false (got "yes")');
    assert.equal(await refused('draw_line', { points: [[0, 0], [1, 1], [2, 2], [3, 'a']] }), 'points[3][1] must be a number from -16384 to 16384 (got "a")');
    const after = parsed(await call(client, 'get_state'));
    assert.deepEqual([after.history, after.cursor_size, after.zoom, after.color], [before.history, before.cursor_size, before.zoom, before.color]);

    // What the schemas publish, the page takes: a blend mode by index, tools by the toolbar's keys.
    const { tools } = await client.listTools();
    const toolKeys = tools.find((t) => t.name === 'select_tool').inputSchema.properties.tool.enum;
    assert.deepEqual(toolKeys, after.tools);
    assert.equal(parsed(await call(client, 'layer', { action: 'update', blend_mode: 1 })).layers[0].blend_mode, 'Multiply');
    assert.equal(parsed(await call(client, 'run_js', { code: 'return 5', cancel: false })).result, 5);

    // A curve too long for the core is refused in the call's own terms.
    const many = Array.from({ length: 100000 }, (_, i) => [i % 1000, (i * 7) % 700]);
    assert.match(await refused('draw_line', { points: many, curved: true }), /^points must hold at most 62500 points for a curve \(got 100000\)/);
  } finally {
    await s.close();
  }
});
