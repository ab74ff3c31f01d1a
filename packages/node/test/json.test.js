'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { parseDocument } = require('../lib/json');

test('reads the bare non-finite words as numbers and leaves them alone in strings', () => {
  const cases = [
    ['NaN', NaN],
    ['[Infinity, -Infinity]', [Infinity, -Infinity]],
    ['{"ok": true, "x": NaN, "s": "NaN"}', { ok: true, x: NaN, s: 'NaN' }],
    ['["-Infinity", "Infinity, NaN]", "\\"NaN\\""]', ['-Infinity', 'Infinity, NaN]', '"NaN"']],
    ['{"NaN": Infinity}', { NaN: Infinity }],
    [' {"a": [ -0.0 , 1e-05, 2.5E+3, -12 ] }\r\n', { a: [-0, 1e-5, 2500, -12] }],
    ['"\\u00e9\\ud83d\\ude00\\/\\b\\f\\n\\r\\t\\\\"', '\u00e9\u{1F600}/\b\f\n\r\t\\'],
    ['"C:\\\\clips\\\\take1.wav"', 'C:\\clips\\take1.wav'],
    ['{"a": 1, "a": 2}', { a: 2 }],
    ['[[], {}, [[null]], true, false]', [[], {}, [[null]], true, false]],
  ];
  for (const [text, expected] of cases) {
    assert.deepEqual(parseDocument(text), expected, text);
  }
});

test('agrees with JSON.parse on a result document without non-finite numbers', () => {
  const text = '{"ok": true, "message": "Silent ranges detected: 2", "path": "C:\\\\clips\\\\take1.wav", ' +
    '"silenceRanges": [[12.5, 14.0], [16.75, 17.5]], "startsWithSilence": true, ' +
    '"segments": [{"id": 1, "startSeconds": 12.5, "endSeconds": 14.0, "durationSeconds": 1.5}], ' +
    '"workArea": {"enabled": false, "startSeconds": null, "durationSeconds": 0, "x": 0.1, "y": 123456789012345678901234567890}, ' +
    '"warnings": [], "logic": "Noise floor -42.5 dB, speech -8.4 dB: \\u00fcber"}\n';
  assert.deepEqual(parseDocument(text), JSON.parse(text));
});

test('a "__proto__" member is a member, not the prototype', () => {
  const doc = parseDocument('{"workArea": {"startSeconds": {"__proto__": {"polluted": true}}}}');
  const value = doc.workArea.startSeconds;
  assert.equal(Object.getPrototypeOf(value), Object.prototype);
  assert.equal(value.polluted, undefined);
  assert.deepEqual(Object.keys(value), ['__proto__']);
  assert.deepEqual(value, JSON.parse('{"__proto__": {"polluted": true}}'));
});

test('refuses anything but exactly one value', () => {
  const cases = [
    '', ' \n', '{"ok": true}\n{"ok": true}\n', '{"ok": true} x', '{"ok": true, "message": "Sil',
    '{"ok": true,}', '[1,]', '{"ok" true}', '{ok: true}', "{'ok': true}",
    'nan', 'inf', 'infinity', '-NaN', '+1', '01', '.5', '1.', '1e', '0x10',
    '"tab\there"', '"\\x41"', '"\\u12"', 'tru', 'NaNa', '[NaN Infinity]',
  ];
  for (const text of cases) {
    assert.throws(() => parseDocument(text), SyntaxError, JSON.stringify(text));
  }
});
