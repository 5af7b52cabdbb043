#!/usr/bin/env node
// Copies exactly what ships into a clean folder for the archive: every file of the source plug-in
// folder, the executables the manifest names, the rendered PNGs, the language scripts and the
// generated files named on the command line, all taken from the built folder. Files the build left behind from older sources are
// not copied.
//
// usage: stage-plugin.js <source plug-in folder> <built plug-in folder> <staging folder> [generated file ...]
'use strict';

const fs = require('fs');
const path = require('path');
const {imageRoles} = require('./images');
const {languageFiles, languageScript} = require('./languages');

const [source, built, staging, ...generated] = process.argv.slice(2);
if (!source || !built || !staging) {
  console.error('usage: stage-plugin.js <source plug-in folder> <built plug-in folder> <staging folder> [generated file ...]');
  process.exit(2);
}

function sourceFiles(folder, prefix = '') {
  return fs.readdirSync(path.join(folder, prefix), {withFileTypes: true}).flatMap((entry) => {
    const relative = path.posix.join(prefix, entry.name);
    return entry.isDirectory() ? sourceFiles(folder, relative) : [relative];
  });
}

const manifest = JSON.parse(fs.readFileSync(path.join(source, 'manifest.json'), 'utf8'));
const files = new Set([...sourceFiles(source), ...generated]);
for (const key of ['CodePath', 'CodePathMac', 'CodePathWin']) if (manifest[key]) files.add(manifest[key]);
for (const file of languageFiles(source)) files.add(languageScript(file));
for (const {image} of imageRoles(manifest)) {
  files.add(`${image}.png`);
  files.add(`${image}@2x.png`);
}

fs.rmSync(staging, {recursive: true, force: true});
for (const file of [...files].sort()) {
  const from = path.join(built, file);
  const to = path.join(staging, file);
  fs.mkdirSync(path.dirname(to), {recursive: true});
  fs.copyFileSync(from, to);
  fs.chmodSync(to, fs.statSync(from).mode & 0o777);
}
console.log(`staged ${files.size} files in ${staging}`);
