// Writes js_rules.json: inputs and the outputs JavaScript itself computes for the rules the C++
// core must reproduce bit for bit (core/platform/js). Plain Node 20, no packages.
//
//   node tests/vectors/generate.mjs [output-path]
//
// The output is deterministic (a fixed-seed generator makes the random cases), so CI can
// regenerate it and compare with the committed file (tests/vectors/check.sh).
//
// Encodings used in the file, chosen so that no JSON reader can blur a case:
//   - doubles travel as their IEEE-754 bit pattern, 16 lowercase hex digits ("bits");
//   - strings that may hold lone surrogates travel as arrays of UTF-16 code units ("units");
//   - objects whose member order matters travel as JSON text ("text"), since writing them
//     through JSON.stringify here would already reorder their integer keys.

import { createHash } from 'node:crypto';
import { writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

// ---- helpers --------------------------------------------------------------------------------

function bitsOf(x) {
  const view = new DataView(new ArrayBuffer(8));
  view.setFloat64(0, x);
  return view.getBigUint64(0).toString(16).padStart(16, '0');
}

function fromBits(hex) {
  const view = new DataView(new ArrayBuffer(8));
  view.setBigUint64(0, BigInt('0x' + hex));
  return view.getFloat64(0);
}

function unitsOf(s) {
  const out = [];
  for (let i = 0; i < s.length; i++) out.push(s.charCodeAt(i));
  return out;
}

// Deterministic 64-bit generator (splitmix64) so the random cases never change.
let seed = 0x9e3779b97f4a7c15n;
function next64() {
  seed = (seed + 0x9e3779b97f4a7c15n) & 0xffffffffffffffffn;
  let z = seed;
  z = ((z ^ (z >> 30n)) * 0xbf58476d1ce4e5b9n) & 0xffffffffffffffffn;
  z = ((z ^ (z >> 27n)) * 0x94d049bb133111ebn) & 0xffffffffffffffffn;
  return z ^ (z >> 31n);
}
function nextInt(n) {
  return Number(next64() % BigInt(n));
}

// The canonical JSON a JavaScript client computes: keys sorted with the default sort of
// Object.keys at every depth, written into a fresh object (which puts array-index keys first),
// then JSON.stringify.
function sortDeep(v) {
  if (Array.isArray(v)) return v.map(sortDeep);
  if (v !== null && typeof v === 'object') {
    const out = {};
    for (const k of Object.keys(v).sort()) out[k] = sortDeep(v[k]);
    return out;
  }
  return v;
}
function canonicalJson(v) {
  return JSON.stringify(sortDeep(v));
}

function sha256Hex(text) {
  return createHash('sha256').update(text, 'utf8').digest('hex');
}

// The public cyrb53 hash.
function cyrb53(str, seed = 0) {
  let h1 = 0xdeadbeef ^ seed;
  let h2 = 0x41c6ce57 ^ seed;
  for (let i = 0; i < str.length; i++) {
    const ch = str.charCodeAt(i);
    h1 = Math.imul(h1 ^ ch, 2654435761);
    h2 = Math.imul(h2 ^ ch, 1597334677);
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507);
  h1 ^= Math.imul(h2 ^ (h2 >>> 13), 3266489909);
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507);
  h2 ^= Math.imul(h1 ^ (h1 >>> 13), 3266489909);
  return 4294967296 * (2097151 & h2) + (h1 >>> 0);
}

function fnv1a32(text) {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619);
  }
  return h >>> 0;
}

