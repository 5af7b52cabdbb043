#!/usr/bin/env node
// Writes the emoji table that soundboard keys draw from: every emoji sequence (UTF-8) that has a
// Twemoji picture maps to "data:image/svg+xml," + the picture, percent-encoded the same way the
// plug-in encodes its own faces. Each sequence is listed fully qualified (with U+FE0F after
// characters that are text by default, as Discord sends them), without U+FE0F, and as the picture's
// file name spells it, wherever those differ.
//
// usage: generate-emoji.js <node_modules folder> <output file>
'use strict';

const fs = require('fs');
const path = require('path');

const [modules, output] = process.argv.slice(2);
if (!modules || !output) {
  console.error('usage: generate-emoji.js <node_modules folder> <output file>');
  process.exit(2);
}

const VS16 = 0xfe0f;
const isSkinTone = (cp) => cp >= 0x1f3fb && cp <= 0x1f3ff;

// Characters that Unicode's fully qualified sequences follow with U+FE0F.
function textDefaultCharacters() {
  const data = JSON.parse(fs.readFileSync(path.join(modules, 'unicode-emoji-json', 'data-by-emoji.json'), 'utf8'));
  const found = new Set();
  for (const emoji of Object.keys(data)) {
    const cps = [...emoji].map((c) => c.codePointAt(0));
    for (let i = 0; i + 1 < cps.length; i++) if (cps[i + 1] === VS16) found.add(cps[i]);
  }
  return found;
}

function qualified(cps, textDefault) {
  const bare = cps.filter((cp) => cp !== VS16);
  const out = [];
  bare.forEach((cp, i) => {
    out.push(cp);
    const next = bare[i + 1];
    if (textDefault.has(cp) && !(next !== undefined && isSkinTone(next))) out.push(VS16);
  });
  return out;
}

// Letters, digits and " !&()*,-./:;=?@_`~" stay; every other byte becomes %xx (lower case).
const SAFE = new Set(
  [...'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 !&()*,-./:;=?@_`~'].map((c) => c.charCodeAt(0)));
function encodeSvg(text) {
  let out = 'data:image/svg+xml,';
  for (const byte of Buffer.from(text, 'utf8')) {
    out += SAFE.has(byte) ? String.fromCharCode(byte) : '%' + byte.toString(16).padStart(2, '0');
  }
  return out;
}

const toText = (cps) => String.fromCodePoint(...cps);

function main() {
  const pictures = path.join(modules, '@twemoji', 'svg');
  const textDefault = textDefaultCharacters();
  const files = fs.readdirSync(pictures).filter((f) => f.endsWith('.svg')).sort();
  const table = {};
  for (const file of files) {
    const cps = file.slice(0, -4).split('-').map((hex) => parseInt(hex, 16));
    const value = encodeSvg(fs.readFileSync(path.join(pictures, file), 'utf8'));
    for (const key of [qualified(cps, textDefault), cps.filter((cp) => cp !== VS16), cps]) {
      const text = toText(key);
      if (!(text in table)) table[text] = value;
    }
  }
  const keys = Object.keys(table).sort();
  const sorted = {};
  for (const key of keys) sorted[key] = table[key];
  fs.mkdirSync(path.dirname(output), { recursive: true });
  fs.writeFileSync(output + '.tmp', JSON.stringify(sorted));
  fs.renameSync(output + '.tmp', output);
  console.log(`emoji table: ${files.length} pictures, ${keys.length} keys`);
}

main();
