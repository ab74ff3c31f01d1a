'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { MESSAGES, failureCode, withCode } = require('../lib/failure');

const SCHEMA = path.join(__dirname, '..', '..', '..', 'schema', 'failure.schema.json');

test('every fixed text and pattern of the failure schema has a code of its own, in the schema\'s order', () => {
  const entries = JSON.parse(fs.readFileSync(SCHEMA, 'utf8')).properties.message.anyOf;
  const listed = entries.filter((e) => e.const !== undefined || e.pattern !== undefined);
  const table = MESSAGES.map((m) => m.text ?? m.pattern);
  const order = [];
  for (const entry of listed) {
    const at = table.indexOf(entry.const ?? entry.pattern);
    assert.ok(at >= 0, `${entry.title}: ${entry.const ?? entry.pattern} has no code`);
    order.push(at);
  }
  assert.deepEqual(order, [...order].sort((a, b) => a - b), 'the table lists them in the schema\'s order');
  const codes = MESSAGES.map((m) => m.code);
  assert.equal(new Set(codes).size, codes.length, 'codes are distinct');
  // The catch-all is the schema's last entry; what it alone admits is UNKNOWN.
  assert.deepEqual(entries.at(-1), { title: 'unexpected error', description: entries.at(-1).description, minLength: 1 });
});

test('each message gives its code, the first match winning, anything else UNKNOWN', () => {
  const cases = [
    ['0', 'HELP'],
    ['2', 'USAGE'],
    ['', 'INTERRUPTED'],
    ['FFmpeg not found', 'FFMPEG_NOT_FOUND'],
    ['Input file not found', 'INPUT_NOT_FOUND'],
    ['Input file has no audio stream', 'NO_AUDIO_STREAM'],
    ['FFmpeg did not read the input file', 'FFMPEG_DID_NOT_READ_INPUT'],
    ['FFmpeg error: exit code 1', 'FFMPEG_ERROR'],
    ['FFmpeg error: exit code -9', 'FFMPEG_ERROR'],
    ['FFmpeg error: exit code 3221225477', 'FFMPEG_ERROR'],
    ["Refusing to run a batch file through cmd.exe: 'C:\\tools\\ffmpeg.cmd'", 'BATCH_FILE_REFUSED'],
    ["No such file or directory: '/opt/ffmpeg'", 'FFMPEG_START_FAILED'],
    ["Permission denied: 'C:\\a\nb.exe'", 'FFMPEG_START_FAILED'],
    ['integer too large to convert to float', 'INTEGER_TOO_LARGE'],
    ['cannot encode the document as UTF-8: unpaired surrogate U+D800', 'UNENCODABLE_DOCUMENT'],
    ['cannot encode the document as UTF-8: invalid UTF-8 byte 0xFF', 'UNENCODABLE_DOCUMENT'],
    ['FFmpeg did not read every window of the input', 'WINDOW_UNREAD'],
    ['embedded null byte', 'EMBEDDED_NUL'],
    ['no program to start', 'NO_PROGRAM'],
    ['unexpected failure', 'UNEXPECTED_FAILURE'],
    // Near misses of a fixed text or a pattern, and other texts.
    ['FFmpeg not found ', 'UNKNOWN'],
    ['ffmpeg not found', 'UNKNOWN'],
    ['FFmpeg error: exit code ', 'UNKNOWN'],
    ['FFmpeg error: exit code 1.5', 'UNKNOWN'],
    ['cannot encode the document as UTF-8: invalid UTF-8 byte 0xff', 'UNKNOWN'],
    ['Broken pipe', 'UNKNOWN'],
    [' 0', 'UNKNOWN'],
    [undefined, 'UNKNOWN'],
  ];
  for (const [message, code] of cases) {
    assert.equal(failureCode(message), code, JSON.stringify(message));
  }
});

test('a failure document gets code (and exitCode for an FFmpeg error) after the program\'s members', () => {
  const cases = [
    [{ ok: false, message: 'FFmpeg not found' }, { ok: false, message: 'FFmpeg not found', code: 'FFMPEG_NOT_FOUND' }],
    [{ ok: false, message: 'FFmpeg error: exit code -11' }, { ok: false, message: 'FFmpeg error: exit code -11', code: 'FFMPEG_ERROR', exitCode: -11 }],
    [{ ok: false, message: 'FFmpeg error: exit code 4294967295' }, { ok: false, message: 'FFmpeg error: exit code 4294967295', code: 'FFMPEG_ERROR', exitCode: 4294967295 }],
    [{ ok: false, message: 'disk on fire' }, { ok: false, message: 'disk on fire', code: 'UNKNOWN' }],
    [{ ok: true, message: 'No silent ranges detected' }, { ok: true, message: 'No silent ranges detected' }],
  ];
  for (const [doc, expected] of cases) {
    const got = withCode({ ...doc });
    assert.deepEqual(got, expected);
    assert.deepEqual(Object.keys(got), Object.keys(expected), 'members in order');
  }
});
