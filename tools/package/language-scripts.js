#!/usr/bin/env node
// Writes each language file of the plug-in folder as a script for the settings pages,
// inspectors/assets/languages/<language>.js, which hands the file's contents to KeyloomLanguage().
// A page cannot read a JSON file next to it when the host shows it straight from disk; it can load
// a script.
//
// usage: language-scripts.js <source plug-in folder> <built plug-in folder>
'use strict';

const fs = require('fs');
const path = require('path');

const {languageFiles, languageScript} = require('./languages');

const [source, built] = process.argv.slice(2);
if (!source || !built) {
  console.error('usage: language-scripts.js <source plug-in folder> <built plug-in folder>');
  process.exit(2);
}

for (const file of languageFiles(source)) {
  const texts = JSON.parse(fs.readFileSync(path.join(source, file), 'utf8'));
  const script = path.join(built, languageScript(file));
  fs.mkdirSync(path.dirname(script), {recursive: true});
  fs.writeFileSync(script, `KeyloomLanguage(${JSON.stringify(texts)});\n`);
}
