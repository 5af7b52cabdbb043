// Each page's own form: what it lists from the plug-in's payload and what it writes when the user
// picks. Every test gets open() (the page for a key, see inspectors.test.mjs), the host stub, the
// page's fixture and its payloads.

// What a page writes for a key whose settings lack the options it cannot work without.
export const DEFAULTS = {
  volumeControl: {device: 'output', volValue: 5},
  volumeControlButton: {device: 'output', mode: 'adjust', volAdjustValue: 10, volSetValue: 100, icon: 'static'},
  userVolumeControlButton: {mode: 'mute', muteType: 'toggle', volAdjustValue: 10, volSetValue: 100, icon: 'static'},
  userVolumeControlDial: {user_mode: 'any', volume: 5},
  voiceChannel: {icon: 'dynamic'},
  serverStats: {'select-messages': 'display', 'select-users': 'active'},
};

const KEYLOOM_LAB = '500000000000000001';
const NIGHT_OWLS = '500000000000000003';

// The next settings the page writes for its key, at or after `from`.
async function written(host, pi, from, pattern = {}) {
  const {message} = await host.waitFor({event: 'setSettings', context: pi.uuid, payload: pattern}, {from});
  return message.payload;
}

const texts = (locator) => locator.allInnerTexts();
const optionTexts = (page, select) => page.locator(`${select} option`).allInnerTexts();
const visible = (page, selector) => page.locator(selector).isVisible();

const userKey = (id, avatar) => JSON.stringify({avatar, discriminator: '0', id});
const BOBBY = userKey('280000000000000077', 'b0b0c0ffee0000000000000000000077');
const CAROL = userKey('280000000000000078', '');

// The channel pickers of the voice and text channel pages.
function channelForm(channelLabels, otherServer) {
  return {
    async 'lists the servers and the chosen server\'s channels, and waits for a new server\'s own'({open, host, payloads, assert, shot}) {
      const pi = await open();
      // Until the plug-in sends its lists there is nothing to choose from, and the key keeps its choice.
      for (const select of ['#server', '#channel']) {
        assert.equal(await pi.page.locator(select).isDisabled(), true);
        assert.deepEqual(await optionTexts(pi.page, select), ['Waiting for Discord…']);
      }
      pi.deliver(payloads.stable);
      await pi.page.locator('#channel:enabled').waitFor();
      assert.deepEqual(await optionTexts(pi.page, '#server'), ['Choose a server', 'Keyloom Lab', 'Night Owls', 'No Icon Club']);
      assert.deepEqual(await optionTexts(pi.page, '#channel'), ['Choose a channel', ...channelLabels]);
      await shot(pi, 'form');

      let from = host.messages.length;
      const [first] = Object.keys(payloads.stable.channels).sort();
      await pi.page.selectOption('#channel', first);
      assert.equal((await written(host, pi, from)).channel, first);
      assert.equal((await written(host, pi, from)).server, KEYLOOM_LAB);

      from = host.messages.length;
      await pi.page.selectOption('#server', NIGHT_OWLS);
      const moved = await written(host, pi, from);
      assert.equal(moved.server, NIGHT_OWLS);
      assert.equal(moved.channel, '', 'a channel of the old server must not stay chosen');
      // The payload still holds the old server's channels: none of them is offered.
      assert.equal(await pi.page.locator('#channel').isDisabled(), true);
      assert.deepEqual(await optionTexts(pi.page, '#channel'), ['Loading channels…']);

      pi.deliver({servers: payloads.stable.servers, channels: otherServer.channels});
      await pi.page.locator('#channel:enabled').waitFor();
      assert.deepEqual(await optionTexts(pi.page, '#channel'), ['Choose a channel', ...otherServer.labels]);
      await pi.close();
    },

    async 'keeps a channel the server no longer lists'({open, host, payloads, assert}) {
      const from = host.messages.length;
      const pi = await open({settings: {...DEFAULTS.voiceChannel, server: KEYLOOM_LAB, channel: '699999999999999999'}});
      pi.deliver(payloads.stable);
      await pi.page.locator('#channel:enabled').waitFor();
      assert.equal(await pi.page.inputValue('#channel'), '699999999999999999');
      assert.match((await optionTexts(pi.page, '#channel')).at(-1), /not found/);
      assert.deepEqual(host.received({event: 'setSettings', context: pi.uuid}, from), []);
      await pi.close();
    },
  };
}

