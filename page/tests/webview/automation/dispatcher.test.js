import { test, assert } from '../../harness.js';
import { CommandError, checkInteger, checkNumber, checkOneOf, checkPoints } from '../../../src/automation/checks.js';
import { colourHex, parseColour } from '../../../src/automation/colour.js';
import { toJsonSafe } from '../../../src/automation/json-safe.js';
import { base64ToBytes, bytesToBase64 } from '../../../src/automation/base64.js';
import { COMMAND_NAMES, RUN_JS_CANCELLED, createDispatcher, installAutomation, pressesFinishedFirst } from '../../../src/automation/dispatcher.js';
import { busyWorkSettled, withBusy } from '../../../src/app/busy.js';
import { invoke } from '../../../src/bridge/invoke.js';
import { automationPage, fresh, host, labels, ok } from './fixture.js';

const errorOf = (fn) => {
  try {
    fn();
  } catch (err) {
    return err instanceof CommandError ? err.message : `not a CommandError: ${err}`;
  }
  return 'no error';
};

test('checkers: texts to numbers, bounds before rounding below and after it above, exact messages', () => {
  const cases = [
    [() => checkNumber('12', 'n'), 12],
    [() => checkNumber(' 7.5 ', 'n', 0, 10), 7.5],
    [() => checkNumber('', 'n'), 'n must be a number'],
    [() => checkNumber('   ', 'n'), 'n must be a number'],
    [() => checkNumber('abc', 'n'), 'n must be a number'],
    [() => checkNumber(true, 'n'), 'n must be a number'],
    [() => checkNumber(null, 'n'), 'n is required: a number'],
    [() => checkNumber(undefined, 'width', 1), 'width is required: a number of at least 1'],
    [() => checkInteger(undefined, 'x', 0, 199), 'x is required: an integer between 0 and 199'],
    [() => checkInteger(null, 'i', -Infinity, 9), 'i is required: an integer of at most 9'],
    [() => checkNumber(Infinity, 'n'), 'n must be a number'],
    [() => checkNumber(0.5, 'width', 1), 'width must be between 1 and Infinity (got 0.5)'],
    [() => checkNumber(-3, 'dx', -2, 2), 'dx must be between -2 and 2 (got -3)'],
    [() => checkInteger(8192.4, 'width', 1, 8192), 8192],
    [() => checkInteger(8192.5, 'width', 1, 8192), 'width must be between 1 and 8192 (got 8192.5)'],
    [() => checkInteger(0.6, 'width', 1, 8192), 'width must be between 1 and 8192 (got 0.6)'],
    [() => checkInteger(0.4, 'width', 1, 8192), 'width must be between 1 and 8192 (got 0.4)'],
    [() => checkInteger('2.5', 'i', 0, 9), 3],
    [() => checkInteger(-1.5, 'i', -1, 9), 'i must be between -1 and 9 (got -1.5)'],
    [() => checkInteger(-0.5, 'i', -1, 9), 0],
    [() => checkOneOf('jpg', 'format', ['png', 'jpg']), { value: 'jpg' }],
    [() => checkOneOf('PNG', 'format', ['png', 'jpg']), 'format must be one of: png, jpg'],
    [() => checkPoints([[1, 2], { x: '3', y: 4.5 }]), [{ x: 1, y: 2 }, { x: 3, y: 4.5 }]],
    [() => checkPoints([[1, 2]], 'points', 2), 'points needs at least 2 point(s)'],
    [() => checkPoints('1,2'), 'points must be a list of at least 1 [x, y] or {"x": x, "y": y} point(s)'],
    [() => checkPoints([[1, 2], [3]]), 'points[1].y is required: a number between -16384 and 16384'],
    [() => checkPoints([{ x: 1, y: 1 }, null], 'path'), 'path[1].x is required: a number between -16384 and 16384'],
    [() => checkPoints([[1, 'a']]), 'points[0].y must be a number'],
    [() => checkPoints(Array(100000).fill([1, 2])).length, { value: 100000 }],
    [() => checkPoints(Array(100001).fill([1, 2])), 'points must hold at most 100000 points (got 100001)'],
  ];
  for (const [fn, expected] of cases) {
    if (typeof expected === 'string') assert.equal(errorOf(fn), expected);
    else if (expected && Object.hasOwn(expected, 'value')) assert.equal(fn(), expected.value);
    else assert.deepEqual(fn(), expected);
  }
});

