'use strict';
// The soundboard picker: Discord's sounds grouped by server, each with its emoji, the ones the key
// cannot play marked.
(() => {
  const {t, el} = Keyloom;
  const list = document.getElementById('sounds');
  const search = document.getElementById('search');
  const notInVoice = document.getElementById('not-in-voice');
  const BUILT_IN = ['DEFAULT', '0'];
  const NITRO = 2;
  let emoji = null;        // emoji.json: emoji sequence -> picture data URL
  let emojiRequested = false;
  let sounds = [];
  let shown = '';          // what the list was built from, to keep focus and scroll while nothing changed

  const text = (value) => (typeof value === 'string' ? value : '');
  const isBuiltIn = (sound) => BUILT_IN.includes(text(sound.guild_id));

  // A server's own emoji is a picture on Discord's servers: the key fetches it, the page shows a stand-in.
  const emojiPath = (sound) => (text(sound.emoji_id)
    ? 'https://cdn.discordapp.com/emojis/' + encodeURIComponent(sound.emoji_id) + '.png'
    : text(sound.emoji_name));

  function loadEmoji(render) {
    if (emojiRequested) return;
    emojiRequested = true;
    const request = new XMLHttpRequest();
    request.open('GET', 'assets/emoji.json');
    request.responseType = 'text';
    request.onload = () => {
      try { emoji = JSON.parse(request.responseText); } catch (error) { return; }
      shown = '';
      render();
    };
    request.send();
  }

  function picture(sound) {
    if (text(sound.emoji_id)) {
      return el('span', {className: 'emoji custom', 'aria-hidden': 'true', text: text(sound.emoji_name).slice(0, 1).toUpperCase() || '?'});
    }
    const name = text(sound.emoji_name);
    const url = emoji && (emoji[name] || emoji[name.replace(/\uFE0F/g, '')]);
    if (typeof url === 'string' && url.startsWith('data:image/svg+xml,')) {
      return el('span', {className: 'emoji', 'aria-hidden': 'true'}, el('img', {src: url, alt: ''}));
    }
    return el('span', {className: 'emoji', 'aria-hidden': 'true', text: name || '\u266A'});
  }

  // Why the key would be drawn disabled: Discord's own flag, or a sound of another server without Nitro.
  function restriction(sound, serverId, premium) {
    if (sound.available === false) return t('Not available');
    if (premium === NITRO || isBuiltIn(sound)) return '';
    if (serverId && text(sound.guild_id) === serverId) return '';
    return t('Needs Nitro outside its server');
  }

  function groups(serverId) {
    const byServer = new Map();
    for (const sound of sounds) {
      const id = isBuiltIn(sound) ? 'DEFAULT' : text(sound.guild_id);
      if (!byServer.has(id)) {
        const name = id === 'DEFAULT' ? t("Discord's sounds") : text(sound.guild_name) || t('Another server');
        byServer.set(id, {id, name, sounds: []});
      }
      byServer.get(id).sounds.push(sound);
    }
    const rank = (group) => (group.id === serverId ? 0 : group.id === 'DEFAULT' ? 1 : 2);
    return [...byServer.values()].sort((a, b) => rank(a) - rank(b) ||
      a.name.localeCompare(b.name, undefined, {sensitivity: 'base'}));
  }

  function choose(sound) {
    Keyloom.set({
      sound_id: text(sound.sound_id),
      guild_id: text(sound.guild_id),
      sound_name: text(sound.name),
      emoji_path: emojiPath(sound),
    });
  }

  function build(settings, serverId, premium) {
    const filter = search.value.trim().toLocaleLowerCase();
    const chosen = text(settings.sound_id) + '/' + text(settings.guild_id);
    const children = [];
    let known = false;
    for (const group of groups(serverId)) {
      const rows = [];
      for (const sound of group.sounds.slice().sort((a, b) => text(a.name).localeCompare(text(b.name), undefined, {sensitivity: 'base'}))) {
        const value = text(sound.sound_id) + '/' + text(sound.guild_id);
        if (value === chosen) known = true;
        if (filter && !text(sound.name).toLocaleLowerCase().includes(filter) && value !== chosen) continue;
        const note = restriction(sound, serverId, premium);
        const input = el('input', {type: 'radio', name: 'sound', value, checked: value === chosen});
        input.addEventListener('change', () => { if (input.checked) choose(sound); });
        rows.push(el('label', {className: 'sound' + (note ? ' unavailable' : '')},
          input, picture(sound), el('span', {className: 'name', text: text(sound.name)}),
          note ? el('span', {className: 'note', text: note}) : null));
      }
      if (rows.length) children.push(el('fieldset', {}, el('legend', {text: group.name}), rows));
    }
    if (!known && text(settings.sound_id)) {
      // The chosen sound is not in Discord's list now (deleted, or its server left): keep it shown.
      const label = (text(settings.sound_name) || text(settings.sound_id)) + ' (' + t('not in the soundboard now') + ')';
      children.unshift(el('fieldset', {}, el('legend', {text: t('Current sound')}),
        el('label', {className: 'sound unavailable'},
          el('input', {type: 'radio', name: 'sound', value: chosen, checked: true}),
          el('span', {className: 'emoji', 'aria-hidden': 'true', text: '\u266A'}),
          el('span', {className: 'name', text: label}))));
    }
    if (!children.length) {
      children.push(el('p', {className: 'empty', text: sounds.length ? t('No sound matches') : t('Discord has not sent its sounds yet.')}));
    }
    list.replaceChildren(...children);
  }

  function render(settings, payload) {
    const own = payload && typeof payload === 'object' ? payload : {};
    sounds = (Array.isArray(own.sounds) ? own.sounds : []).filter((sound) => sound && typeof sound === 'object');
    const serverId = text(own.serverId);
    const premium = typeof own.premiumLevel === 'number' ? own.premiumLevel : 0;
    notInVoice.hidden = !payload || Boolean(serverId);
    if (sounds.some((sound) => text(sound.emoji_name) && !text(sound.emoji_id))) loadEmoji(() => render(Keyloom.settings, lastPayload));
    const key = JSON.stringify([settings.sound_id, settings.guild_id, settings.sound_name, search.value, payload, Boolean(emoji), document.documentElement.lang]);
    if (key === shown) return;
    shown = key;
    const focused = list.contains(document.activeElement) ? document.activeElement.value : null;
    build(settings, serverId, premium);
    if (focused !== null) {
      const again = [...list.querySelectorAll('input')].find((input) => input.value === focused);
      if (again) again.focus();
    }
  }

  let lastPayload = null;
  search.addEventListener('input', () => render(Keyloom.settings, lastPayload));
  Keyloom.page({render: (settings, payload) => { lastPayload = payload; render(settings, payload); }});
})();
