#!/usr/bin/env node
'use strict';
// `npx quenfold-silence ...`: the program installed for this platform, run
// with these words as its command line. Its standard input, output and
// error are this process's; its exit status is this one's, and a signal
// that ended it ends this process too.

const { spawn } = require('node:child_process');
const { programPath } = require('..');

let program;
try {
  program = programPath();
} catch (err) {
  process.stderr.write(`${err.message}\n`);
  process.exit(1);
}

const child = spawn(program, process.argv.slice(2), { stdio: 'inherit', windowsHide: false });

// A break or SIGTERM meant for this process is the program's to answer (it
// ends FFmpeg and prints its document); a break from a terminal reaches
// both, and a second one changes nothing for the program. SIGHUP keeps its
// default here, so that a hang-up ignored under nohup stays ignored; a
// terminal's hang-up reaches the program itself.
const FORWARDED = ['SIGINT', 'SIGTERM', 'SIGBREAK'];
const forward = (signal) => child.kill(signal);
for (const signal of FORWARDED) {
  try {
    process.on(signal, forward);
  } catch {
    // a signal this platform lacks
  }
}

child.on('error', (err) => {
  process.stderr.write(`quenfold-silence: cannot start ${program}: ${err.message}\n`);
  process.exit(1);
});
child.on('exit', (code, signal) => {
  for (const name of FORWARDED) process.removeListener(name, forward);
  if (signal) {
    process.kill(process.pid, signal);
    return;
  }
  process.exitCode = code;
});
