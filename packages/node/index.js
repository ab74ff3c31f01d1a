'use strict';
// quenfold-silence for Node.js: runs the bundled program once per analysis
// and resolves with the one document it prints. CommonJS, so that both
// require() and import (Node's ESM loader reads the named exports of a
// CommonJS module) work in hosts of either kind without a build step.

const run = require('./lib/run');
const { parseDocument } = require('./lib/json');

const env = run.defaultEnv();

function detectSilences(inputFile, request, options) {
  return run.detectSilences(env, inputFile, request, options);
}

function programPath() {
  return run.bundledProgram(env.binDir, env.platform, env.arch);
}

module.exports = { detectSilences, programPath, parseDocument };
