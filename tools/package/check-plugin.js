#!/usr/bin/env node
// Checks a built plug-in folder before it is packaged: the manifest and the dial layouts against their
// JSON Schemas, every file the manifest names (the executable, pages and what they load, layouts, each
// image as SVG and as 1x and 2x PNG of the right size), and the language files (the same keys in every
// one, the manifest's English texts in en.json, a key for every text a settings page shows, each file's
// script for the pages).
// Prints every problem found and exits with 1 when there is any.
//
// usage: check-plugin.js <plug-in folder> <schema folder> <node_modules folder>
'use strict';

const fs = require('fs');
const path = require('path');
const {imageRoles} = require('./images');
const {languageFiles, languageScript} = require('./languages');

const [folder, schemas, modules] = process.argv.slice(2);
if (!folder || !schemas || !modules) {
  console.error('usage: check-plugin.js <plug-in folder> <schema folder> <node_modules folder>');
  process.exit(2);
}

const problems = [];
const problem = (where, what) => problems.push(`${where}: ${what}`);
const exists = (relative) => fs.existsSync(path.join(folder, relative)) && fs.statSync(path.join(folder, relative)).isFile();

function readJson(file, where) {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch (error) {
    problem(where, error.code === 'ENOENT' ? 'missing' : `not JSON (${error.message})`);
    return null;
  }
}

function validator(schemaFile) {
  const Ajv2020 = require(path.join(modules, 'ajv', 'dist', '2020')).default;
  const ajv = new Ajv2020({allErrors: true, strict: true, strictTypes: false, strictRequired: false});
  return ajv.compile(readJson(path.join(schemas, schemaFile), schemaFile));
}

function validate(check, value, where) {
  if (check(value)) return;
  for (const error of check.errors) {
    problem(where, `${error.instancePath || '/'} ${error.message}` +
      (error.params && error.params.additionalProperty ? ` ("${error.params.additionalProperty}")` : ''));
  }
}

// Width and height from a PNG's IHDR chunk; null when the file is no PNG.
function pngSize(relative) {
  const bytes = fs.readFileSync(path.join(folder, relative));
  if (bytes.length < 24 || bytes.toString('latin1', 1, 4) !== 'PNG') return null;
  return {width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20)};
}

function checkImage(image, size, where) {
  if (!exists(image + '.svg')) problem(where, `${image}.svg is missing`);
  for (const [suffix, scale] of [['', 1], ['@2x', 2]]) {
    const file = `${image}${suffix}.png`;
    if (!exists(file)) {
      problem(where, `${file} is missing`);
      continue;
    }
    const found = pngSize(file);
    const wanted = size * scale;
    if (!found || found.width !== wanted || found.height !== wanted) {
      problem(where, `${file} is ${found ? `${found.width} x ${found.height}` : 'not a PNG'}, not ${wanted} x ${wanted}`);
    }
  }
}

// The files a page loads, and the texts it shows through the language files.
function pageReferences(html) {
  const references = [];
  for (const match of html.matchAll(/<(?:script|img)\b[^>]*\bsrc="([^"]+)"|<link\b[^>]*\bhref="([^"]+)"/g)) {
    const reference = match[1] || match[2];
    if (!reference.startsWith('data:')) references.push(reference);
  }
  return references;
}

