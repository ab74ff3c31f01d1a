'use strict';
// The command `quenfold-silence` (bin/quenfold-silence.js) as npm installs
// it: the package and a platform package in a scratch node_modules, the
// platform's program a stand-in (fixtures/fake-program.js).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');

const HERE = path.join(__dirname, '..');
const FAKE = path.join(__dirname, 'fixtures', 'fake-program.js');
const PLATFORM = { linux: 'quenfold-silence-linux-x64', win32: 'quenfold-silence-win32-x64' }[process.platform];
const EXE = process.platform === 'win32' ? 'quenfold-silence.exe' : 'quenfold-silence';
const skip = process.platform === 'linux' && process.arch === 'x64' ? false : 'needs linux-x64';
let modules;

test.before(() => {
  if (skip) return;
  modules = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'qs-bin-')), 'node_modules');
  const main = path.join(modules, 'quenfold-silence');
  fs.mkdirSync(main, { recursive: true });
  for (const name of ['package.json', 'index.js', 'lib', 'bin']) {
    fs.cpSync(path.join(HERE, name), path.join(main, name), { recursive: true });
  }
});

test.after(() => {
  if (modules) fs.rmSync(path.dirname(modules), { recursive: true, force: true });
});

// Installs (or removes) the platform package with the stand-in program.
function platformPackage(installed) {
  const dir = path.join(modules, PLATFORM);
  fs.rmSync(dir, { recursive: true, force: true });
  if (!installed) return;
  fs.mkdirSync(path.join(dir, 'bin'), { recursive: true });
  fs.copyFileSync(path.join(HERE, 'platforms', 'linux-x64', 'package.json'), path.join(dir, 'package.json'));
  fs.symlinkSync(FAKE, path.join(dir, 'bin', EXE));
}

// Runs the installed command; resolves with its status, signal and output.
// `onStart(child)` may act on it while it runs.
function command(args, onStart) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [path.join(modules, 'quenfold-silence', 'bin', 'quenfold-silence.js'), ...args]);
    let stdout = '';
    let stderr = '';
    child.stdout.setEncoding('utf8').on('data', (t) => (stdout += t));
    child.stderr.setEncoding('utf8').on('data', (t) => (stderr += t));
    child.on('error', reject);
    child.on('close', (status, signal) => resolve({ status, signal, stdout, stderr }));
    onStart?.(child);
  });
}

test('runs the program with the words as given, its output and exit status passed through', { skip }, async () => {
  platformPackage(true);
  const cases = [
    // The words reach the program as they are: no `--` is added.
    [['--', 'argv', '{"options": {}}'], 0, `${JSON.stringify({ ok: true, argv: ['--', 'argv', '{"options": {}}'] })}\n`, ''],
    [['--payload', '{}', '--', 'argv'], 0, `${JSON.stringify({ ok: true, argv: ['--payload', '{}', '--', 'argv'] })}\n`, ''],
    [['--', 'exit-3'], 3, '', 'quenfold-silence: cannot write the document: Broken pipe\n'],
  ];
  for (const [args, status, stdout, stderr] of cases) {
    assert.deepEqual(await command(args), { status, signal: null, stdout, stderr }, args.join(' '));
  }
  // Ended by a signal: so is the command.
  assert.deepEqual(await command(['--', 'ended-by-signal']), { status: null, signal: 'SIGTERM', stdout: 'partial', stderr: '' });
});

test('SIGTERM to the command reaches the program, which prints its cancel document', { skip }, async () => {
  platformPackage(true);
  const result = await command(['--', 'progress-then-wait'], (child) => {
    child.stderr.once('data', () => child.kill('SIGTERM'));
  });
  assert.deepEqual(result, {
    status: 0,
    signal: null,
    stdout: '{"ok": false, "message": ""}\n',
    stderr: '{"progress": 0.1, "elapsedSeconds": 0.1, "remainingSeconds": null}\n',
  });
});

test('without the platform package the command says which package is missing', { skip }, async () => {
  platformPackage(false);
  const { status, stdout, stderr } = await command(['a.wav']);
  assert.equal(status, 1);
  assert.equal(stdout, '');
  assert.match(stderr, new RegExp(`^quenfold-silence: the package ${PLATFORM}, which holds the program for linux-x64, is not installed;`));
});