export const FORMS = {
  setAudioDevice: {
    async 'offers Discord\'s devices and writes the chosen mode and devices'({open, host, payloads, assert, shot}) {
      const pi = await open({settings: {}});
      pi.deliver(payloads.stable);
      await pi.page.locator('#input option', {hasText: 'USB Headset Microphone'}).waitFor({state: 'attached'});
      assert.equal(await visible(pi.page, '#input'), false, 'no device list before the mode is chosen');

      let from = host.messages.length;
      await pi.page.selectOption('#mode', 'both');
      assert.deepEqual(await written(host, pi, from), {mode: 'both'});
      assert.equal(await visible(pi.page, '#input'), true);
      assert.deepEqual(await optionTexts(pi.page, '#input'), ['Choose a device', 'Default', 'Built-in Microphone', 'USB Headset Microphone']);
      assert.deepEqual(await optionTexts(pi.page, '#output'), ['Choose a device', 'Default', 'Built-in Speakers', 'USB Headset']);

      from = host.messages.length;
      await pi.page.selectOption('#input', 'mic-usb');
      assert.deepEqual(await written(host, pi, from), {mode: 'both', input: 'mic-usb'});
      from = host.messages.length;
      await pi.page.selectOption('#output', 'spk-usb');
      assert.deepEqual(await written(host, pi, from), {mode: 'both', input: 'mic-usb', output: 'spk-usb'});
      await shot(pi, 'form');
      await pi.close();
    },

    async 'keeps an unplugged device chosen and says so'({open, host, payloads, assert}) {
      const from = host.messages.length;
      const pi = await open({settings: {mode: 'input', input: 'mic-gone'}});
      pi.deliver(payloads.stable);
      await pi.page.locator('#input option', {hasText: 'not connected'}).waitFor({state: 'attached'});
      assert.equal(await pi.page.inputValue('#input'), 'mic-gone');
      assert.equal(await visible(pi.page, '#output'), false);
      assert.deepEqual(host.received({event: 'setSettings', context: pi.uuid}, from), []);
      await pi.close();
    },
  },

  soundboard: {
    async 'groups the sounds by server, the current one first, each with its emoji'({open, payloads, assert, shot}) {
      const pi = await open({settings: {}});
      pi.deliver(payloads.stable);
      await pi.page.locator('.sound img').first().waitFor();
      assert.deepEqual(await texts(pi.page.locator('#sounds legend')), ['KEYLOOM LAB', 'DISCORD\'S SOUNDS', 'NIGHT OWLS']);
      const row = (sound) => pi.page.locator('.sound', {hasText: sound});
      assert.match(await row('airhorn2').locator('img').getAttribute('src'), /^data:image\/svg\+xml,/);
      assert.equal(await row('drumroll').locator('.emoji.custom').innerText(), 'D');
      assert.equal(await row('retired').locator('.note').innerText(), 'Not available');
      // With Nitro every sound plays anywhere.
      assert.equal(payloads.stable.premiumLevel, 2);
      assert.equal(await row('owl hoot').locator('.note').count(), 0);
      await shot(pi, 'form');
      await pi.close();
    },

    async 'marks what the key cannot play without Nitro or outside a voice channel'({open, payloads, assert, shot}) {
      const pi = await open({settings: {}});
      pi.deliver({...payloads.stable, premiumLevel: 0});
      const row = (sound) => pi.page.locator('.sound', {hasText: sound});
      await row('owl hoot').locator('.note', {hasText: 'Needs Nitro outside its server'}).waitFor();
      assert.equal(await row('airhorn2').locator('.note').count(), 0, 'sounds of the current server play');
      assert.equal(await row('quack').locator('.note').count(), 0, 'Discord\'s own sounds play everywhere');
      assert.equal(await visible(pi.page, '#not-in-voice'), false);
      await shot(pi, 'no-nitro');

      pi.deliver({...payloads.stable, premiumLevel: 0, serverId: ''});
      await pi.page.locator('#not-in-voice').waitFor();
      await row('airhorn2').locator('.note', {hasText: 'Needs Nitro'}).waitFor();
      await pi.close();
    },

    async 'writes the chosen sound, by mouse and by keyboard'({open, host, payloads, assert}) {
      const pi = await open({settings: {}});
      pi.deliver(payloads.stable);
      await pi.page.locator('.sound', {hasText: 'owl hoot'}).waitFor();
      let from = host.messages.length;
      await pi.page.locator('.sound', {hasText: 'owl hoot'}).click();
      assert.deepEqual(await written(host, pi, from),
        {sound_id: '800000000000000003', guild_id: NIGHT_OWLS, sound_name: 'owl hoot', emoji_path: '🦉'});

      from = host.messages.length;
      await pi.page.locator('.sound', {hasText: 'drumroll'}).click();
      assert.equal((await written(host, pi, from)).emoji_path, 'https://cdn.discordapp.com/emojis/900000000000000001.png');

      // Arrow keys move through the sounds; the next after drumroll is retired, which has no emoji.
      from = host.messages.length;
      await pi.page.keyboard.press('ArrowDown');
      assert.deepEqual(await written(host, pi, from),
        {sound_id: '800000000000000004', guild_id: KEYLOOM_LAB, sound_name: 'retired', emoji_path: ''});
      await pi.close();
    },

    async 'filters by name and keeps a sound that left the soundboard'({open, host, payloads, assert}) {
      const from = host.messages.length;
      const pi = await open({settings: {sound_id: '1', guild_id: KEYLOOM_LAB, sound_name: 'old one', emoji_path: '🎉'}});
      pi.deliver(payloads.stable);
      await pi.page.locator('#sounds legend', {hasText: 'Current sound'}).waitFor();
      assert.equal(await pi.page.locator('input[name=sound]:checked').count(), 1);
      assert.match(await pi.page.locator('.sound:has(input:checked)').innerText(), /old one \(not in the soundboard now\)/);

      await pi.page.fill('#search', 'OW');
      await pi.page.locator('.sound', {hasText: 'airhorn2'}).waitFor({state: 'detached'});
      assert.deepEqual(await texts(pi.page.locator('.sound .name')), ['old one (not in the soundboard now)', 'owl hoot']);
      await pi.page.keyboard.press('Enter');
      assert.equal(await pi.page.inputValue('#search'), 'OW', 'Enter must not reload the page');
      assert.deepEqual(host.received({event: 'setSettings', context: pi.uuid}, from), []);
      await pi.close();
    },
  },

  volumeControl: {
    async 'writes the device and a whole step per tick within its range'({open, host, assert, shot}) {
      const pi = await open();
      await shot(pi, 'form');
      for (const [typed, stored] of [['7.6', 8], ['500', 50], ['0', 1]]) {
        // Saved while typing (the host may close the page before the field is left), shown as
        // stored once it is left.
        const from = host.messages.length;
        await pi.page.fill('#volValue', typed);
        assert.equal((await written(host, pi, from)).volValue, stored, `typed ${typed}`);
        assert.equal(await pi.page.inputValue('#volValue'), typed);
        await pi.page.keyboard.press('Tab');
        assert.equal(await pi.page.inputValue('#volValue'), String(stored));
      }
      const from = host.messages.length;
      await pi.page.selectOption('#device', 'input');
      assert.deepEqual(await written(host, pi, from), {device: 'input', volValue: 1});
      await pi.close();
    },
  },

  volumeControlButton: {
    async 'edits the step as a direction and a size'({open, host, assert, shot}) {
      const pi = await open();
      assert.equal(await pi.page.inputValue('#direction'), 'up');
      assert.equal(await pi.page.inputValue('#step'), '5');
      let from = host.messages.length;
      await pi.page.selectOption('#direction', 'down');
      assert.equal((await written(host, pi, from)).volAdjustValue, -5);
      from = host.messages.length;
      await pi.page.fill('#step', '12');
      await pi.page.keyboard.press('Tab');
      assert.equal((await written(host, pi, from)).volAdjustValue, -12);

      from = host.messages.length;
      await pi.page.selectOption('#icon', 'dynamic_v');
      await written(host, pi, from, {icon: 'dynamic_v'});
      assert.equal(await pi.page.locator('.hint', {hasText: 'For a fader'}).isVisible(), true);
      await shot(pi, 'form');
      await pi.close();
    },

    async 'sets a fixed volume within the device\'s range'({open, host, assert}) {
      const pi = await open();
      let from = host.messages.length;
      await pi.page.selectOption('#mode', 'set');
      await written(host, pi, from, {mode: 'set'});
      assert.equal(await visible(pi.page, '#volSetValue'), true);
      assert.equal(await visible(pi.page, '#step'), false);
      from = host.messages.length;
      await pi.page.selectOption('#device', 'input');
      await written(host, pi, from, {device: 'input'});
      from = host.messages.length;
      await pi.page.fill('#volSetValue', '150');
      await pi.page.keyboard.press('Tab');
      assert.equal((await written(host, pi, from)).volSetValue, 100, 'the input volume goes up to 100');
      await pi.close();
    },
  },

  userVolumeControlButton: {
    async 'picks a member of the voice channel and shows each action\'s options'({open, host, payloads, assert, shot}) {
      const pi = await open({settings: {...DEFAULTS.userVolumeControlButton}});
      pi.deliver(payloads.stable);
      await pi.page.locator('#user option', {hasText: 'Bobby'}).waitFor({state: 'attached'});
      assert.deepEqual(await optionTexts(pi.page, '#user'), ['Choose a member', 'Bobby', 'Carol', 'dave', 'Grace']);
      assert.equal(await visible(pi.page, '#no-users'), false);

      let from = host.messages.length;
      await pi.page.selectOption('#user', CAROL);
      const chosen = await written(host, pi, from);
      assert.equal(chosen.user, CAROL);
      assert.equal(chosen.usernick, 'Carol');
      assert.equal(chosen.mode, 'mute', 'the other settings stay');

      const shown = {mute: ['#muteType'], adjust: ['#direction', '#step', '#icon'], set: ['#volSetValue']};
      for (const mode of ['adjust', 'set', 'mute']) {
        from = host.messages.length;
        await pi.page.selectOption('#mode', mode);
        await written(host, pi, from, {mode});
        for (const [other, controls] of Object.entries(shown)) {
          for (const control of controls) assert.equal(await visible(pi.page, control), other === mode, `${control} in mode ${mode}`);
        }
      }
      await shot(pi, 'form');
      await pi.close();
    },

    async 'keeps a member who left, and says how members get listed'({open, payloads, assert}) {
      const pi = await open({settings: {...DEFAULTS.userVolumeControlButton, user: BOBBY, usernick: 'Bobby'}});
      pi.deliver({...payloads.stable, users: {}});
      await pi.page.locator('#no-users').waitFor();
      assert.equal(await pi.page.inputValue('#user'), BOBBY);
      assert.match((await optionTexts(pi.page, '#user')).at(-1), /^Bobby \(not in your voice channel\)$/);
      await pi.close();
    },
  },

  userVolumeControlDial: {
    async 'controls any member, or one chosen member'({open, host, payloads, assert, shot}) {
      const pi = await open();
      pi.deliver(payloads.stable);
      await pi.page.locator('#user option', {hasText: 'Bobby'}).waitFor({state: 'attached'});
      assert.equal(await visible(pi.page, '#user'), false, 'in "any" mode the dial chooses');
      let from = host.messages.length;
      await pi.page.selectOption('#user_mode', 'specific');
      await written(host, pi, from, {user_mode: 'specific'});
      assert.equal(await visible(pi.page, '#user'), true);
      from = host.messages.length;
      await pi.page.selectOption('#user', BOBBY);
      assert.deepEqual(await written(host, pi, from), {user_mode: 'specific', volume: 5, user: BOBBY, usernick: 'Bobby'});
      await shot(pi, 'form');
      await pi.close();
    },
  },

  voiceChannel: {
    ...channelForm(['Backstage', 'Locked', 'Lounge', 'Quiet Room', 'Town Hall (stage)'],
      {channels: {600000000000000403: {id: '600000000000000403', name: 'Campfire', type: 2}}, labels: ['Campfire']}),

    async 'chooses between the live picture and the server icon'({open, host, assert}) {
      const pi = await open();
      assert.equal(await pi.page.locator('.hint', {hasText: 'who is talking'}).isVisible(), true);
      const from = host.messages.length;
      await pi.page.selectOption('#icon', 'server');
      assert.equal((await written(host, pi, from)).icon, 'server');
      assert.equal(await pi.page.locator('.hint', {hasText: 'who is talking'}).isVisible(), false);
      await pi.close();
    },
  },

  textChannel: channelForm(['#announcements', '#general'],
    {channels: {600000000000000401: {id: '600000000000000401', name: 'lobby', type: 0}}, labels: ['#lobby']}),

  serverStats: {
    async 'warns that the server widget is off only while online members are shown'({open, host, payloads, assert, shot}) {
      const pi = await open();
      pi.deliver(payloads.stable);
      await pi.page.locator('#widget-warning').waitFor();
      assert.match(await pi.page.locator('#widget-warning').innerText(), /Server Settings, Widget, Enable Server Widget/);
      assert.equal(await pi.page.inputValue('#server'), '500000000000000002');
      await shot(pi, 'form');

      let from = host.messages.length;
      await pi.page.selectOption('#select-users', 'active');
      await written(host, pi, from, {'select-users': 'active'});
      assert.equal(await visible(pi.page, '#widget-warning'), false);

      from = host.messages.length;
      await pi.page.selectOption('#server', KEYLOOM_LAB);
      assert.deepEqual(await written(host, pi, from),
        {server: KEYLOOM_LAB, 'select-messages': 'display', 'select-users': 'active'});
      await pi.close();
    },
  },
};
