'use strict';
// The limit on runs at once, shared by every call in this process. It
// counts processors: a run takes one, a run with options.parallel as many
// as its FFmpeg windows may take at once (the processors, at most 16), but
// never more than the whole limit, so that such a run waits until it can
// run alone instead of never starting. Waiting calls start in the order
// they came, and a waiting call whose signal is aborted leaves the queue.

const os = require('node:os');

// The processors this process may use (os.availableParallelism from
// Node.js 18.14 on, which honours the CPU affinity).
function processors() {
  const n = typeof os.availableParallelism === 'function' ? os.availableParallelism() : os.cpus().length;
  return Math.max(1, n || 1);
}

// The program runs at most 16 windows of one pass at once.
const MAX_WINDOWS = 16;

// options.parallel as the program reads a flag: true, or one of the
// strings 1, true, yes, on in any letter case with white space around.
const TRUE_WORD = /^[\t-\r\u001c-\u001f \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]*(1|true|yes|on)[\t-\r\u001c-\u001f \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]*$/i;

function isParallel(request) {
  const options = request && typeof request === 'object' ? request.options : undefined;
  const flag = options && typeof options === 'object' ? options.parallel : undefined;
  return flag === true || (typeof flag === 'string' && TRUE_WORD.test(flag));
}

class Limit {
  // `cpus`: the processors a parallel run's windows may take.
  constructor(capacity = processors(), cpus = processors()) {
    this.cpus = cpus;
    this.used = 0;
    this.queue = [];
    this.set(capacity);
  }

  set(capacity) {
    if (capacity !== Infinity && (!Number.isInteger(capacity) || capacity < 1)) {
      throw new RangeError('quenfold-silence: the limit on runs at once must be a positive integer or Infinity');
    }
    this.capacity = capacity;
    this.drain();
  }

  // What a run of `request` takes of the limit.
  weight(request) {
    return Math.min(isParallel(request) ? Math.min(this.cpus, MAX_WINDOWS) : 1, this.capacity);
  }

  // Resolves with a release function once `weight` is free; rejects with
  // the signal's reason if it is aborted first.
  acquire(weight, signal) {
    return new Promise((resolve, reject) => {
      const entry = { weight, resolve, reject, signal, onAbort: null };
      if (signal) {
        entry.onAbort = () => {
          const i = this.queue.indexOf(entry);
          if (i >= 0) this.queue.splice(i, 1);
          reject(signal.reason);
          this.drain();
        };
        signal.addEventListener('abort', entry.onAbort, { once: true });
      }
      this.queue.push(entry);
      this.drain();
    });
  }

  drain() {
    while (this.queue.length > 0) {
      const entry = this.queue[0];
      // A run that asks for more than a lowered limit runs alone.
      const weight = Math.min(entry.weight, this.capacity);
      if (this.used > 0 && this.used + weight > this.capacity) return;
      this.queue.shift();
      entry.signal?.removeEventListener('abort', entry.onAbort);
      this.used += weight;
      let released = false;
      entry.resolve(() => {
        if (released) return;
        released = true;
        this.used -= weight;
        this.drain();
      });
    }
  }
}

module.exports = { Limit, processors, isParallel, MAX_WINDOWS };
