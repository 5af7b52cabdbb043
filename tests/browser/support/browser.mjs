// Debian's Chromium driven by the pinned playwright-core, and a settings page opened the way the host
// opens one: load it, then call connectKeyloomSocket with the host's port, the page's identifier, the
// registration event, the host's info and the key's action info.
import {createRequire} from 'node:module';
import {mkdirSync} from 'node:fs';
import path from 'node:path';

const require = createRequire(import.meta.url);
const {chromium} = require('playwright-core');

export const CHROMIUM_FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run'];

export function launchBrowser() {
  return chromium.launch({executablePath: process.env.KEYLOOM_CHROMIUM || '/usr/bin/chromium', args: CHROMIUM_FLAGS});
}

export const REGISTER_EVENT = 'registerPropertyInspector';

let counter = 0;

// Opens inspectors/<name>.html for one key. Returns the page, the identifiers the host gave it, and
// the problems seen: console errors, uncaught exceptions and requests that left the stub.
// `fromDisk` loads the page from a file: URL, as a host may show it, instead of over the stub's HTTP.
export async function openInspector(browser, host, {name, action, settings = {}, language = 'en', connect = true, fromDisk = false}) {
  const context = await browser.newContext({viewport: {width: 420, height: 560}, deviceScaleFactor: 1});
  const page = await context.newPage();
  const problems = [];
  page.on('console', (message) => { if (message.type() === 'error') problems.push('console: ' + message.text()); });
  page.on('pageerror', (error) => problems.push('exception: ' + error.message));
  page.on('request', (request) => {
    const url = request.url();
    const local = url.startsWith(`http://127.0.0.1:${host.port}/`) || url.startsWith(`file://${host.root}/`);
    if (!local && !url.startsWith('data:')) problems.push('request: ' + url);
  });
  counter += 1;
  const uuid = `PI${String(counter).padStart(4, '0')}`;
  const context_ = `CTX${String(counter).padStart(4, '0')}`;
  const from = host.messages.length;
  await page.goto(fromDisk ? `file://${host.root}/inspectors/${name}.html` : host.url(`inspectors/${name}.html`));
  const info = {application: {language, platform: 'mac', version: '6.4.0'}, plugin: {uuid: 'com.tavrin.discord', version: '1.0.0'}};
  const actionInfo = {action, context: context_, device: 'DEV1', payload: {settings, coordinates: {column: 0, row: 0}}};
  if (connect) {
    await page.evaluate(([port, id, event, i, a]) => window.connectKeyloomSocket(port, id, event, i, a),
      [host.port, uuid, REGISTER_EVENT, JSON.stringify(info), JSON.stringify(actionInfo)]);
    await host.waitFor({event: REGISTER_EVENT, uuid}, {from});
  }
  return {page, context, uuid, key: context_, action, problems, from};
}

export function artifactPath(name) {
  const folder = process.env.KEYLOOM_BROWSER_ARTIFACTS || path.resolve('browser-artifacts');
  mkdirSync(folder, {recursive: true});
  return path.join(folder, name);
}
