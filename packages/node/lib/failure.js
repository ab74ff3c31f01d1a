'use strict';
// The stable codes of the program's failure messages. The program's
// messages are English texts; a host matches on `code` instead. Each fixed
// text has its own code, each kind of message that carries a value (an
// exit code, a path) a code of its own, and every other text is UNKNOWN.
// The texts and patterns are those of schema/failure.schema.json, in its
// order: the first that matches gives the code.

const MESSAGES = [
  { code: 'HELP', text: '0' },
  { code: 'USAGE', text: '2' },
  { code: 'INTERRUPTED', text: '' },
  { code: 'FFMPEG_NOT_FOUND', text: 'FFmpeg not found' },
  { code: 'INPUT_NOT_FOUND', text: 'Input file not found' },
  { code: 'NO_AUDIO_STREAM', text: 'Input file has no audio stream' },
  { code: 'FFMPEG_ERROR', pattern: '^FFmpeg error: exit code -?[0-9]+$' },
  { code: 'BATCH_FILE_REFUSED', pattern: "^Refusing to run a batch file through cmd\\.exe: '.*'$" },
  { code: 'FFMPEG_START_FAILED', pattern: "^.+: '.*'$" },
  { code: 'INTEGER_TOO_LARGE', text: 'integer too large to convert to float' },
  {
    code: 'UNENCODABLE_DOCUMENT',
    pattern: '^cannot encode the document as UTF-8: (unpaired surrogate U\\+[0-9A-F]{4}|invalid UTF-8 byte 0x[0-9A-F]{2})$',
  },
  { code: 'FFMPEG_DID_NOT_READ_INPUT', text: 'FFmpeg did not read the input file' },
  { code: 'WINDOW_UNREAD', text: 'FFmpeg did not read every window of the input' },
  { code: 'EMBEDDED_NUL', text: 'embedded null byte' },
  { code: 'NO_PROGRAM', text: 'no program to start' },
  { code: 'UNEXPECTED_FAILURE', text: 'unexpected failure' },
];

// The schema's patterns are ECMAScript regular expressions over the whole
// text; `s` lets `.` take a line break too, as the program's texts may
// hold one (a path).
for (const entry of MESSAGES) {
  if (entry.pattern) entry.regexp = new RegExp(entry.pattern, 's');
}

const UNKNOWN = 'UNKNOWN';

// The code of a failure message (UNKNOWN for any text not listed).
function failureCode(message) {
  if (typeof message !== 'string') return UNKNOWN;
  for (const entry of MESSAGES) {
    if (entry.regexp ? entry.regexp.test(message) : entry.text === message) return entry.code;
  }
  return UNKNOWN;
}

// The failure document as the package returns it: the program's members,
// then `code`, and for FFMPEG_ERROR FFmpeg's exit status as `exitCode`.
// A result document is returned as it is.
function withCode(doc) {
  if (doc.ok !== false) return doc;
  const code = failureCode(doc.message);
  doc.code = code;
  if (code === 'FFMPEG_ERROR') doc.exitCode = Number(doc.message.slice(doc.message.lastIndexOf(' ') + 1));
  return doc;
}

module.exports = { MESSAGES, UNKNOWN, failureCode, withCode };
