#!/usr/bin/env node
'use strict';
// Writes schema.d.ts, the TypeScript declarations of the request, the two
// documents and the progress event, from the JSON Schemas in schema/, so
// that the package's types say what the schemas say.
//   node scripts/gen-types.js SCHEMA_DIR OUT_FILE
// Each NAME.schema.json gives the type Name (progress-event: ProgressEvent);
// an object nested under member m is Name + M (the items of an array
// member ms: Name + M), a $defs entry d is Name + D. The generator knows
// the keywords these schemas use and stops at any other, so that a schema
// it would misread cannot pass unnoticed.

const fs = require('node:fs');
const path = require('node:path');

// Keywords that constrain values beyond what a TypeScript type says.
const IGNORED = new Set(['$schema', '$id', 'title', 'description', 'pattern', 'minimum', 'maximum', 'minItems',
  'minLength', 'maxLength', '$defs']);
const KNOWN = new Set([...IGNORED, 'type', 'const', 'enum', 'anyOf', '$ref', 'properties', 'required',
  'additionalProperties', 'items', 'prefixItems', 'maxItems', 'maxProperties']);
// What makes a schema say a kind of its own; an alternative of anyOf
// without any takes the kind of the schema around it.
const KINDS = ['type', 'const', 'enum', '$ref', 'anyOf'];
const PRIMITIVES = { string: 'string', number: 'number', integer: 'number', boolean: 'boolean', null: 'null' };

const pascal = (name) => name.split(/[-_]/).map((w) => w[0].toUpperCase() + w.slice(1)).join('');
const singular = (name) => (name.endsWith('s') ? name.slice(0, -1) : name);

function comment(text, indent) {
  if (!text) return '';
  const words = text.replace(/\*\//g, '*\\/').split(/\s+/);
  const lines = [];
  let line = '';
  for (const word of words) {
    if (line && indent.length + 3 + line.length + 1 + word.length > 80) {
      lines.push(line);
      line = word;
    } else {
      line = line ? `${line} ${word}` : word;
    }
  }
  lines.push(line);
  if (lines.length === 1) return `${indent}/** ${lines[0]} */\n`;
  return `${indent}/**\n${lines.map((l) => `${indent} * ${l}\n`).join('')}${indent} */\n`;
}

// The members of a union type at its top level.
function unionParts(t) {
  const parts = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < t.length; i++) {
    const c = t[i];
    if (c === '"') {
      for (i++; t[i] !== '"'; i++) if (t[i] === '\\') i++;
    } else if ('[<({'.includes(c)) {
      depth++;
    } else if (']>)}'.includes(c)) {
      depth--;
    } else if (depth === 0 && t.startsWith(' | ', i)) {
      parts.push(t.slice(start, i));
      start = i + 3;
      i += 2;
    }
  }
  parts.push(t.slice(start));
  return parts;
}

// `head` and type `t` as a line, or a union too long for one as one member
// a line.
function layout(head, t, indent) {
  const parts = unionParts(t);
  if (indent.length + head.length + t.length + 1 <= 80 || parts.length < 2) return `${indent}${head}${t};\n`;
  return `${indent}${head.trimEnd()}\n${parts.map((p) => `${indent}  | ${p}`).join('\n')};\n`;
}

class Generator {
  constructor() {
    this.out = [];
  }

  // The declarations of one schema file.
  file(name, schema, fileName) {
    this.name = name;
    this.where = fileName;
    this.declare(name, schema);
    for (const [def, sub] of Object.entries(schema.$defs ?? {})) this.declare(name + pascal(def), sub);
  }

  declare(typeName, schema) {
    const pending = [];
    const body = this.type(schema, typeName, pending, true);
    const doc = comment(schema.description ?? schema.title, '');
    if (body.startsWith('{')) this.out.push(`${doc}export interface ${typeName} ${body}\n`);
    else this.out.push(doc + layout(`export type ${typeName} = `, body, ''));
    for (const [nested, sub] of pending) this.declare(nested, sub);
  }

  check(schema) {
    for (const key of Object.keys(schema)) {
      if (!KNOWN.has(key)) throw new Error(`gen-types: ${this.where}: keyword ${key} is not supported`);
    }
  }

