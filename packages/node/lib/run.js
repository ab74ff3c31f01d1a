'use strict';
// One run of the program: the command line built from the request, its
// turn under the limit on runs at once, the child, its progress events,
// the cancel and the one document it prints. The platform, spawn, module
// resolution and limit come in as `env` so that every branch can be
// exercised on any machine.

const { spawn } = require('node:child_process');
const { parseDocument } = require('./json');
const { withCode } = require('./failure');
const { Limit } = require('./limit');
const { bundledProgram } = require('./program');

// What a cancelled run ends with: the program prints it when a break ends
// it, and the package makes it where the program could print nothing.
const CANCELLED = Object.freeze({ ok: false, message: '' });

// Standard error kept for the message of a rejection (the program writes
// there why it could not write its document).
const STDERR_KEPT = 16 * 1024;

// How long the program may take to end FFmpeg after SIGTERM before it is
// killed outright; it gives FFmpeg 0.25 s itself.
const KILL_AFTER_MS = 5000;

// The limit on runs at once that every call of this process shares.
const sharedLimit = new Limit();

// The program's words: `--` first, so that an input path that begins with
// "-" is never read as an option, then the input and the payload.
function programArgs(inputFile, request, { ffmpegPath, progressEvents }) {
  if (typeof inputFile !== 'string' || inputFile === '') {
    throw new TypeError('quenfold-silence: inputFile must be a non-empty string');
  }
  if (request !== undefined && request !== null && (typeof request !== 'object' || Array.isArray(request))) {
    throw new TypeError('quenfold-silence: request must be an object');
  }
  let payload = request ?? undefined;
  if (ffmpegPath !== undefined || progressEvents) {
    // Copies, so that the caller's request object stays as it was.
    payload = { ...payload };
    if (ffmpegPath !== undefined) payload.ffmpegPath = ffmpegPath;
    if (progressEvents) {
      const options = payload.options;
      payload.options = { ...(options && typeof options === 'object' ? options : {}), progressEvents: true };
    }
  }
  const args = ['--', inputFile];
  if (payload !== undefined) args.push(JSON.stringify(payload));
  return args;
}

// An event line as the program writes it, or null for any other line.
function progressEvent(line) {
  let value;
  try {
    value = JSON.parse(line);
  } catch {
    return null;
  }
  if (value === null || typeof value !== 'object') return null;
  const { progress, elapsedSeconds, remainingSeconds } = value;
  if (typeof progress !== 'number' || typeof elapsedSeconds !== 'number') return null;
  if (remainingSeconds !== null && typeof remainingSeconds !== 'number') return null;
  return { progress, elapsedSeconds, remainingSeconds };
}

// The document on standard output, or an Error saying why there is not
// exactly one.
function readDocument(stdout) {
  let doc;
  try {
    doc = parseDocument(stdout);
  } catch (err) {
    return new Error(`quenfold-silence: the program's output is not one JSON document (${err.message})`);
  }
  if (doc === null || typeof doc !== 'object' || Array.isArray(doc) || typeof doc.ok !== 'boolean') {
    return new Error('quenfold-silence: the program\'s output is not a result or failure document');
  }
  return doc;
}

// This process's platform, Node's spawn and module resolution, and the
// shared limit.
function defaultEnv() {
  return {
    spawn,
    platform: process.platform,
    arch: process.arch,
    electron: Boolean(process.versions.electron),
    resolve: require.resolve,
    limit: sharedLimit,
  };
}

// What an abort rejects with: the signal's reason (an AbortError
// DOMException for abort(), a TimeoutError for AbortSignal.timeout()),
// with the cancel document as its `cause` when it is an object that has
// no cause of its own.
function abortReason(signal, doc) {
  const reason = signal.reason;
  if (reason !== null && typeof reason === 'object' && Object.isExtensible(reason) && !Object.hasOwn(reason, 'cause')) {
    Object.defineProperty(reason, 'cause', { value: doc, writable: true, configurable: true, enumerable: false });
  }
  return reason;
}

const cancelled = () => withCode({ ...CANCELLED });

