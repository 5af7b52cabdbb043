// The channel, volume and settings-page work of the simulator, with the plug-in folder's own
// manifest and settings pages, as a person does it: join a voice channel from its key and watch
// the members' faces as they talk, press the voice settings and soundboard keys and see Discord
// follow, turn a volume dial, and send a key to another channel from its settings page.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, it } from 'node:test';

import { Simulator, launchBrowser, screenshot, temporaryFolder, waitOnPage } from './session.mjs';

const VOICE_CHANNEL = 'k0,1';     // the Lounge of Keyloom Lab, showing who talks
const OUTPUT_DIAL = 'd1';         // output volume, 10 a tick
const LOUNGE = '600000000000000201';
const BACKSTAGE = '600000000000000205';
const BOB = '280000000000000077';
const HEIDI = '280000000000000083';

const key = (slot) => `[data-slot="${slot}"]`;

function faceOf(page, slot) {
  return page.locator(`${key(slot)} .face`).getAttribute('src');
}

// Waits until the key's face is not `previous` (or is `wanted`), and returns it.
async function nextFace(page, slot, { previous, wanted }, why) {
  await waitOnPage(page, why, ([selector, old, target]) => {
    const src = document.querySelector(selector)?.getAttribute('src') || '';
    return target ? src === target : src !== '' && src !== old;
  }, [`${key(slot)} .face`, previous || '', wanted || '']);
  return faceOf(page, slot);
}