  // The type of `schema`; objects with members below the top are named
  // `nameHint` and queued in `pending`.
  type(schema, nameHint, pending, top = false) {
    if (schema === true) return 'unknown';
    if (schema === false) return 'never';
    this.check(schema);
    if (schema.$ref) {
      const m = /^#\/\$defs\/(.+)$/.exec(schema.$ref);
      if (!m) throw new Error(`gen-types: ${this.where}: $ref ${schema.$ref} is not supported`);
      return this.name + pascal(m[1]);
    }
    if ('const' in schema) return JSON.stringify(schema.const);
    if (schema.enum) return schema.enum.map((v) => JSON.stringify(v)).join(' | ');
    if (schema.anyOf) {
      const inherit = (s) => (s !== true && s !== false && schema.type !== undefined && !KINDS.some((k) => k in s)
        ? { ...s, type: schema.type } : s);
      const types = [...new Set(schema.anyOf.map((s) => this.type(inherit(s), nameHint, pending)))];
      // Known texts beside any text: (string & {}) keeps the literals, which
      // editors then offer, where string would absorb them.
      if (types.includes('string') && types.some((t) => t.startsWith('"'))) {
        return [...types.filter((t) => t !== 'string'), '(string & {})'].join(' | ');
      }
      return types.join(' | ');
    }
    if (schema.type === undefined) return schema.properties ? this.object(schema, nameHint, pending, top) : 'unknown';
    const types = Array.isArray(schema.type) ? schema.type : [schema.type];
    return types.map((t) => {
      if (t === 'object') return this.object(schema, nameHint, pending, top);
      if (t === 'array') return this.array(schema, nameHint, pending);
      if (!PRIMITIVES[t]) throw new Error(`gen-types: ${this.where}: type ${t} is not supported`);
      return PRIMITIVES[t];
    }).join(' | ');
  }

  object(schema, nameHint, pending, top) {
    if (schema.maxProperties === 0) return 'Record<string, never>';
    if (!top && schema.properties) {
      pending.push([nameHint, schema]);
      return nameHint;
    }
    const required = new Set(schema.required ?? []);
    let body = '{\n';
    const where = this.where;
    for (const [member, sub] of Object.entries(schema.properties ?? {})) {
      this.where = `${where}${where.includes(':') ? '.' : ': '}${member}`;
      const t = this.type(sub, nameHint + pascal(member), pending);
      body += comment(sub.description, '  ');
      body += layout(`${member}${required.has(member) ? '' : '?'}: `, t, '  ');
    }
    this.where = where;
    if (schema.additionalProperties !== false) body += '  [member: string]: unknown;\n';
    return `${body}}`;
  }

  array(schema, nameHint, pending) {
    const itemName = singular(nameHint);
    if (schema.prefixItems) {
      if (schema.minItems !== schema.prefixItems.length || schema.maxItems !== schema.prefixItems.length) {
        throw new Error(`gen-types: ${this.where}: only tuples of a fixed length are supported`);
      }
      return `[${schema.prefixItems.map((s) => this.type(s, itemName, pending)).join(', ')}]`;
    }
    if (schema.maxItems === 0) return '[]';
    if (schema.items === undefined) return 'unknown[]';
    const t = this.type(schema.items, itemName, pending);
    return /^[\w.]+$/.test(t) ? `${t}[]` : `Array<${t}>`;
  }
}

// The text of schema.d.ts for the *.schema.json files in `schemaDir`.
function generate(schemaDir) {
  const g = new Generator();
  const files = fs.readdirSync(schemaDir).filter((f) => f.endsWith('.schema.json')).sort();
  for (const file of files) {
    const schema = JSON.parse(fs.readFileSync(path.join(schemaDir, file), 'utf8'));
    g.file(pascal(file.replace(/\.schema\.json$/, '')), schema, file);
  }
  return `// Generated by scripts/gen-types.js from ${files.join(', ')}; do not edit.\n\n${g.out.join('\n')}`;
}

if (require.main === module) {
  const [schemaDir, outFile] = process.argv.slice(2);
  if (!schemaDir || !outFile) {
    console.error('usage: gen-types.js SCHEMA_DIR OUT_FILE');
    process.exit(2);
  }
  fs.writeFileSync(outFile, generate(schemaDir));
}

module.exports = { generate };