function pageTexts(html) {
  const keys = [];
  for (const match of html.matchAll(/<(\w+)\b([^>]*\bdata-i18n(?:="([^"]*)")?(?=[\s>])[^>]*)>([^<]*)</g)) {
    const key = match[3] || match[4].trim().replace(/\s+/g, ' ');
    if (key) keys.push(key);
  }
  for (const match of html.matchAll(/\bdata-i18n-(?:placeholder|aria-label|title)="([^"]+)"/g)) keys.push(match[1]);
  return keys;
}

function scriptTexts(source) {
  const keys = [];
  for (const match of source.matchAll(/\bt\(\s*(['"])((?:\\.|(?!\1).)*)\1\s*\)/g)) {
    keys.push(match[2].replace(/\\(.)/g, '$1'));
  }
  return keys;
}

// The member paths of a JSON value: objects by key, arrays by position, leaves as "path: type".
function shape(value, prefix, out) {
  if (value && typeof value === 'object') {
    for (const [key, member] of Object.entries(value)) shape(member, `${prefix}/${key}`, out);
    if (Object.keys(value).length === 0) out.add(`${prefix}: empty`);
  } else {
    out.add(`${prefix}: ${typeof value}`);
  }
  return out;
}

function checkLanguages(manifest, usedTexts) {
  const files = languageFiles(folder);
  const english = readJson(path.join(folder, 'en.json'), 'en.json');
  if (!english) return;
  const reference = shape(english, '', new Set());
  for (const file of files) {
    const language = readJson(path.join(folder, file), file);
    if (!language) continue;
    const found = shape(language, '', new Set());
    for (const entry of reference) if (!found.has(entry)) problem(file, `lacks ${entry}`);
    for (const entry of found) if (!reference.has(entry)) problem(file, `has ${entry}, which en.json lacks`);
    for (const entry of found) if (entry.endsWith(': string') && !valueAt(language, entry)) problem(file, `${entry} is empty`);
    // The pages read the same texts from the file's script.
    const script = languageScript(file);
    if (!exists(script)) problem(file, `${script} is missing`);
    else if (fs.readFileSync(path.join(folder, script), 'utf8') !== `KeyloomLanguage(${JSON.stringify(language)});\n`) {
      problem(script, `does not hold ${file}`);
    }
  }

  const same = (where, wanted, got) => { if (wanted !== got) problem('en.json', `${where} is ${JSON.stringify(got)}, the manifest says ${JSON.stringify(wanted)}`); };
  for (const key of ['Name', 'Description', 'Category']) same(key, manifest[key], english[key]);
  for (const action of manifest.Actions || []) {
    const texts = english[action.UUID] || {};
    same(`${action.UUID}/Name`, action.Name, texts.Name);
    same(`${action.UUID}/Tooltip`, action.Tooltip, texts.Tooltip);
    (action.States || []).forEach((state, i) => {
      if (state.Name) same(`${action.UUID}/States/${i}/Name`, state.Name, ((texts.States || [])[i] || {}).Name);
    });
    const triggers = (action.Encoder && action.Encoder.TriggerDescription) || {};
    for (const [gesture, text] of Object.entries(triggers)) {
      same(`${action.UUID}/Encoder/TriggerDescription/${gesture}`, text,
        ((texts.Encoder || {}).TriggerDescription || {})[gesture]);
    }
  }

  const localization = english.Localization || {};
  for (const [key, value] of Object.entries(localization)) {
    if (value !== key) problem('en.json', `Localization "${key}" reads ${JSON.stringify(value)}: English texts are their own keys`);
  }
  for (const [key, where] of usedTexts) {
    if (!Object.prototype.hasOwnProperty.call(localization, key)) problem(where, `shows "${key}", which en.json's Localization lacks`);
  }
}

function valueAt(document, entry) {
  const pointer = entry.slice(0, entry.lastIndexOf(':'));
  let value = document;
  for (const part of pointer.split('/').slice(1)) value = value[part];
  return value;
}

function main() {
  const manifest = readJson(path.join(folder, 'manifest.json'), 'manifest.json');
  if (!manifest) return;
  validate(validator('manifest.schema.json'), manifest, 'manifest.json');

  for (const key of ['CodePath', 'CodePathMac', 'CodePathWin']) {
    if (typeof manifest[key] === 'string' && !exists(manifest[key])) problem('manifest.json', `${key} ${manifest[key]} is missing`);
  }
  for (const {image, size, where} of imageRoles(manifest)) checkImage(image, size, where);

  const checkLayout = validator('layout.schema.json');
  const layouts = new Set();
  for (const action of manifest.Actions || []) {
    const layout = action.Encoder && action.Encoder.layout;
    if (typeof layout === 'string' && !layout.startsWith('$')) layouts.add(layout);
  }
  if (fs.existsSync(path.join(folder, 'layouts'))) {
    for (const name of fs.readdirSync(path.join(folder, 'layouts'))) layouts.add(`layouts/${name}`);
  }
  for (const layout of layouts) {
    const document = readJson(path.join(folder, layout), layout);
    if (!document) continue;
    validate(checkLayout, document, layout);
    const keys = new Set();
    for (const item of document.items || []) {
      // What a schema cannot say: the whole rectangle on the 200 x 100 canvas, and one item per key.
      const [x, y, width, height] = Array.isArray(item.rect) ? item.rect : [];
      if (x + width > 200 || y + height > 100) problem(layout, `item "${item.key}" reaches beyond the 200 x 100 canvas`);
      if (keys.has(item.key)) problem(layout, `two items have the key "${item.key}"`);
      keys.add(item.key);
      if (item.type === 'pixmap' && typeof item.value === 'string' && !item.value.startsWith('data:') && !exists(item.value)) {
        problem(layout, `item "${item.key}" shows ${item.value}, which is missing`);
      }
    }
  }

  const usedTexts = [];
  const pages = new Set((manifest.Actions || []).map((action) => action.PropertyInspectorPath).filter(Boolean));
  const scripts = new Set();
  for (const page of pages) {
    if (!exists(page)) {
      problem('manifest.json', `page ${page} is missing`);
      continue;
    }
    const html = fs.readFileSync(path.join(folder, page), 'utf8');
    for (const reference of pageReferences(html)) {
      const file = path.posix.normalize(path.posix.join(path.posix.dirname(page), reference));
      if (!exists(file)) problem(page, `loads ${reference}, which is missing`);
      else if (file.endsWith('.js')) scripts.add(file);
    }
    for (const key of pageTexts(html)) usedTexts.push([key, page]);
  }
  for (const script of scripts) {
    for (const key of scriptTexts(fs.readFileSync(path.join(folder, script), 'utf8'))) usedTexts.push([key, script]);
  }
  checkLanguages(manifest, usedTexts);
}

main();
if (problems.length) {
  console.error(`The plug-in folder ${folder} is not ready to ship:`);
  for (const line of [...new Set(problems)]) console.error('  ' + line);
  process.exit(1);
}
console.log(`checked ${folder}: manifest, layouts, files, languages`);