// What a voice channel face shows: the members' round pictures and their green speaking rings.
async function waitForRings(page, slot, rings, why) {
  await waitOnPage(page, `${why}: ${rings} speaking ring(s) on ${slot}`, ([selector, wanted]) => {
    const src = document.querySelector(selector)?.getAttribute('src') || '';
    const data = src.slice(src.indexOf(',') + 1);
    const svg = src.startsWith('data:image/svg+xml;base64,') ? atob(data)
      : src.startsWith('data:image/svg+xml,') ? decodeURIComponent(data) : '';
    const pictures = (svg.match(/data:image\/webp;base64,/g) || []).length;
    const shown = (svg.match(/stroke:#24a459/g) || []).length;
    return pictures > 0 && shown === wanted;
  }, [`${key(slot)} .face`, rings]);
}

// Makes someone talk or stop from the panel, as a person does: by the button once it shows what
// they are doing now (the panel follows the world a moment after the keys may have).
async function talk(page, person, on) {
  const button = `#members [data-person="${person}"] .talk`;
  const showing = ([selector, wanted]) => document.querySelector(selector)?.getAttribute('aria-pressed') === wanted;
  await waitOnPage(page, `${person}'s talk button showing ${on ? 'quiet' : 'talking'}`, showing, [button, String(!on)]);
  await page.click(button);
  await waitOnPage(page, `${person} ${on ? 'talking' : 'quiet'} in the panel`, showing, [button, String(on)]);
}

function dialText(page, slot, item) {
  return page.locator(`${key(slot)} .strip [data-key="${item}"]`).innerText();
}

describe('channels, dials and settings pages, as a person uses them', () => {
  const state = temporaryFolder();
  let simulator;
  let browser;
  let page;

  before(async () => {
    simulator = await new Simulator(state).start();
    browser = await launchBrowser();
    page = await browser.newPage({ viewport: { width: 1500, height: 1100 } });
    page.on('pageerror', (error) => { throw error; });
    await page.goto(simulator.url);
    await waitOnPage(page, 'the simulated Discord on its port',
      () => /running \(port 6463\)/.test(document.getElementById('discord-status').textContent), undefined, 20000);
    await page.click(`${key('k0,0')} .gear`);
    await page.frameLocator('#pi-frame').getByRole('button', { name: /Authori[sz]e/ }).click({ timeout: 15000 });
    await waitOnPage(page, 'the plug-in authorised', () => document.getElementById('authorise-banner').hidden, undefined, 20000);
    await page.click('#inspector-close');
  });

  after(async () => {
    await browser?.close();
    if (simulator) await simulator.stop();
    fs.rmSync(state, { recursive: true, force: true });
  });

  it('joins the voice channel from its key and shows the members\' faces change as they talk', async () => {
    // Out of the channel first, from Discord itself: the key shows the server.
    await page.selectOption('#self-channel', '');
    await waitOnPage(page, 'out of the voice channel', () => document.getElementById('channel-heading').textContent === 'Not in a voice channel');
    const outside = await nextFace(page, VOICE_CHANNEL, {}, 'the voice channel key drawn');
    await page.click(key(VOICE_CHANNEL));
    await waitOnPage(page, 'in the Lounge', (id) => document.getElementById('self-channel').value === id, LOUNGE);
    await nextFace(page, VOICE_CHANNEL, { previous: outside }, 'the key redrawn in the channel');
    await waitForRings(page, VOICE_CHANNEL, 0, 'the members\' faces, nobody talking');
    await screenshot(page, '10-voice-channel-joined');

    // Bob talks: his ring shows; Heidi too: two rings; both stop: none.
    await talk(page, BOB, true);
    await waitForRings(page, VOICE_CHANNEL, 1, 'Bob talking');
    await talk(page, HEIDI, true);
    await waitForRings(page, VOICE_CHANNEL, 2, 'Heidi talking too');
    await screenshot(page, '11-voice-channel-talking');
    await talk(page, BOB, false);
    await talk(page, HEIDI, false);
    await waitForRings(page, VOICE_CHANNEL, 0, 'both quiet again');

    // Someone leaves while talking: the ring goes with them.
    await talk(page, BOB, true);
    await waitForRings(page, VOICE_CHANNEL, 1, 'Bob talking again');
    await page.click(`#members [data-person="${BOB}"] .leave`);
    await waitForRings(page, VOICE_CHANNEL, 0, 'Bob gone');
  });

  it('does what each key of the voice settings and the soundboard says, as Discord shows it', async () => {
    // Bob back in the channel, for his own volume.
    await page.selectOption('#join-person', BOB);
    await page.click('#join-button');
    await page.locator(`#members [data-person="${BOB}"]`).waitFor({ timeout: 15000 });
    const output = parseInt(await page.locator('#self-output').innerText().then((t) => t.split('·')[1]), 10);
    const cases = [
      ['k4,1', 'the soundboard key plays its sound', '#self-sound', /^played airhorn2 \(1 so far\)$/],
      ['k0,2', 'the audio device key picks the USB microphone', '#self-input', /^USB Headset Microphone · /],
      ['k3,2', 'the user volume key mutes Bob for the user', `#members [data-person="${BOB}"] .flags`, /muted for you/],
      ['k3,2', 'and unmutes him again', `#members [data-person="${BOB}"] .flags`, /^(?![\s\S]*muted for you)/],
    ];
    for (const [slot, why, selector, wanted] of cases) {
      await page.click(key(slot));
      await waitOnPage(page, why, ([s, source]) => new RegExp(source).test(document.querySelector(s)?.textContent ?? ''),
        [selector, wanted.source]);
    }
    // The volume key steps the speakers up (Discord's scale is not linear: the step is 10 as heard).
    await page.click(key('k2,2'));
    await waitOnPage(page, 'the volume key turns the speakers up', ([s, was]) =>
      parseInt((document.querySelector(s)?.textContent || '').split('·')[1], 10) > was, ['#self-output', output]);
    await screenshot(page, '12-voice-settings-keys');
  });

  it('turns the output volume dial and shows the new volume on its screen', async () => {
    await waitOnPage(page, 'the dial drawn', (s) => /\d+%/.test(document.querySelector(s)?.textContent || ''),
      `${key(OUTPUT_DIAL)} .strip [data-key="value"]`);
    const before = parseInt(await dialText(page, OUTPUT_DIAL, 'value'), 10);
    await page.click(`${key(OUTPUT_DIAL)} .turn-right`);
    await page.click(`${key(OUTPUT_DIAL)} .turn-right`);
    const wanted = `${Math.min(200, before + 20)}%`;
    await waitOnPage(page, `the dial at ${wanted}`, ([s, w]) => document.querySelector(s)?.textContent === w,
      [`${key(OUTPUT_DIAL)} .strip [data-key="value"]`, wanted]);
    // Above 100 % the boost bar shows.
    const boost = await page.locator(`${key(OUTPUT_DIAL)} .strip [data-key="indicatorHigh"]`).evaluate((e) => e.style.opacity);
    assert.equal(Number(boost) > 0, before + 20 > 100);
    // The wheel turns it back.
    await page.locator(`${key(OUTPUT_DIAL)} .strip`).hover();
    await page.mouse.wheel(0, 100);
    await waitOnPage(page, 'the wheel turned it down', ([s, w]) => document.querySelector(s)?.textContent === w,
      [`${key(OUTPUT_DIAL)} .strip [data-key="value"]`, `${Math.min(200, before + 10)}%`]);
    // Pressed, it deafens; its icon follows.
    await page.click(`${key(OUTPUT_DIAL)} .press`);
    await waitOnPage(page, 'deafened from the dial', () => document.getElementById('self-deaf').getAttribute('aria-pressed') === 'true');
    await waitOnPage(page, 'the dial shows it', (s) => /Muted/.test(document.querySelector(s)?.getAttribute('src') || ''),
      `${key(OUTPUT_DIAL)} .strip [data-key="icon"] img`);
    await screenshot(page, '13-volume-dial');
    await page.click('#self-deaf');
    await waitOnPage(page, 'undeafened', () => document.getElementById('self-deaf').getAttribute('aria-pressed') === 'false');
  });

  it('sends the voice channel key to another channel from its settings page', async () => {
    await page.click(`${key(VOICE_CHANNEL)} .gear`);
    const settings = page.frameLocator('#pi-frame');
    const channel = settings.locator('#channel');
    await channel.locator(`option[value="${BACKSTAGE}"]`).waitFor({ state: 'attached', timeout: 15000 });
    const before = await faceOf(page, VOICE_CHANNEL);
    await channel.selectOption(BACKSTAGE);
    await waitOnPage(page, 'the key titled after its new channel',
      (s) => /^Back/.test(document.querySelector(s)?.textContent || ''), `${key(VOICE_CHANNEL)} .title`);
    await waitOnPage(page, 'the title field offering the new title', () => /Back/.test(document.getElementById('title-input').placeholder));
    await screenshot(page, '14-channel-changed');
    // Pressed, it takes the user there.
    await page.click(key(VOICE_CHANNEL));
    await waitOnPage(page, 'in Backstage', (id) => document.getElementById('self-channel').value === id, BACKSTAGE);
    await nextFace(page, VOICE_CHANNEL, { previous: before }, 'the key showing its new channel');
    // The settings were stored for the key: they come back with the page.
    await page.click('#inspector-close');
    await page.reload();
    await page.click(`${key(VOICE_CHANNEL)} .gear`);
    await page.frameLocator('#pi-frame').locator('#channel').locator(`option[value="${BACKSTAGE}"]`)
      .waitFor({ state: 'attached', timeout: 15000 });
    assert.equal(await page.frameLocator('#pi-frame').locator('#channel').inputValue(), BACKSTAGE);
  });
});
