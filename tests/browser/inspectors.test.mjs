// Each settings page in Debian's Chromium against a stub of the host's settings-page socket, fed the
// payloads the plug-in sends (tests/browser/fixtures): it registers, shows the connection state the
// plug-in reports, asks for access from its Authorize button, renders its lists, and writes the
// expected settings when the user picks. Every page in every state is kept as a screenshot under
// $KEYLOOM_BROWSER_ARTIFACTS.
//
// usage: node inspectors.test.mjs <page>      (KEYLOOM_PLUGIN_DIR names the built plug-in folder)
import {test, before, after} from 'node:test';
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import {HostStub} from './support/hostStub.mjs';
import {launchBrowser, openInspector, artifactPath} from './support/browser.mjs';
import {FORMS, DEFAULTS} from './forms.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const name = process.argv[2];
const folder = process.env.KEYLOOM_PLUGIN_DIR;
if (!name || !folder) {
  console.error('usage: KEYLOOM_PLUGIN_DIR=<plug-in folder> node inspectors.test.mjs <page>');
  process.exit(2);
}

const fixture = JSON.parse(readFileSync(path.join(here, 'fixtures', `${name}.json`), 'utf8'));
const manifest = JSON.parse(readFileSync(path.join(folder, 'manifest.json'), 'utf8'));
const german = JSON.parse(readFileSync(path.join(folder, 'de.json'), 'utf8'));
const {action, payloads} = fixture;

let host;
let browser;
before(async () => {
  host = await new HostStub(folder).start();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await host?.stop();
});

// Opens the page for a key with the fixture's settings (or others) and hands it a payload.
async function open(options = {}) {
  const settings = {...DEFAULTS[name], ...fixture.settings};
  const pi = await openInspector(browser, host, {name, action, settings, ...options});
  pi.deliver = (payload) => host.send({event: 'sendToPropertyInspector', action, context: pi.key, payload});
  // The page handles messages in order: once it shows the PTB badge, it has handled everything before.
  pi.settle = async () => {
    pi.deliver(Object.assign({}, payloads.ptb));
    await badge(pi.page).filter({hasText: 'PTB'}).waitFor();
  };
  pi.close = async () => {
    assert.deepEqual(pi.problems, [], 'the page reported errors or made requests outside the plug-in folder');
    await pi.context.close();
  };
  return pi;
}

const banner = (page) => page.locator('#status .banner');
const badge = (page) => page.locator('#client-badge');
const shot = (pi, state) => pi.page.screenshot({path: artifactPath(`${name}-${state}.png`), fullPage: true});

test('the manifest names this page for its action', () => {
  const entry = manifest.Actions.find((candidate) => candidate.UUID === action);
  assert.ok(entry, `${action} is not in the manifest`);
  assert.equal(entry.PropertyInspectorPath, `inspectors/${name}.html`);
});

test('registers, gives a new key the defaults it needs once, and labels every control', async () => {
  // A new key: only what the host adds. The page writes the options the key cannot work without,
  // keeping the host's member.
  const fresh = await open({settings: {isInMultiAction: false}});
  assert.deepEqual(host.messages[fresh.from], {event: 'registerPropertyInspector', uuid: fresh.uuid});
  await fresh.settle();
  const expected = DEFAULTS[name] ? [{isInMultiAction: false, ...DEFAULTS[name]}] : [];
  assert.deepEqual(host.received({event: 'setSettings', context: fresh.uuid}, fresh.from).map((m) => m.payload), expected);
  await fresh.close();

  // A key set up before: opening its page changes nothing.
  const pi = await open();
  await pi.settle();
  assert.deepEqual(host.received({event: 'setSettings'}, pi.from), []);
  const unlabelled = await pi.page.evaluate(() => [...document.querySelectorAll('select, input, button')]
    .filter((control) => !(control.labels && control.labels.length) && !control.getAttribute('aria-label') &&
                         !(control.textContent || '').trim() && control.type !== 'radio')
    .map((control) => control.outerHTML));
  assert.deepEqual(unlabelled, []);
  await pi.close();
});