test('parseColour: hex of 3, 4, 6 and 8 digits, names, rgb() and hsl() forms, transparent, refusals', () => {
  const cases = [
    ['#abc', '#aabbcc', undefined],
    ['#abcd', '#aabbcc', 0xdd / 255],
    ['  #FF8800 ', '#ff8800', undefined],
    ['#11223380', '#112233', 0x80 / 255],
    ['orange', '#ffa500', undefined],
    ['rgb(10, 20, 30)', '#0a141e', undefined],
    ['rgba(10, 20, 30, 0.25)', '#0a141e', 0.25],
    ['hsl(120, 100%, 50%)', '#00ff00', undefined],
    ['transparent', '#000000', 0],
  ];
  for (const [text, hex, alpha] of cases) {
    const c = parseColour(text);
    assert.equal(colourHex(c), hex, text);
    if (alpha === undefined) assert.ok(!('a' in c), `${text} has no alpha`);
    else assert.near(c.a, alpha, 1e-9, text);
  }
  assert.equal(errorOf(() => parseColour('blurple')), 'color must be #rgb, #rrggbb, #rrggbbaa, rgb()/rgba() or a CSS colour name (got "blurple")');
  assert.equal(errorOf(() => parseColour('#12345')), 'color must be #rgb, #rrggbb, #rrggbbaa, rgb()/rgba() or a CSS colour name (got "#12345")');
  assert.equal(errorOf(() => parseColour('#ggg', document, 'paint')), 'paint must be #rgb, #rrggbb, #rrggbbaa, rgb()/rgba() or a CSS colour name (got "#ggg")');
  assert.equal(errorOf(() => parseColour(0xff0000)), 'color must be a CSS colour string such as "#ff8800"');
});

test('toJsonSafe: shared objects written once, typed arrays, functions, errors, depth, elements', () => {
  const shared = { a: 1 };
  const cyclic = { name: 'c' };
  cyclic.self = cyclic;
  const deep = { l1: { l2: { l3: { l4: { l5: { l6: { l7: { l8: 1 } } } } } } } };
  const div = document.createElement('div');
  div.id = 'probe';
  const out = toJsonSafe({
    first: shared,
    second: shared,
    cyclic,
    big: new Uint8Array(300),
    small: new Float32Array([1.5, 2]),
    fn: function named() {},
    arrow: (() => () => {})(),
    err: new RangeError('too far'),
    nums: [NaN, Infinity, -Infinity, 3],
    big64: 12n,
    missing: undefined,
    deep,
    el: div,
    span: document.createElement('span'),
    long: new Array(1500).fill(0),
  });
  assert.deepEqual(out.first, { a: 1 });
  assert.equal(out.second, '[circular]');
  assert.deepEqual(out.cyclic, { name: 'c', self: '[circular]' });
  assert.equal(out.big, '[Uint8Array length 300]');
  assert.deepEqual(out.small, [1.5, 2]);
  assert.equal(out.fn, '[function named]');
  assert.equal(out.arrow, '[function anonymous]');
  assert.equal(out.err, 'RangeError: too far');
  assert.deepEqual(out.nums, ['NaN', 'Infinity', '-Infinity', 3]);
  assert.equal(out.big64, '12');
  assert.equal(out.missing, null);
  // The argument is level 0, so `deep` is level 1 and l6's value level 7.
  assert.deepEqual(out.deep, { l1: { l2: { l3: { l4: { l5: { l6: '[…]' } } } } } });
  assert.equal(out.el, '<div#probe>');
  assert.equal(out.span, '<span>');
  assert.equal(out.long.length, 1000);
  assert.equal(toJsonSafe(undefined), null);
});

test('Base64: round trip over several slices, padding, invalid text refused', () => {
  const bytes = new Uint8Array(100001);
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7919) & 255;
  const text = bytesToBase64(bytes);
  assert.equal(text.length, Math.ceil(bytes.length / 3) * 4);
  assert.deepEqual(base64ToBytes(text), bytes);
  assert.equal(bytesToBase64(new Uint8Array([1, 2])), 'AQI=');
  assert.throws(() => base64ToBytes('*not base64*'), /./);
});

