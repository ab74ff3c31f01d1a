'use strict';
// The limit on runs at once, against a stubbed spawn whose children the
// test ends one by one.
const test = require('node:test');
const assert = require('node:assert/strict');
const { EventEmitter } = require('node:events');
const { PassThrough } = require('node:stream');
const run = require('../lib/run');
const { Limit, isParallel, processors } = require('../lib/limit');
const index = require('..');

// A stub env that records each start (the input word) and lets the test end
// each child with a document.
function recorder(capacity, cpus = 8) {
  const started = [];
  const env = {
    platform: 'linux',
    arch: 'x64',
    resolve: () => '/app/node_modules/quenfold-silence-linux-x64/package.json',
    limit: new Limit(capacity, cpus),
    spawn: (program, args) => {
      const child = new EventEmitter();
      Object.assign(child, { pid: 1, exitCode: null, signalCode: null, stdout: new PassThrough(), stderr: new PassThrough() });
      child.kill = () => true;
      child.end = () => {
        child.exitCode = 0;
        child.stdout.end('{"ok": true}\n');
        child.stderr.end();
        setImmediate(() => child.emit('close', 0, null));
      };
      started.push({ input: args[1], child });
      return child;
    },
  };
  return { env, started, inputs: () => started.map((s) => s.input) };
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 10));

test('no more runs at once than the limit, the waiting ones started in order', async () => {
  const { env, started, inputs } = recorder(2);
  const calls = ['a', 'b', 'c', 'd', 'e'].map((input) => run.detectSilences(env, input));
  await tick();
  assert.deepEqual(inputs(), ['a', 'b']);
  started[1].child.end();
  await tick();
  assert.deepEqual(inputs(), ['a', 'b', 'c']);
  started[0].child.end();
  started[2].child.end();
  await tick();
  assert.deepEqual(inputs(), ['a', 'b', 'c', 'd', 'e']);
  started[3].child.end();
  started[4].child.end();
  assert.deepEqual(await Promise.all(calls), Array(5).fill({ ok: true }));
  assert.equal(env.limit.used, 0);
});

test('a run with parallel takes as many processors as its windows, at most the whole limit', async () => {
  // Weights 1 + 3 + 1 fit a limit of 8 on 3 processors; on 20 processors a
  // parallel run takes 16 of a limit of 32; on 8 it takes the whole limit
  // of 4 and waits to run alone, the later call behind it.
  const cases = [
    [8, 3, [['plain1', 'parallel', 'plain2']]],
    [32, 20, [['plain1', 'parallel', 'plain2']]],
    [17, 20, [['plain1', 'parallel'], ['plain2']]],
    [4, 8, [['plain1'], ['parallel'], ['plain2']]],
  ];
  for (const [capacity, cpus, rounds] of cases) {
    const { env, started, inputs } = recorder(capacity, cpus);
    const calls = [
      run.detectSilences(env, 'plain1'),
      run.detectSilences(env, 'parallel', { options: { parallel: ' Yes ' } }),
      run.detectSilences(env, 'plain2'),
    ];
    const seen = [];
    for (const round of rounds) {
      await tick();
      seen.push(...round);
      assert.deepEqual(inputs(), seen, `limit ${capacity} on ${cpus} processors`);
      for (const s of started) if (s.child.exitCode === null) s.child.end();
    }
    await Promise.all(calls);
  }
});

test('options.parallel read as the program reads a flag', () => {
  const cases = [
    [{ options: { parallel: true } }, true],
    [{ options: { parallel: 'ON' } }, true],
    [{ options: { parallel: '\u3000true\t' } }, true],
    [{ options: { parallel: '1' } }, true],
    [{ options: { parallel: 'no' } }, false],
    [{ options: { parallel: 'truly' } }, false],
    [{ options: { parallel: 1 } }, false],
    [{ options: { parallel: null } }, false],
    [{ options: 'parallel' }, false],
    [{ parallel: true }, false],
    [undefined, false],
    [null, false],
  ];
  for (const [request, parallel] of cases) {
    assert.equal(isParallel(request), parallel, JSON.stringify(request));
  }
});

test('a waiting call honours its abort: it rejects with the reason, starts nothing, and frees its place', async () => {
  const { env, started, inputs } = recorder(1);
  const first = run.detectSilences(env, 'first');
  const controller = new AbortController();
  const waiting = run.detectSilences(env, 'waiting', undefined, { signal: controller.signal });
  const third = run.detectSilences(env, 'third');
  await tick();
  controller.abort();
  await assert.rejects(waiting, (err) => err === controller.signal.reason && err.name === 'AbortError');
  assert.deepEqual(controller.signal.reason.cause, { ok: false, message: '', code: 'INTERRUPTED' });
  started[0].child.end();
  await tick();
  assert.deepEqual(inputs(), ['first', 'third']);
  started[1].child.end();
  assert.deepEqual(await Promise.all([first, third]), [{ ok: true }, { ok: true }]);
  assert.equal(env.limit.queue.length, 0);
});

test('a raised limit starts waiting calls at once; a parallel run under a lowered one runs alone', async () => {
  const { env, started, inputs } = recorder(1);
  const calls = ['a', 'b', 'c'].map((input) => run.detectSilences(env, input));
  await tick();
  assert.deepEqual(inputs(), ['a']);
  env.limit.set(3);
  await tick();
  assert.deepEqual(inputs(), ['a', 'b', 'c']);
  for (const s of started) s.child.end();
  await Promise.all(calls);

  env.limit.set(1);
  const big = run.detectSilences(env, 'big', { options: { parallel: true } });
  const after = run.detectSilences(env, 'after');
  await tick();
  assert.deepEqual(inputs().slice(3), ['big']);
  started[3].child.end();
  await tick();
  started[4].child.end();
  await Promise.all([big, after]);
  assert.deepEqual(inputs().slice(3), ['big', 'after']);
});

test('the shared limit: the processors by default, changed with setConcurrency', () => {
  const before = index.getConcurrency();
  assert.equal(before, processors());
  try {
    index.setConcurrency(3);
    assert.equal(index.getConcurrency(), 3);
    index.setConcurrency(Infinity);
    assert.equal(index.getConcurrency(), Infinity);
    for (const bad of [0, -1, 1.5, NaN, '4', null, undefined]) {
      assert.throws(() => index.setConcurrency(bad), RangeError, String(bad));
    }
  } finally {
    index.setConcurrency(before);
  }
});
