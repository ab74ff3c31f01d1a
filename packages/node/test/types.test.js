'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { generate } = require('../scripts/gen-types');

const SCHEMAS = path.join(__dirname, '..', '..', '..', 'schema');

test('schema.d.ts is what gen-types.js makes of the current schemas', () => {
  const committed = fs.readFileSync(path.join(__dirname, '..', 'schema.d.ts'), 'utf8');
  assert.equal(committed, generate(SCHEMAS), 'run: npm run gen-types');
});

// The declarations made of one schema file x.schema.json.
function generateOne(schema) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qs-gen-'));
  try {
    fs.writeFileSync(path.join(dir, 'x.schema.json'), JSON.stringify(schema));
    return generate(dir);
  } finally {
    fs.rmSync(dir, { recursive: true });
  }
}

test('gen-types.js: the TypeScript of each kind of schema these files use', () => {
  const text = generateOne({
    type: 'object',
    required: ['pair', 'kind'],
    properties: {
      pair: { type: 'array', prefixItems: [{ type: 'number' }, { type: ['integer', 'null'] }], minItems: 2, maxItems: 2 },
      kind: { type: 'string', anyOf: [{ const: 'a' }, { pattern: '^b' }, { minLength: 1 }] },
      hint: { anyOf: [{ type: 'string' }, { const: false }, { type: 'array', maxItems: 0 }, { type: 'object', maxProperties: 0 }] },
      none: { type: 'array', maxItems: 0 },
      method: { enum: ['volume', 'noise'] },
      any: true,
      open: { type: 'object', properties: { n: { $ref: '#/$defs/num' } } },
      rows: { type: 'array', items: { type: 'object', additionalProperties: false, properties: { id: { type: 'integer' } } } },
    },
    $defs: { num: { anyOf: [{ type: ['number', 'null'] }, { type: 'string' }] } },
  });
  for (const line of [
    'export interface X {',
    '  pair: [number, number | null];',
    '  kind: "a" | (string & {});',
    '  hint?: string | false | [] | Record<string, never>;',
    '  none?: [];',
    '  method?: "volume" | "noise";',
    '  any?: unknown;',
    '  open?: XOpen;',
    '  rows?: XRow[];',
    '  [member: string]: unknown;',
    'export interface XOpen {\n  n?: XNum;\n  [member: string]: unknown;\n}',
    'export interface XRow {\n  id?: number;\n}',
    'export type XNum = number | null | string;',
  ]) {
    assert.ok(text.includes(line), `${line}\nnot in:\n${text}`);
  }
});

test('gen-types.js stops at a schema it would misread', () => {
  const cases = [
    [{ type: 'object', properties: { a: { oneOf: [{ type: 'string' }] } } }, /x\.schema\.json: a: keyword oneOf is not supported/],
    [{ type: 'object', properties: { a: { $ref: 'other.schema.json#/x' } } }, /\$ref other/],
    [{ type: 'object', properties: { a: { type: 'array', prefixItems: [true], minItems: 1 } } }, /fixed length/],
    [{ type: 'object', properties: { a: { type: 'bigint' } } }, /type bigint/],
  ];
  for (const [schema, message] of cases) {
    assert.throws(() => generateOne(schema), message);
  }
});