test('shows that Discord is not running', async () => {
  const pi = await open();
  pi.deliver(payloads.disabled);
  await banner(pi.page).waitFor();
  assert.match(await banner(pi.page).innerText(), /Discord is not running/);
  assert.equal(await badge(pi.page).isVisible(), false);
  await shot(pi, 'disabled');
  await pi.close();
});

test('asks for access from the Authorize button, by keyboard, until the plug-in is connected', async () => {
  const pi = await open();
  pi.deliver(payloads.unauthorized);
  const button = pi.page.getByRole('button', {name: 'Authorize'});
  await button.waitFor();
  const text = await banner(pi.page).innerText();
  for (const advice of [/logged in/, /Discord shows a window/, /Bring Discord to the front/, /Quit Discord completely/]) {
    assert.match(text, advice);
  }
  await shot(pi, 'unauthorized');

  const from = host.messages.length;
  await button.focus();
  await pi.page.keyboard.press('Enter');
  const {message} = await host.waitFor({event: 'sendToPlugin'}, {from});
  assert.deepEqual(message, {event: 'sendToPlugin', action, context: pi.uuid, payload: {grantAccess: true}});
  await pi.page.locator('#status .waiting').waitFor();
  await shot(pi, 'unauthorized-waiting');

  // Whatever the plug-in sends once it is authorised ends the unauthorised state.
  pi.deliver(payloads.ptb);
  await banner(pi.page).waitFor({state: 'detached'});
  await pi.close();
});

test('shows no state on a Stable client and the PTB or Canary badge on the others', async () => {
  const pi = await open();
  pi.deliver(payloads.disabled);
  await banner(pi.page).waitFor();
  if (payloads.stable) {
    pi.deliver(payloads.stable);
    await banner(pi.page).waitFor({state: 'detached'});
    assert.equal(await badge(pi.page).isVisible(), false);
    await shot(pi, 'stable');
  }
  for (const [state, label] of [['ptb', 'PTB'], ['canary', 'Canary']]) {
    pi.deliver(payloads[state]);
    await badge(pi.page).filter({hasText: label}).waitFor();
    assert.equal(await banner(pi.page).count(), 0);
    await shot(pi, state);
  }
  await pi.close();
});

test('speaks German', async () => {
  const pi = await open({language: 'de'});
  pi.deliver(payloads.unauthorized);
  // The page takes its language when the language file has loaded; a name that is the same in
  // both languages (the soundboard's) cannot tell that moment.
  await pi.page.waitForFunction(() => document.documentElement.lang === 'de');
  await pi.page.locator('#action-name').filter({hasText: german[action].Name}).waitFor();
  const untranslated = await pi.page.evaluate((texts) => [...document.querySelectorAll('[data-i18n]')]
    .filter((element) => element.textContent !== texts[element.dataset.i18nKey])
    .map((element) => element.dataset.i18nKey), german.Localization);
  assert.deepEqual(untranslated, []);
  assert.match(await banner(pi.page).innerText(), new RegExp(german.Localization.Authorize));
  await shot(pi, 'de');
  await pi.close();
});

test('works when the host shows it straight from disk', async () => {
  const pi = await open({language: 'de', fromDisk: true});
  pi.deliver(payloads.unauthorized);
  await pi.page.getByRole('button', {name: german.Localization.Authorize}).waitFor();
  await pi.page.locator('#action-name').filter({hasText: german[action].Name}).waitFor();
  // A page read from disk may not read the emoji table beside it (the soundboard then shows the
  // emoji as text); nothing else may fail.
  assert.deepEqual(pi.problems.filter((problem) => problem.startsWith('exception') || problem.startsWith('request')), []);
  await pi.context.close();
});

for (const [title, run] of Object.entries(FORMS[name] || {})) {
  test(title, async () => {
    await run({open, host, fixture, payloads, shot, assert});
  });
}