// A dispatcher over stand-in commands, to see the queue itself.
function gate() {
  let open;
  const promise = new Promise((resolve) => {
    open = resolve;
  });
  return { promise, open };
}

test('queue: calls run one at a time in call order; a failure does not block the next', async () => {
  const events = [];
  const first = gate();
  const commands = {
    get_state: async (args) => {
      events.push(`start ${args.n}`);
      if (args.n === 1) await first.promise;
      if (args.n === 2) throw new CommandError('refused');
      events.push(`end ${args.n}`);
      return { n: args.n };
    },
  };
  const d = createDispatcher(commands, () => 'summary');
  const replies = [1, 2, 3].map((n) => d.call('get_state', { n }));
  const order = [];
  replies.forEach((r, i) => r.then(() => order.push(i + 1)));
  while (events.length === 0) await Promise.resolve();
  // Room for a wrongly started second command to show itself.
  for (let i = 0; i < 20; i++) await Promise.resolve();
  assert.deepEqual(events, ['start 1'], 'the second waits for the first');
  first.open();
  const [a, b, c] = await Promise.all(replies);
  assert.deepEqual(events, ['start 1', 'end 1', 'start 2', 'start 3', 'end 3']);
  assert.deepEqual(order, [1, 2, 3]);
  assert.deepEqual(a, { ok: true, value: { n: 1 }, messages: [], summary: 'summary' });
  assert.deepEqual(b, { ok: false, error: 'refused', messages: [] });
  assert.equal(c.ok, true);
});

test('queue: a command that never settles gives way after the limit; the next one runs', async () => {
  const d = createDispatcher({ get_state: () => new Promise(() => {}), new_document: () => ({ done: true }) }, () => null, { limitMs: 30 });
  const stuck = d.call('get_state');
  const next = d.call('new_document');
  assert.deepEqual(await stuck, {
    ok: false, error: 'get_state did not finish within 0.03 s and was given up; it may still finish and change the document', messages: [],
  });
  assert.deepEqual((await next).value, { done: true });
});

test('cancel: run_js with cancel: true ends the running run_js at once, past the queue; the next command runs', async () => {
  const { globals } = automationPage();
  const { run } = globals.__osselpaintAutomation;
  const from = host.calls.length;
  // The cancel goes once the script runs: a cancel before it would find nothing to end.
  const running = new Promise((r) => (globalThis.__stuckRuns = r));
  const stuck = run(51, 'run_js', { code: 'globalThis.__stuckRuns(); await new Promise(() => {})' });
  const next = run(52, 'get_state', {});
  await running;
  delete globalThis.__stuckRuns;
  await run(53, 'run_js', { cancel: true, code: 'return 1' });
  await Promise.all([stuck, next]);
  await run(54, 'run_js', { cancel: true });
  const replies = host.calls.slice(from).filter((c) => c.command === 'automation_reply');
  assert.deepEqual(replies.map((c) => c.args.id), [53, 51, 52, 54]);
  assert.deepEqual(replies[0].args.reply.value, { cancelled: true });
  assert.ok(replies[0].args.reply.summary, 'the cancel answers with the document summary');
  assert.deepEqual(replies[1].args.reply, { ok: false, error: RUN_JS_CANCELLED, messages: [] });
  assert.equal(replies[2].args.reply.ok, true);
  assert.deepEqual(replies[3].args.reply.value, { cancelled: false }, 'nothing left to cancel');

  // Only a run_js is ended: any other command, cancelled while it runs, runs to its end.
  const started = gate();
  const finish = gate();
  const d = createDispatcher({
    get_state: async () => {
      started.open();
      await finish.promise;
      return { done: true };
    },
  }, () => null);
  const state = d.call('get_state');
  await started.promise;
  assert.equal(d.cancelRunJs(), false);
  finish.open();
  assert.deepEqual((await state).value, { done: true });
});

