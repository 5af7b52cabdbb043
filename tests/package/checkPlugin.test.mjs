// The folder check that guards the archive: it passes the built plug-in folder and refuses each kind
// of fault it exists to catch, naming the file and the reason.
//
// usage: node checkPlugin.test.mjs   (KEYLOOM_PLUGIN_DIR, KEYLOOM_SOURCE_DIR, KEYLOOM_PACKAGE_MODULES)
import {test, before, after} from 'node:test';
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import {cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync, unlinkSync, copyFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import path from 'node:path';

const built = process.env.KEYLOOM_PLUGIN_DIR;
const source = process.env.KEYLOOM_SOURCE_DIR;
const modules = process.env.KEYLOOM_PACKAGE_MODULES;
const checker = path.join(source, 'tools', 'package', 'check-plugin.js');

let work;
let folder;
before(() => {
  work = mkdtempSync(path.join(tmpdir(), 'keyloom-check-'));
  folder = path.join(work, 'com.tavrin.discord.keyloomPlugin');
  cpSync(built, folder, {recursive: true});
});
after(() => rmSync(work, {recursive: true, force: true}));

function check() {
  try {
    execFileSync(process.execPath, [checker, folder, path.join(source, 'docs'), modules], {stdio: 'pipe'});
    return {ok: true, report: ''};
  } catch (error) {
    return {ok: false, report: String(error.stderr)};
  }
}

const file = (relative) => path.join(folder, relative);
const readJson = (relative) => JSON.parse(readFileSync(file(relative), 'utf8'));
const writeJson = (relative, value) => writeFileSync(file(relative), JSON.stringify(value, null, 2));

// Applies a fault, runs the check, undoes the fault.
function refuses(fault, relative, expected) {
  const saved = path.join(work, 'saved');
  copyFileSync(file(relative), saved);
  try {
    fault();
    const {ok, report} = check();
    assert.equal(ok, false, 'the check passed a folder with the fault');
    assert.match(report, expected);
  } finally {
    copyFileSync(saved, file(relative));
  }
}

test('passes the built folder', () => {
  const {ok, report} = check();
  assert.ok(ok, report);
});

const FAULTS = [
  ['a manifest member the schema does not know', 'manifest.json',
    () => writeJson('manifest.json', {...readJson('manifest.json'), Colour: 'blue'}), /manifest.json: \/ must NOT have additional properties \("Colour"\)/],
  ['an action on a dial without its layout', 'manifest.json', () => {
    const manifest = readJson('manifest.json');
    delete manifest.Actions.find((action) => action.Encoder).Encoder;
    writeJson('manifest.json', manifest);
  }, /must have required property 'Encoder'/],
  ['a path that leaves the folder', 'manifest.json',
    () => writeJson('manifest.json', {...readJson('manifest.json'), CodePath: '../KeyloomDiscord'}), /\/CodePath must match pattern/],
  ['a missing 2x picture', 'images/actions/mute@2x.png',
    () => unlinkSync(file('images/actions/mute@2x.png')), /images\/actions\/mute@2x.png is missing/],
  ['a picture of the wrong size', 'images/actions/muteOn.png',
    () => copyFileSync(file('images/actions/muteOn@2x.png'), file('images/actions/muteOn.png')), /muteOn.png is 144 x 144, not 72 x 72/],
  ['a layout item outside the dial', 'layouts/volumeControl.json', () => {
    const layout = readJson('layouts/volumeControl.json');
    layout.items[0].rect = [16, 8, 200, 22];
    writeJson('layouts/volumeControl.json', layout);
  }, /layouts\/volumeControl.json: item "title" reaches beyond the 200 x 100 canvas/],
  ['two layout items with one key', 'layouts/userVolumeControl.json', () => {
    const layout = readJson('layouts/userVolumeControl.json');
    layout.items[1].key = 'value';
    writeJson('layouts/userVolumeControl.json', layout);
  }, /two items have the key "value"/],
  ['a page script that is missing', 'inspectors/assets/soundboard.js',
    () => unlinkSync(file('inspectors/assets/soundboard.js')), /inspectors\/soundboard.html: loads assets\/soundboard.js, which is missing/],
  ['a language lacking a text', 'fr.json', () => {
    const french = readJson('fr.json');
    delete french.Localization.Authorize;
    writeJson('fr.json', french);
  }, /fr.json: lacks \/Localization\/Authorize: string/],
  ['an English name the manifest does not have', 'en.json', () => {
    const english = readJson('en.json');
    english['com.tavrin.discord.mute'].Name = 'Silence';
    writeJson('en.json', english);
  }, /com.tavrin.discord.mute\/Name is "Silence", the manifest says "Mute"/],
  ['a page text no language file has', 'inspectors/mute.html', () => {
    const html = readFileSync(file('inspectors/mute.html'), 'utf8');
    writeFileSync(file('inspectors/mute.html'), html.replace('</main>', '<p data-i18n>Brand new words</p></main>'));
  }, /inspectors\/mute.html: shows "Brand new words", which en.json's Localization lacks/],
  ['a language script behind its file', 'inspectors/assets/languages/de.js',
    () => writeFileSync(file('inspectors/assets/languages/de.js'), 'KeyloomLanguage({});\n'), /languages\/de.js: does not hold de.json/],
];

for (const [fault, relative, apply, expected] of FAULTS) {
  test(`refuses ${fault}`, () => refuses(apply, relative, expected));
}