function stableUuid(namespace, key) {
  const s = namespace + ':' + key;
  let h = '';
  for (let i = 0; i < 4; i++) h += fnv1a32(i + '|' + s).toString(16).padStart(8, '0');
  const v = ((parseInt(h[16], 16) & 3) | 8).toString(16);
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-4${h.slice(13, 16)}-${v}${h.slice(17, 20)}-${h.slice(20, 32)}`;
}

// ---- numbers --------------------------------------------------------------------------------

const numberInputs = [
  0, -0, 1, -1, 0.1, 0.2, 0.1 + 0.2, 0.3, 1 / 3, 2 / 3, 100, 1e20, 1e21, 1.5e21, 123456789012345680000,
  1e-6, 1e-7, 1.5e-7, 0.000001234, 123e-20, 5e-324, -5e-324, 2.2250738585072014e-308,
  1.7976931348623157e308, -1.7976931348623157e308, 2 ** 53, 2 ** 53 + 2, 2 ** 53 - 1, 2 ** 31,
  2 ** 32, 2 ** 64, 4294967295, 4294967296, 1.25, -1.25, 0.5, 123.456, 1e100, 1e-100, 9.5e-7,
  NaN, Infinity, -Infinity, Number.EPSILON, 4.35, 0.000001, 1e15 + 0.3, 1e16, 12345678901234567,
];
for (let i = 0; i < 400; i++) {
  // Random bit patterns cover every exponent; finite ones only.
  const x = fromBits(next64().toString(16).padStart(16, '0'));
  if (Number.isFinite(x)) numberInputs.push(x);
}
for (let i = 0; i < 300; i++) {
  // Short decimals of all magnitudes, where shortest-digit ties show up.
  const digits = 1 + nextInt(17);
  let m = '';
  for (let d = 0; d < digits; d++) m += String(nextInt(10));
  numberInputs.push(Number(`${m}e${nextInt(80) - 40}`));
}
const numbers = numberInputs.map((x) => ({
  bits: bitsOf(x),
  json: JSON.stringify(x),
  string: String(x),
}));

// Integers past 2^53 read from JSON text become the nearest double.
const integerTexts = [
  '9007199254740993', '9007199254740995', '-9007199254740993', '9223372036854775807',
  '-9223372036854775808', '18446744073709551615', '123456789012345678', '0', '-1',
];
const integers = integerTexts.map((text) => ({ text, json: JSON.stringify(JSON.parse(text)) }));

// ---- strings --------------------------------------------------------------------------------

const stringInputs = [
  '', 'plain', 'quote " backslash \\ slash /', '\b\f\n\r\t', '\u0000\u0001\u001f\u0020\u007f',
  '\u2028\u2029', 'caf\u00e9', '\u{1F600}', 'a\u{1F600}b\uFFFD\uE000', '\ud800', '\udc00',
  'x\ud800y', '\udfff\ud800', '\ud83d\ude00\ud83d', '\ude00\ud83d', '\u0085\u00a0\ufeff',
  '<script>&</script>', '\uffff\u{10FFFF}',
];
for (let i = 0; i < 60; i++) {
  // Random code-unit soup, lone surrogates included.
  const len = nextInt(12);
  let s = '';
  for (let j = 0; j < len; j++) {
    const pick = nextInt(6);
    if (pick === 0) s += String.fromCharCode(nextInt(0x20));
    else if (pick === 1) s += String.fromCharCode(0xd800 + nextInt(0x800));
    else if (pick === 2) s += String.fromCodePoint(0x10000 + nextInt(0x100000));
    else if (pick === 3) s += String.fromCharCode(0xe000 + nextInt(0x2000));
    else s += String.fromCharCode(0x20 + nextInt(0x7f - 0x20));
  }
  stringInputs.push(s);
}
const strings = stringInputs.map((s) => ({
  units: unitsOf(s),
  json: JSON.stringify(s),
  cyrb53: cyrb53(s).toString(36),
}));

// How a JavaScript client decodes bytes that are not UTF-8 (TextDecoder, replacement per
// maximal subpart). Byte sequences encoding surrogates (ED A0..BF ..) are left out: the C++ side
// reads those as the surrogate code unit on purpose.
const utf8Hex = [
  '', '61', 'c3a9', 'f09f9880', 'ff', 'c0af', 'c2', 'e282', 'e282ac', 'e2827a', 'f0908080',
  'f08f8080', 'f4908080', 'f48f8080', 'f8888080', 'e0808061', 'e09f80', '80bf', 'c3a9ff61',
  'f09f98', 'f09f9861', 'eda080', 'ed9fbf', 'ee8080',
].filter((h) => !/^(..)*ed[ab]/.test(h));
const decoder = new TextDecoder('utf-8');
const utf8 = utf8Hex.map((hex) => ({ hex, units: unitsOf(decoder.decode(Buffer.from(hex, 'hex'))) }));

// ---- objects: canonical JSON, JSON.stringify, digests, fingerprints -------------------------

const objectTexts = [
  '{}', '[]', 'null', 'true', '"text"', '0.30000000000000004',
  '{"b":1,"a":2}',
  '{"a":1,"10":2,"9":3,"01":4,"4294967295":5,"4294967294":6,"-1":7,"1.5":8,"":9,"0":10}',
  '{"\uFFFD":1,"\u{1F600}":2,"\uE000":3,"z":4,"\u00e9":5,"Z":6}',
  '{"row":{"title":"Plan","id":"7","done":false,"tags":["b","a"],"n":null},"a":[{"y":1,"x":2}]}',
  '{"num":[1e21,1e-7,123e-20,5e-324,-0,0.1,1.5,9007199254740993,-1e-7,100]}',
  '{"s":"line\\nbreak \\"q\\" \\u0001 \\u007f \\u2028 caf\u00e9 \u{1F600}"}',
  '{"nested":{"z":{"b":[{"d":1,"c":2}],"a":{}},"2":[],"1":{"10":true,"2":false}}}',
  '{"k":"\\ud83d\\ude00"}',
  '{"title":"Weekly review","position":3,"due_on":"2024-02-29","notes":"<p>Ship &amp; rest</p>","created_at":"2024-01-02T03:04:05.678Z"}',
];
const objects = objectTexts.map((text) => {
  const value = JSON.parse(text);
  const canonical = canonicalJson(value);
  return {
    text,
    stringify: JSON.stringify(value),
    canonical,
    sha256: sha256Hex(canonical),
    fingerprint: cyrb53(canonical).toString(36),
  };
});

// ---- SHA-256 over text ----------------------------------------------------------------------

const shaTexts = ['', 'abc', 'The quick brown fox jumps over the lazy dog', 'caf\u00e9 \u{1F600}'];
const sha256 = shaTexts.map((text) => ({ text, hex: sha256Hex(text) }));
// A long input, described rather than stored: `pattern` repeated `count` times.
const longPattern = 'abcdefghijklmnopqrstuvwxyz0123456789\u00e9\u{1F600}';
const longCount = 5000;
sha256.push({ pattern: longPattern, count: longCount, hex: sha256Hex(longPattern.repeat(longCount)) });

// ---- stableUuid -----------------------------------------------------------------------------

const uuidInputs = [
  ['series-override', 'a3f1c2d4-0000-4000-8000-000000000001:2024-03-01'],
  ['series-occurrence', 'b1:2024-12-31'],
  ['power-questions', 'ws-1:0'],
  ['power-questions', 'ws-1:1'],
  ['', ''],
  ['ns', '\u{1F600}\uFFFD\ud800'],
];
for (let i = 0; i < 20; i++) uuidInputs.push(['sample', `row-${i}-${nextInt(1e9)}`]);
const uuids = uuidInputs.map(([namespace, key]) => ({
  namespace: unitsOf(namespace),
  key: unitsOf(key),
  uuid: stableUuid(namespace, key),
}));

// ---- Math.round -----------------------------------------------------------------------------

const roundInputs = [
  0, -0, 0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 0.49999999999999994, -0.49999999999999994, 0.3, -0.3,
  -0.5000000000000001, 4503599627370495.5, -4503599627370495.5, 4503599627370497, 2 ** 53 + 2,
  -(2 ** 53), 1e300, -1e300, 5e-324, -5e-324, NaN, Infinity, -Infinity, 1.4999999999999998,
  -1.4999999999999998, 123.5, -123.5, 2 ** 52 - 0.5, -(2 ** 52) + 0.5,
];
for (let i = 0; i < 100; i++) roundInputs.push((nextInt(2e6) - 1e6) / (1 + nextInt(16)));
const mathRound = roundInputs.map((x) => ({ bits: bitsOf(x), result: bitsOf(Math.round(x)) }));

// ---- Date#toISOString -----------------------------------------------------------------------

const timeInputs = [
  0, 1, -1, 999, -999, -1000, -1001, 1709164800000, 951782400000, 946684799999, -62135596800000,
  -62135596800001, -62167219200000, -62167219200001, 253402300799999, 253402300800000,
  8.64e15, -8.64e15, -86400000, 1e12, 4102444800000, 68184000000,
];
for (let i = 0; i < 40; i++) timeInputs.push(nextInt(2 * 8.64e15) - 8.64e15);
const isoTimes = timeInputs.map((ms) => ({ ms, iso: new Date(ms).toISOString() }));
const invalidTimes = [8.64e15 + 1, -8.64e15 - 1].map((ms) => {
  try {
    new Date(ms).toISOString();
    return { ms, error: null };
  } catch (e) {
    return { ms, error: e.message };
  }
});

// ---- write ----------------------------------------------------------------------------------

const out = {
  about: 'Generated by tests/vectors/generate.mjs; do not edit by hand.',
  numbers,
  integers,
  strings,
  utf8,
  objects,
  sha256,
  uuids,
  mathRound,
  isoTimes,
  invalidTimes,
};
const here = path.dirname(fileURLToPath(import.meta.url));
const target = process.argv[2] ?? path.join(here, 'js_rules.json');
writeFileSync(target, JSON.stringify(out, null, 1) + '\n');