test('deadline: a command whose time ran out in the queue is never started; a stroke stops between points', async () => {
  const started = [];
  const first = gate();
  const d = createDispatcher({
    get_state: async (args) => {
      started.push(args.n);
      if (args.n === 1) await first.promise;
      return {};
    },
  }, () => null);
  const now = Date.now();
  const a = d.call('get_state', { n: 1 }, now + 60_000);
  const b = d.call('get_state', { n: 2 }, now - 1);
  const c = d.call('get_state', { n: 3 }, now + 60_000);
  first.open();
  assert.equal((await a).ok, true);
  assert.deepEqual(await b, { ok: false, error: 'get_state was not run: its time ran out while it waited behind earlier commands', messages: [] });
  assert.equal((await c).ok, true);
  assert.deepEqual(started, [1, 3], 'the late one never ran');

  // A command that awaits past its time is let go with a reply that says it may still finish.
  const slow = createDispatcher({ get_state: () => new Promise(() => {}) }, () => null);
  const given = await slow.call('get_state', {}, Date.now() + 30);
  assert.ok(/^get_state did not finish within 0\.0\d s and was given up; it may still finish and change the document$/.test(given.error), given.error);

  // The real stroke checks its time between points: once it is up, the stroke ends where it got to.
  const { app, globals } = automationPage();
  await fresh(200, 100);
  const points = Array.from({ length: 400 }, (_, i) => [i % 200, 50]);
  const realNow = Date.now;
  let ticks = 0;
  Date.now = () => realNow() + (ticks++ > 40 ? 3_600_000 : 0);
  let reply;
  try {
    const from = host.calls.length;
    await globals.__osselpaintAutomation.run(77, 'draw_stroke', { points, size: 4, color: '#ff0000' }, realNow() + 60_000);
    reply = host.calls.slice(from).find((x) => x.command === 'automation_reply').args.reply;
  } finally {
    Date.now = realNow;
  }
  assert.equal(reply.ok, false);
  assert.ok(/^draw_stroke was stopped after [\d.]+ s, when its time ran out: \d+ of 400 points were used, and what they did stays in the document \(history undo takes it back\)$/.test(reply.error), reply.error);
  assert.deepEqual(labels(app).slice(-1), ['Brush stroke'], 'the part drawn is one step');
  assert.ok(!app.toolManager.pointerDown, 'the gesture was ended');
});

test('real queue: a slow export then get_state reply in call order; unknown names then a working call', async () => {
  const { call } = await fresh(1024, 704);
  const order = [];
  const slow = call('export', { format: 'png' }).then((r) => {
    order.push('export');
    return r;
  });
  const quick = call('get_state').then((r) => {
    order.push('get_state');
    return r;
  });
  const [exported, state] = await Promise.all([slow, quick]);
  assert.deepEqual(order, ['export', 'get_state']);
  assert.ok(exported.ok && state.ok);
  for (const name of ['draw', 'constructor', 'toString', '__proto__']) {
    assert.deepEqual(await call(name, {}), { ok: false, error: `Unknown command "${name}"`, messages: [] });
  }
  const after = await call('get_state', null);
  assert.ok(after.ok);
  assert.deepEqual(after.summary, {
    document: { width: 1024, height: 704 },
    active_layer: { index: 0, name: 'Background' },
    layer_count: 1,
    selection: null,
    last_edit: null,
  });
});

test('replies carry the toasts raised while the command ran; an unexpected error is reported with its text', async () => {
  const { call } = await fresh();
  const chalk = await call('set_options', { brush_style: 'chalk' });
  assert.deepEqual(chalk.messages, ['Chalk — grainy strokes; palette restricted to chalk colours']);
  const thrown = await call('run_js', { code: "app.toast('one'); app.toast('two'); throw new TypeError('bad thing')" });
  assert.deepEqual(thrown, { ok: false, error: 'bad thing', messages: ['one', 'two'] });
  const text = await call('run_js', { code: "throw 'plain text'" });
  assert.equal(text.error, 'plain text');
  const syntax = await call('run_js', { code: 'return )' });
  assert.equal(syntax.ok, false);
  assert.ok(/./.test(syntax.error));
  assert.deepEqual((await call('get_state')).messages, [], 'the next command starts with an empty list');
});