async function detectSilences(env, inputFile, request, options = {}) {
  const { signal, onProgress, ffmpegPath } = options;
  if (onProgress !== undefined && typeof onProgress !== 'function') {
    throw new TypeError('quenfold-silence: onProgress must be a function');
  }
  const args = programArgs(inputFile, request, { ffmpegPath, progressEvents: onProgress !== undefined });
  const program = options.programPath ?? bundledProgram(env);
  if (signal?.aborted) throw abortReason(signal, cancelled());
  const limit = env.limit ?? sharedLimit;
  let release;
  try {
    release = await limit.acquire(limit.weight(request), signal);
  } catch (err) {
    throw signal?.aborted && err === signal.reason ? abortReason(signal, cancelled()) : err;
  }
  try {
    if (signal?.aborted) throw abortReason(signal, cancelled());
    return await runProgram(env, program, args, signal, onProgress);
  } finally {
    release();
  }
}

function runProgram(env, program, args, signal, onProgress) {
  return new Promise((resolve, reject) => {
    const child = env.spawn(program, args, {
      stdio: ['ignore', 'pipe', 'pipe'],
      windowsHide: true,
      shell: false,
    });
    const stdout = [];
    let stderrText = '';
    let pendingLine = '';
    let aborted = false;
    let progressError = null;
    let killTimer = null;
    let settled = false;

    const finish = (settle, value) => {
      if (settled) return;
      settled = true;
      signal?.removeEventListener('abort', onAbort);
      if (killTimer) clearTimeout(killTimer);
      settle(value);
    };
    // The host's cancel: SIGTERM on POSIX, where the program ends FFmpeg and
    // prints the cancel document; TerminateProcess on Windows, where the
    // program's job object ends FFmpeg and nothing is printed.
    const stop = () => {
      if (child.exitCode !== null || child.signalCode !== null) return;
      if (env.platform === 'win32') {
        child.kill();
        return;
      }
      child.kill('SIGTERM');
      killTimer = setTimeout(() => child.kill('SIGKILL'), env.killAfterMs ?? KILL_AFTER_MS);
      killTimer.unref?.();
    };
    function onAbort() {
      aborted = true;
      stop();
    }
    signal?.addEventListener('abort', onAbort, { once: true });

    const keepStderr = (text) => {
      stderrText = (stderrText + text).slice(-STDERR_KEPT);
    };
    const readLine = (line) => {
      const event = progressError ? null : progressEvent(line);
      if (!event) {
        keepStderr(line + '\n');
        return;
      }
      try {
        onProgress(event);
      } catch (err) {
        // A throwing callback ends the run; the promise rejects with its error.
        progressError = err;
        stop();
      }
    };

    child.stdout.on('data', (chunk) => stdout.push(chunk));
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (text) => {
      if (!onProgress) {
        keepStderr(text);
        return;
      }
      const lines = (pendingLine + text).split('\n');
      pendingLine = lines.pop();
      for (const line of lines) readLine(line.replace(/\r$/, ''));
    });

    child.on('error', (err) => {
      // Also emitted when a kill fails; only a failed start ends the run here.
      if (child.pid === undefined) {
        finish(reject, new Error(`quenfold-silence: cannot start ${program}: ${err.message}`, { cause: err }));
      }
    });
    child.on('close', (code, killSignal) => {
      if (pendingLine) readLine(pendingLine);
      if (progressError) {
        finish(reject, progressError);
        return;
      }
      const doc = code === 0 ? readDocument(Buffer.concat(stdout).toString('utf8')) : null;
      if (aborted) {
        // A run that ended before the cancel reached it keeps its own
        // document; the cancel document rejects, the program's own or,
        // when it was terminated and could print nothing, one made here.
        if (doc instanceof Error || doc === null) {
          finish(reject, abortReason(signal, cancelled()));
        } else if (doc.ok === false && doc.message === '') {
          finish(reject, abortReason(signal, withCode(doc)));
        } else {
          finish(resolve, withCode(doc));
        }
        return;
      }
      if (code !== 0) {
        const how = killSignal ? `was ended by ${killSignal}` : `exited with status ${code}`;
        const why = stderrText.trim();
        finish(reject, new Error(`quenfold-silence: the program ${how}${why ? `: ${why}` : ''}`));
        return;
      }
      if (doc instanceof Error) finish(reject, doc);
      else finish(resolve, withCode(doc));
    });
  });
}

module.exports = { defaultEnv, detectSilences, programArgs, progressEvent, sharedLimit, CANCELLED };
