'use strict';
// quenfold-silence for Node.js: runs the program installed for this
// platform once per analysis and resolves with the one document it prints.
// CommonJS, so that both require() and import (Node's ESM loader reads the
// named exports of a CommonJS module) work in hosts of either kind without
// a build step.

const run = require('./lib/run');
const { parseDocument } = require('./lib/json');
const { failureCode } = require('./lib/failure');
const { bundledProgram } = require('./lib/program');

const env = run.defaultEnv();

function detectSilences(inputFile, request, options) {
  return run.detectSilences(env, inputFile, request, options);
}

function programPath() {
  return bundledProgram(env);
}

// The limit on runs at once shared by every call: a positive integer, or
// Infinity for none.
function setConcurrency(limit) {
  run.sharedLimit.set(limit);
}

function getConcurrency() {
  return run.sharedLimit.capacity;
}

module.exports = { detectSilences, programPath, parseDocument, failureCode, setConcurrency, getConcurrency };