test('run_js awaiting call runs that command at once inside it, sharing its messages; later calls queue', async () => {
  const { call } = await fresh();
  const reply = await call('run_js', {
    code: `
      app.toast('before');
      const inner = await call('set_options', { brush_style: 'chalk' });
      const state = await call('get_state');
      return { inner: inner.messages, size: state.value.document, ok: inner.ok };`,
  });
  assert.ok(reply.ok, reply.error);
  assert.deepEqual(reply.value.result, {
    inner: ['before', 'Chalk — grainy strokes; palette restricted to chalk colours'],
    size: { width: 200, height: 100 },
    ok: true,
  });
  assert.deepEqual(reply.messages, ['before', 'Chalk — grainy strokes; palette restricted to chalk colours']);
  // A call the script leaves running after it returned goes through the queue.
  const later = await call('run_js', { code: "window.__later = call('get_state'); return 1" });
  assert.ok(later.ok);
  assert.ok((await window.__later).ok);
  delete window.__later;
});

test('run answers through automation_reply with the id; globals and automation_ready once', async () => {
  const { globals } = automationPage();
  assert.deepEqual(globals.__osselpaint.commands, [...COMMAND_NAMES]);
  assert.equal(COMMAND_NAMES.length, 25);
  assert.deepEqual(Object.keys(globals.__osselpaintAutomation), ['run']);
  assert.equal(host.calls.filter((c) => c.command === 'automation_ready').length, 1);
  host.calls.length = 0;
  await globals.__osselpaintAutomation.run(41, 'nope', {});
  await globals.__osselpaintAutomation.run(42, 'get_state', {});
  const replies = host.calls.filter((c) => c.command === 'automation_reply');
  assert.deepEqual(replies.map((c) => c.args.id), [41, 42]);
  assert.deepEqual(replies[0].args.reply, { ok: false, error: 'Unknown command "nope"', messages: [] });
  assert.equal(replies[1].args.reply.value.version, '1.0.2 (35)');
  assert.deepEqual(JSON.parse(JSON.stringify(replies[1].args.reply)), replies[1].args.reply, 'the envelope is plain JSON');
  assert.deepEqual((await ok('get_state')).tools.length, 14);
});

test('a reply the host refuses (over its size limit) still answers the caller at once, with the reason', async () => {
  const { app, hooks } = automationPage();
  const sent = [];
  const refusing = async (command, args) => {
    if (command !== 'automation_reply') return null;
    sent.push(args);
    if (sent.length === 1) throw new Error('The answer is larger than the 512 MiB a reply to an agent may hold');
    return null;
  };
  const globals = {};
  installAutomation(app, hooks, { invoke: refusing, globals });
  await globals.__osselpaintAutomation.run(61, 'get_state', {});
  assert.deepEqual(sent.map((a) => a.id), [61, 61]);
  assert.equal(sent[0].reply.ok, true);
  assert.deepEqual(sent[1].reply, {
    ok: false,
    error: 'get_state could not answer: The answer is larger than the 512 MiB a reply to an agent may hold',
  });
});

test('through the real command bridge: a blob the host does not hold is refused with its text; replies are taken', async () => {
  const { app, hooks } = automationPage();
  const globals = {};
  // A second installation on the same page, with the real invoke: its toast wrapper adds to the first.
  const real = installAutomation(app, hooks, { globals });
  const reply = await real.call('open_image', { blob_id: 123456789 });
  assert.deepEqual(reply, { ok: false, error: 'No pending image 123456789', messages: [] });
  // An id no caller waits for is dropped by the host, which still answers.
  await globals.__osselpaintAutomation.run(987654321, 'get_state', {});
  assert.equal(await invoke('automation_reply', { id: 987654322, reply: { ok: true } }), null);
});

test('a command answers only once the work it started behind the busy cue has ended, work that this work started meanwhile included', async () => {
  const events = [];
  const second = gate();
  const commands = pressesFinishedFirst({
    fill: () => {
      // Work behind the cue that starts more behind it as it ends (an open that fits the view, say).
      withBusy('First', () => {
        events.push('first');
        withBusy('Second', () => second.promise.then(() => events.push('second')));
      });
      return { started: true };
    },
  }, () => ({ finish() {}, after() {} }), busyWorkSettled);
  let answered = false;
  const reply = commands.fill({}, {}).then((value) => {
    answered = true;
    return value;
  });
  const turn = () => new Promise((resolve) => setTimeout(resolve, 0));
  while (!events.includes('first')) await turn();
  // The first work has ended; room for a wrong answer to come.
  await turn();
  await turn();
  assert.equal(answered, false, 'the command waits for the second work');
  second.open();
  assert.deepEqual(await reply, { started: true });
  assert.deepEqual(events, ['first', 'second']);
});
