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

test('gen-types.js stops at a schema it would misread', () => {
  const cases = [
    [{ type: 'object', properties: { a: { oneOf: [{ type: 'string' }] } } }, /x\.schema\.json: a: keyword oneOf is not supported/],
    [{ type: 'object', properties: { a: { $ref: 'other.schema.json#/x' } } }, /\$ref other/],
    [{ type: 'object', properties: { a: { type: 'array', prefixItems: [true], minItems: 1 } } }, /fixed length/],
    [{ type: 'object', properties: { a: { type: 'bigint' } } }, /type bigint/],
  ];
  for (const [schema, message] of cases) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qs-gen-'));
    try {
      fs.writeFileSync(path.join(dir, 'x.schema.json'), JSON.stringify(schema));
      assert.throws(() => generate(dir), message);
    } finally {
      fs.rmSync(dir, { recursive: true });
    }
  }
});
