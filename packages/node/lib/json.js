'use strict';
// The reader of the program's documents: RFC 8259 JSON plus the bare words
// NaN, Infinity and -Infinity as numbers, which the program writes for reals
// that are not finite and JSON.parse refuses. Those words are only numbers
// where a value may stand; inside a string they stay text.

const NUMBER = /-?(?:0|[1-9][0-9]*)(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?/y;
const PLAIN_CHARS = /[^"\\\u0000-\u001f]*/y;
const WHITE = /[ \t\n\r]*/y;
const ESCAPES = { '"': '"', '\\': '\\', '/': '/', b: '\b', f: '\f', n: '\n', r: '\r', t: '\t' };
const WORDS = [
  ['true', true],
  ['false', false],
  ['null', null],
  ['NaN', NaN],
  ['Infinity', Infinity],
  ['-Infinity', -Infinity],
];

class Reader {
  constructor(text) {
    this.text = text;
    this.pos = 0;
  }

  fail(what) {
    throw new SyntaxError(`${what} at offset ${this.pos} of the program's output`);
  }

  skipWhite() {
    WHITE.lastIndex = this.pos;
    WHITE.exec(this.text);
    this.pos = WHITE.lastIndex;
  }

  value() {
    this.skipWhite();
    const c = this.text[this.pos];
    if (c === '{') return this.object();
    if (c === '[') return this.array();
    if (c === '"') return this.string();
    for (const [word, value] of WORDS) {
      if (this.text.startsWith(word, this.pos)) {
        this.pos += word.length;
        return value;
      }
    }
    NUMBER.lastIndex = this.pos;
    const m = NUMBER.exec(this.text);
    if (!m) this.fail(c === undefined ? 'unexpected end' : `unexpected ${JSON.stringify(c)}`);
    this.pos = NUMBER.lastIndex;
    return Number(m[0]);
  }

  object() {
    const result = {};
    this.pos++;
    this.skipWhite();
    if (this.text[this.pos] === '}') {
      this.pos++;
      return result;
    }
    for (;;) {
      this.skipWhite();
      if (this.text[this.pos] !== '"') this.fail('expected a member name');
      const key = this.string();
      this.skipWhite();
      if (this.text[this.pos] !== ':') this.fail("expected ':'");
      this.pos++;
      const value = this.value();
      // A plain assignment of "__proto__" would replace the prototype
      // instead of adding the member; the result document echoes the
      // host's work area values, so any name can arrive here.
      if (key === '__proto__') {
        Object.defineProperty(result, key, { value, writable: true, enumerable: true, configurable: true });
      } else {
        result[key] = value;
      }
      this.skipWhite();
      const c = this.text[this.pos++];
      if (c === '}') return result;
      if (c !== ',') this.fail("expected ',' or '}'");
    }
  }

  array() {
    const result = [];
    this.pos++;
    this.skipWhite();
    if (this.text[this.pos] === ']') {
      this.pos++;
      return result;
    }
    for (;;) {
      result.push(this.value());
      this.skipWhite();
      const c = this.text[this.pos++];
      if (c === ']') return result;
      if (c !== ',') this.fail("expected ',' or ']'");
    }
  }

  string() {
    let out = '';
    this.pos++;
    for (;;) {
      PLAIN_CHARS.lastIndex = this.pos;
      out += PLAIN_CHARS.exec(this.text)[0];
      this.pos = PLAIN_CHARS.lastIndex;
      const c = this.text[this.pos++];
      if (c === '"') return out;
      if (c !== '\\') this.fail(c === undefined ? 'unterminated string' : 'control character in a string');
      const e = this.text[this.pos++];
      if (e === 'u') {
        const hex = this.text.slice(this.pos, this.pos + 4);
        if (!/^[0-9a-fA-F]{4}$/.test(hex)) this.fail('bad \\u escape');
        out += String.fromCharCode(parseInt(hex, 16));
        this.pos += 4;
      } else if (Object.hasOwn(ESCAPES, e)) {
        out += ESCAPES[e];
      } else {
        this.fail('bad escape');
      }
    }
  }
}

// Reads exactly one JSON value from `text`, white space around it allowed.
// Throws a SyntaxError for anything else (nothing, a second value, a
// truncated one). Integers beyond 2^53 lose digits as they do in JSON.parse.
function parseDocument(text) {
  const reader = new Reader(text);
  const value = reader.value();
  reader.skipWhite();
  if (reader.pos !== text.length) reader.fail('text after the document');
  return value;
}

module.exports = { parseDocument };
