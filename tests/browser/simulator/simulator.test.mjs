// The simulator used the way a person uses it: the real plug-in, the simulated Discord and the
// key-pad page in Debian's Chromium. The steps share one simulator and build on each other, as a
// session at the desk does; the screenshots are kept under the build folder.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import {
  Simulator, launchBrowser, pluginFolder, portRefused, processGone, screenshot, temporaryFolder, until, waitOnPage,
} from './session.mjs';

const MUTE = 'k0,0';
const DEAFEN = 'k1,0';
const PUSH_TO_TALK = 'k2,0';
const VOICE_KEYS = ['k0,0', 'k1,0', 'k2,0', 'k3,0', 'k4,0'];

const key = (slot) => `[data-slot="${slot}"]`;

function faceOf(page, slot) {
  return page.locator(key(slot)).evaluate((element) => ({
    action: element.dataset.action,
    state: element.dataset.state,
    image: element.querySelector('.face')?.getAttribute('src') || '',
  }));
}

function waitForState(page, slot, state, why) {
  return waitOnPage(page, `${why}: ${slot} in state ${state}`,
    ([selector, wanted]) => document.querySelector(selector)?.dataset.state === wanted, [key(slot), String(state)]);
}

function waitForDiscordFlag(page, button, pressed) {
  return waitOnPage(page, `Discord's ${button} ${pressed ? 'on' : 'off'}`,
    ([id, wanted]) => document.getElementById(id)?.getAttribute('aria-pressed') === wanted, [button, String(pressed)]);
}

function logLines(page, since = 0) {
  return page.locator('#log li').evaluateAll((items, skip) => items.slice(skip).map((li) => li.textContent), since);
}

async function waitForLogLine(page, text, since = 0) {
  await waitOnPage(page, `the log line "${text}"`, ([wanted, skip]) => {
    const lines = [...document.querySelectorAll('#log li')].slice(skip).map((li) => li.textContent);
    return lines.some((line) => line.endsWith(wanted));
  }, [text, since], 20000);
}

const logLength = (page) => page.locator('#log li').count();

// The plug-in looks for Discord from port 6463 up: another program there (another developer's
// fake, a real Discord) would get its commands instead of the simulated Discord.
async function ownDiscordPort(page) {
  await waitOnPage(page, 'the simulated Discord running',
    () => /running \(/.test(document.getElementById('discord-status').textContent), undefined, 20000);
  const status = await page.locator('#discord-status').textContent();
  assert.match(status, /port 6463\)/, `the simulated Discord did not get port 6463 (${status}): another program holds it`);
}

