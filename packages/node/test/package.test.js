'use strict';
// The shape npm sees: the main package and one package per platform, which
// npm installs only where its os and cpu fields match.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { PLATFORMS } = require('../lib/program');

const HERE = path.join(__dirname, '..');
const read = (...parts) => JSON.parse(fs.readFileSync(path.join(HERE, ...parts), 'utf8'));

test('each platform package is an optional dependency at the main version, with os, cpu and its program', () => {
  const main = read('package.json');
  assert.deepEqual(Object.keys(main.optionalDependencies).sort(), Object.values(PLATFORMS).map((p) => p.name).sort());
  assert.deepEqual(fs.readdirSync(path.join(HERE, 'platforms')).sort(), Object.keys(PLATFORMS).sort());
  for (const [key, { name, file }] of Object.entries(PLATFORMS)) {
    const pkg = read('platforms', key, 'package.json');
    const [os, cpu] = key.split('-');
    assert.equal(pkg.name, name);
    assert.equal(pkg.version, main.version, name);
    assert.equal(main.optionalDependencies[name], main.version, name);
    assert.deepEqual([pkg.os, pkg.cpu], [[os], [cpu]], name);
    assert.ok(pkg.files.includes(file.join('/')), `${name} ships ${file.join('/')}`);
    for (const field of ['license', 'homepage', 'repository', 'bugs']) {
      assert.deepEqual(pkg[field], main[field], `${name}: ${field}`);
    }
    for (const text of ['CHANGELOG.md', 'THIRD-PARTY-NOTICES*']) assert.ok(pkg.files.includes(text), `${name}: ${text}`);
    assert.equal(pkg.bin, undefined);
    assert.equal(pkg.scripts, undefined, 'nothing runs at install');
  }
});

test('the main package: the command, the texts, no install scripts', () => {
  const main = read('package.json');
  assert.deepEqual(main.bin, { 'quenfold-silence': 'bin/quenfold-silence.js' });
  const bin = fs.readFileSync(path.join(HERE, main.bin['quenfold-silence']), 'utf8');
  assert.match(bin, /^#!\/usr\/bin\/env node\n/);
  assert.ok(fs.statSync(path.join(HERE, main.bin['quenfold-silence'])).mode & 0o100, 'executable');
  for (const file of ['bin/', 'lib/', 'index.js', 'index.d.ts', 'schema.d.ts', 'schema/', 'CHANGELOG.md', 'THIRD-PARTY-NOTICES*']) {
    assert.ok(main.files.includes(file), file);
  }
  for (const field of ['homepage', 'repository', 'bugs']) assert.ok(main[field], field);
  assert.deepEqual(Object.keys(main.scripts).sort(), ['gen-types', 'test'], 'no install scripts');
  assert.equal(main.dependencies, undefined);
});
