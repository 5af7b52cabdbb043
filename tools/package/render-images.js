#!/usr/bin/env node
// Renders every image the manifest names from its SVG drawing to PNG at the size the host shows it
// (1x and @2x), into the built plug-in folder. Runs rsvg-convert directly, without a shell.
//
// usage: render-images.js <source plug-in folder> <built plug-in folder> [rsvg-convert]
'use strict';

const fs = require('fs');
const path = require('path');
const {execFileSync} = require('child_process');
const {imageRoles} = require('./images');

const [source, built, converter = 'rsvg-convert'] = process.argv.slice(2);
if (!source || !built) {
  console.error('usage: render-images.js <source plug-in folder> <built plug-in folder> [rsvg-convert]');
  process.exit(2);
}

const manifest = JSON.parse(fs.readFileSync(path.join(source, 'manifest.json'), 'utf8'));
const done = new Map();
let failed = false;
for (const {image, size, where} of imageRoles(manifest)) {
  if (done.has(image)) {
    if (done.get(image) !== size) {
      console.error(`${where}: ${image} is also used at ${done.get(image)} pixels; give each size its own drawing`);
      failed = true;
    }
    continue;
  }
  done.set(image, size);
  const drawing = path.join(source, image + '.svg');
  if (!fs.existsSync(drawing)) {
    console.error(`${where}: ${image}.svg is missing`);
    failed = true;
    continue;
  }
  for (const [suffix, scale] of [['', 1], ['@2x', 2]]) {
    const output = path.join(built, `${image}${suffix}.png`);
    fs.mkdirSync(path.dirname(output), {recursive: true});
    const pixels = String(size * scale);
    execFileSync(converter, ['--width', pixels, '--height', pixels, '--keep-aspect-ratio', '--output', output, drawing]);
  }
}
process.exit(failed ? 1 : 0);