describe('the simulator, as a person uses it', () => {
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
  });

  after(async () => {
    await browser?.close();
    if (simulator && simulator.process.exitCode === null && simulator.process.signalCode === null) await simulator.stop();
    fs.rmSync(state, { recursive: true, force: true });
  });

  it('shows every action of the plug-in on the pad at the first start, and asks for authorisation', async () => {
    await ownDiscordPort(page);
    await waitOnPage(page, 'the plug-in running', () => document.getElementById('plugin-status').textContent === 'plug-in: running');
    const offered = await page.locator('#actions li').evaluateAll((items) => items.map((i) => i.dataset.action));
    const placed = await page.locator('[data-slot]').evaluateAll((slots) => slots.map((s) => s.dataset.action));
    const manifest = JSON.parse(fs.readFileSync(path.join(pluginFolder, 'manifest.json'), 'utf8'));
    const listed = manifest.Actions.filter((a) => a.VisibleInActionsList !== false).map((a) => a.UUID);
    assert.deepEqual(offered, listed, 'the palette lists the manifest\'s actions');
    for (const action of listed) assert.ok(placed.includes(action), `${action} has a key or dial of its own`);
    assert.equal(await page.locator('#authorise-banner').isVisible(), true);
    await screenshot(page, '01-first-start');
  });

  it('authorises from a settings page', async () => {
    await page.click(`${key(MUTE)} .gear`);
    const settings = page.frameLocator('#pi-frame');
    await settings.getByRole('button', { name: /Authori[sz]e/ }).click({ timeout: 15000 });
    await waitOnPage(page, 'the plug-in authorised', () => document.getElementById('authorise-banner').hidden, undefined, 20000);
    await waitForLogLine(page, 'OPERATIONAL');
    await screenshot(page, '02-authorised');
  });

  it('mutes with the mute key and shows the muted face; Discord\'s own mute shows on the key', async () => {
    await page.click(key(MUTE));
    await waitForDiscordFlag(page, 'self-mute', true);
    await waitForState(page, MUTE, 1, 'the key shows Discord muted');
    assert.match((await faceOf(page, MUTE)).image, /muteOn/);
    await screenshot(page, '03-muted');

    // From Discord's side: only the plug-in can bring this to the key.
    await page.click('#self-mute');
    await waitForDiscordFlag(page, 'self-mute', false);
    await waitForState(page, MUTE, 0, 'unmuted in Discord');
    await page.click('#self-deaf');
    await waitForState(page, DEAFEN, 1, 'deafened in Discord');
    await page.click('#self-deaf');
    await waitForState(page, DEAFEN, 0, 'undeafened in Discord');
  });

  it('talks while the push-to-talk key is held', async () => {
    // With voice activity, the key unmutes while held and mutes again on release.
    const box = await page.locator(key(PUSH_TO_TALK)).boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await waitForState(page, PUSH_TO_TALK, 1, 'the key held');
    await waitForDiscordFlag(page, 'self-mute', false);
    await page.mouse.up();
    await waitForState(page, PUSH_TO_TALK, 0, 'the key released');
    await waitForDiscordFlag(page, 'self-mute', true);
    await waitForState(page, MUTE, 1, 'muted again after talking');
    await page.click('#self-mute');
    await waitForState(page, MUTE, 0, 'unmuted from Discord');
  });

  it('brings every key back after Discord restarts, without a new authorisation', async () => {
    await page.click('#self-mute');
    await waitForState(page, MUTE, 1, 'muted before the restart');
    const before = await Promise.all(VOICE_KEYS.map((slot) => faceOf(page, slot)));
    const drawnBefore = await page.locator('.key[data-action]').evaluateAll((keys) => keys
      .filter((k) => (k.querySelector('.face')?.getAttribute('src') || '').startsWith('data:')).map((k) => k.dataset.slot));
    // Were the plug-in to ask again, it would be refused and the keys would stay dark.
    await page.click('#discord-refuse');
    const start = await logLength(page);
    await page.click('#discord-restart');
    await waitOnPage(page, 'Discord gone', () => !/running \(/.test(document.getElementById('discord-status').textContent));
    await waitForState(page, MUTE, 0, 'the keys dark while Discord is away');
    await ownDiscordPort(page);
    await waitOnPage(page, 'every key as it was', (expected) => {
      const now = expected.map(({ slot }) => {
        const element = document.querySelector(`[data-slot="${slot}"]`);
        return { state: element.dataset.state, image: element.querySelector('.face')?.getAttribute('src') || '' };
      });
      return now.every((face, i) => face.state === expected[i].state && face.image === expected[i].image);
    }, VOICE_KEYS.map((slot, i) => ({ slot, ...before[i] })), 30000);
    await waitForLogLine(page, 'OPERATIONAL', start);
    // Every key that showed a face of the plug-in's drawing shows one again.
    await waitOnPage(page, 'every drawn face back', (drawn) => drawn.every((slot) =>
      (document.querySelector(`[data-slot="${slot}"] .face`)?.getAttribute('src') || '').startsWith('data:')), drawnBefore, 30000);
    await screenshot(page, '04-after-discord-restart');
    await page.click('#self-mute');
    await waitForState(page, MUTE, 0, 'unmuted after the restart');
  });

  it('places, moves and groups actions, and the new keys work', async () => {
    const slot = 'k0,1';
    if (await page.locator(key(slot)).getAttribute('data-action')) {
      await page.click(`${key(slot)} .gear`);
      await page.click('#inspector-remove');
      await waitOnPage(page, `${slot} emptied`, (s) => !document.querySelector(s).dataset.action, key(slot));
    }
    await page.click(key(slot));
    await page.click('#actions li[data-action="com.tavrin.discord.deafen"]');
    await waitOnPage(page, 'deafen placed', (s) => document.querySelector(s).dataset.action === 'com.tavrin.discord.deafen', key(slot));
    await page.click('#self-deaf');
    await waitForState(page, slot, 1, 'the new deafen key follows Discord');
    await page.click('#self-deaf');
    await waitForState(page, slot, 0, 'the new deafen key follows Discord back');

    // Moved by its handle onto the key beside it, whatever that holds.
    const neighbour = 'k1,1';
    const displaced = await page.locator(key(neighbour)).getAttribute('data-action');
    await page.dragAndDrop(`${key(slot)} .gear`, key(neighbour));
    await waitOnPage(page, 'deafen moved', (s) => document.querySelector(s).dataset.action === 'com.tavrin.discord.deafen', key(neighbour));
    assert.equal(await page.locator(key(slot)).getAttribute('data-action'), displaced || '');

    // Mute dropped on it joins it in a multi-action, which runs both on one press.
    await page.dragAndDrop('#actions li[data-action="com.tavrin.discord.mute"]', key(neighbour));
    await page.click('#drop-group');
    await waitOnPage(page, 'a multi-action', (s) => document.querySelector(s).dataset.action === 'multi', key(neighbour));
    await page.click(key(neighbour));
    await waitForDiscordFlag(page, 'self-deaf', true);
    await waitForDiscordFlag(page, 'self-mute', true);
    await screenshot(page, '05-layout');
    await page.click('#self-deaf');
    await waitForDiscordFlag(page, 'self-deaf', false);
    await page.click('#self-mute');
    await waitForDiscordFlag(page, 'self-mute', false);
  });

  it('keeps the layout and the stored tokens when the simulator restarts, and leaves nothing behind', async () => {
    const layout = await page.locator('[data-slot]').evaluateAll((slots) => slots.map((s) => `${s.dataset.slot}=${s.dataset.action}`));
    for (let round = 0; round < 2; round++) {
      const children = simulator.children();
      assert.ok(children.some((c) => c.name === 'Discord'), `a process named Discord: ${JSON.stringify(children)}`);
      assert.ok(children.some((c) => c.name === 'KeyloomDiscord'), `the plug-in: ${JSON.stringify(children)}`);
      const webApi = Number(/KEYLOOM_DISCORD_API_BASE=http:\/\/127\.0\.0\.1:(\d+)/.exec(
        fs.readFileSync(`/proc/${children.find((c) => c.name === 'KeyloomDiscord').pid}/environ`, 'utf8'))[1]);
      const result = await simulator.stop();
      assert.equal(result.code, 0, simulator.output);
      assert.ok(await until(() => children.every((c) => processGone(c.pid)), 5000), `still running: ${JSON.stringify(children)}`);
      assert.ok(await portRefused(simulator.port), 'the page\'s port is closed');
      assert.ok(await portRefused(webApi), 'the web API\'s port is closed');
      if (round === 1) break;

      simulator = await new Simulator(state).start();
      await page.goto(simulator.url);
      await ownDiscordPort(page);
      // Operational before anyone asks for access: the stored tokens still work.
      await waitForLogLine(page, 'OPERATIONAL');
      assert.equal(await page.locator('#authorise-banner').isVisible(), false);
      const again = await page.locator('[data-slot]').evaluateAll((slots) => slots.map((s) => `${s.dataset.slot}=${s.dataset.action}`));
      assert.deepEqual(again, layout);
      await page.click(key(MUTE));
      await waitForDiscordFlag(page, 'self-mute', true);
      await waitForState(page, MUTE, 1, 'muted after the simulator restarted');
    }
  });
});
