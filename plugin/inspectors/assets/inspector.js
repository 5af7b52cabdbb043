// The host connection every settings page shares: the handshake, the key's settings, what the plug-in
// reports (Discord not running, not authorised, the PTB or Canary badge, the action's own payload),
// the page's texts in the user's language, and the form bindings.
//
// A page declares its form with data attributes and, where it needs more, calls Keyloom.page():
//   data-setting="key"        the control edits settings[key] (select, radio, number)
//   data-type="integer"       a number control writes a whole number
//   data-show-if="key=a|b"    shown only while settings[key] is a or b
//   data-i18n                 the element's text is a key of the language file ("Localization")
//   data-i18n-placeholder, data-i18n-aria-label   the same for an attribute
'use strict';

(function () {
  const LANGUAGES = ['en', 'de', 'fr', 'es', 'ja'];
  const CLIENT_BADGES = {ptb: 'PTB', canary: 'Canary'};

  const state = {
    socket: null,
    uuid: '',
    action: '',
    context: '',
    settings: {},
    payload: null,          // the action's own payload, as last received
    connection: 'unknown',  // 'disabled', 'unauthorized', 'connected' or 'unknown'
    clientType: '',
    authorizeRequested: false,
    texts: null,            // the language file's "Localization"
    document: null,         // the whole language file
    page: {defaults: null, render: null},
    socketOpen: false,
  };

  // ---- texts ----------------------------------------------------------------------------------

  function t(key) {
    const value = state.texts && Object.prototype.hasOwnProperty.call(state.texts, key) ? state.texts[key] : null;
    return typeof value === 'string' ? value : key;
  }

  function keyOf(element) {
    if (element.dataset.i18nKey === undefined) {
      element.dataset.i18nKey = element.dataset.i18n || element.textContent.trim().replace(/\s+/g, ' ');
    }
    return element.dataset.i18nKey;
  }

  function translate(root) {
    root.querySelectorAll('[data-i18n]').forEach((element) => { element.textContent = t(keyOf(element)); });
    for (const attribute of ['placeholder', 'aria-label', 'title']) {
      const data = 'data-i18n-' + attribute;
      root.querySelectorAll('[' + data + ']').forEach((element) => {
        element.setAttribute(attribute, t(element.getAttribute(data)));
      });
    }
    const heading = document.getElementById('action-name');
    const name = state.document && state.document[state.action] && state.document[state.action].Name;
    if (heading && typeof name === 'string') heading.textContent = name;
  }

  // Only the languages the folder ships are asked for; anything else stays English without a request.
  function languageOf(info) {
    const code = info && info.application && typeof info.application.language === 'string'
      ? info.application.language : 'en';
    const base = code.toLowerCase().split(/[-_]/)[0];
    return LANGUAGES.includes(base) ? base : 'en';
  }

  // The language file comes as a script (assets/languages/<language>.js, written by the build from
  // <language>.json), which a page loads whether the host shows it from disk or over HTTP.
  function loadTexts(language) {
    const script = document.createElement('script');
    script.src = 'assets/languages/' + language + '.js';
    script.dataset.language = language;
    document.head.append(script);
  }

  function languageLoaded(texts) {
    if (!texts || typeof texts !== 'object') return;
    const script = document.currentScript;
    state.document = texts;
    state.texts = texts.Localization && typeof texts.Localization === 'object' ? texts.Localization : null;
    if (script && script.dataset.language) document.documentElement.lang = script.dataset.language;
    refresh();
  }

  // ---- DOM helpers ----------------------------------------------------------------------------

  // Builds an element; text always goes in as text, never as markup (names come from Discord).
  function el(tag, attributes, ...children) {
    const element = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes || {})) {
      if (value === false || value === null || value === undefined) continue;
      if (name === 'text') element.textContent = value;
      else if (name === 'className') element.className = value;
      else if (name.startsWith('on')) element.addEventListener(name.slice(2), value);
      else element.setAttribute(name, value === true ? '' : value);
    }
    for (const child of children.flat()) {
      if (child !== null && child !== undefined) element.append(child);
    }
    return element;
  }

  // Fills a select with [{value, label}], keeping the key's current value: one that is no longer
  // offered stays selected, marked as missing, so that opening the page never changes the key.
  // Without items (null: the plug-in has not sent its lists yet) there is nothing to choose from.
  // The options are rebuilt only when they change, so that an open list is not closed under the user.
  const shownOptions = new WeakMap();
  function fillSelect(select, items, current, options) {
    const opts = options || {};
    const value = typeof current === 'string' ? current : '';
    const signature = JSON.stringify([items, value, opts, state.texts !== null]);
    if (shownOptions.get(select) === signature) return;
    shownOptions.set(select, signature);
    select.disabled = items === null;
    if (items === null) {
      select.replaceChildren(el('option', {value, text: t('Waiting for Discord…')}));
      select.value = value;
      return;
    }
    select.replaceChildren();
    if (!value || opts.placeholder) {
      select.append(el('option', {value: '', text: opts.placeholder || '', disabled: Boolean(value)}));
    }
    for (const item of items) {
      select.append(el('option', {value: item.value, text: item.label}));
    }
    if (value && !items.some((item) => item.value === value)) {
      const note = opts.missingNote || t('not available');
      select.append(el('option', {value, text: (opts.missingLabel || value) + ' (' + note + ')'}));
    }
    select.value = value;
  }

  const byName = (a, b) => a.label.localeCompare(b.label, undefined, {sensitivity: 'base', numeric: true});

  // {id: object with "name"} as the plug-in sends servers and channels, as sorted select items.
  function namedItems(objects, label) {
    if (!objects || typeof objects !== 'object' || Array.isArray(objects)) return [];
    return Object.entries(objects)
      .filter(([, object]) => object && typeof object === 'object')
      .map(([id, object]) => ({value: id, label: label ? label(object, id) : String(object.name || id), object}))
      .sort(byName);
  }

  // The members of the voice channel as the plug-in sends them: {user key: {"name"}}, where the key is
  // the compact JSON text {"avatar","discriminator","id"} that the setting "user" stores.
  function userItems(users) {
    if (!users || typeof users !== 'object' || Array.isArray(users)) return [];
    return Object.entries(users).map(([key, user]) => {
      let label = user && typeof user.name === 'string' ? user.name : '';
      if (!label) {
        try { label = String(JSON.parse(key).id || key); } catch (error) { label = key; }
      }
      return {value: key, label};
    }).sort(byName);
  }

  // The member picker of the user volume pages: writes the user key and the member's name, which the
  // dial shows in its title and the page shows while the member is not in the channel.
  function userPicker() {
    const select = document.getElementById('user');
    const none = document.getElementById('no-users');
    let items = [];
    select.addEventListener('change', () => {
      const item = items.find((candidate) => candidate.value === select.value);
      set({user: select.value, usernick: item ? item.label : ''});
    });
    return (settings, payload) => {
      items = payload ? userItems(payload.users) : null;
      fillSelect(select, items, settings.user, {
        placeholder: t('Choose a member'),
        missingLabel: typeof settings.usernick === 'string' && settings.usernick ? settings.usernick : t('Someone'),
        missingNote: t('not in your voice channel'),
      });
      none.hidden = !items || items.length > 0;
    };
  }

  // A signed step edited as a direction and a size: "Louder" 5 is 5, "Quieter" 5 is -5.
  function signedStep(direction, size, key) {
    const write = (value) => set({[key]: direction.value === 'down' ? -value : value});
    const showStep = () => {
      const value = state.settings[key];
      if (typeof value === 'number') direction.value = value < 0 ? 'down' : 'up';
      if (size !== document.activeElement) size.value = typeof value === 'number' ? String(Math.abs(value)) : '';
    };
    direction.addEventListener('change', () => {
      const value = numberFrom(size);
      if (value !== null) write(value);
    });
    bindNumber(size, write, () => (typeof state.settings[key] === 'number' ? Math.abs(state.settings[key]) : null));
    return showStep;
  }

  // Server and channel pickers fed by {"servers", "channels"}. The plug-in sends the channels of the
  // server in the key's settings, so after the user picks another server the list waits for the next
  // payload instead of offering the old server's channels.
  function channelPicker(options) {
    const server = document.getElementById('server');
    const channel = document.getElementById('channel');
    let seenPayload = null;
    let channelsOf = null;
    server.addEventListener('change', () => set({server: server.value, channel: ''}));
    return (settings, payload) => {
      if (!payload) {
        fillSelect(server, null, settings.server);
        fillSelect(channel, null, settings.channel);
        return;
      }
      if (payload !== seenPayload) {
        seenPayload = payload;
        channelsOf = settings.server;
      }
      const servers = namedItems(payload.servers);
      fillSelect(server, servers, settings.server,
        {placeholder: servers.length ? t('Choose a server') : t('No servers yet'), missingNote: t('not in your server list')});
      if (!settings.server) {
        fillSelect(channel, [], settings.channel, {placeholder: t('Choose a server first')});
        channel.disabled = true;
        return;
      }
      if (channelsOf !== settings.server) {
        fillSelect(channel, [], '', {placeholder: t('Loading channels…')});
        channel.disabled = true;
        return;
      }
      const channels = namedItems(payload.channels, options.label)
        .filter((item) => !item.object.guild_id || item.object.guild_id === settings.server);
      fillSelect(channel, channels, settings.channel,
        {placeholder: channels.length ? t('Choose a channel') : options.none, missingNote: t('not found')});
    };
  }

  // ---- settings -------------------------------------------------------------------------------

  function send(message) {
    if (state.socket && state.socket.readyState === WebSocket.OPEN) state.socket.send(JSON.stringify(message));
  }

  // Changes some settings and sends the whole object, so that members this page does not edit
  // ("isInMultiAction", those of a newer version) survive.
  function set(changes) {
    const next = Object.assign({}, state.settings);
    for (const [key, value] of Object.entries(changes)) {
      if (value === undefined) delete next[key];
      else next[key] = value;
    }
    state.settings = next;
    send({event: 'setSettings', context: state.uuid, payload: next});
    refresh();
  }

  // Options a key cannot work without get their defaults as soon as the page sees them missing.
  function writeDefaults() {
    if (!state.socketOpen || !state.page.defaults) return;
    const missing = {};
    for (const [key, value] of Object.entries(state.page.defaults)) {
      if (!Object.prototype.hasOwnProperty.call(state.settings, key)) missing[key] = value;
    }
    if (Object.keys(missing).length) set(missing);
  }

  function numberFrom(input) {
    let value = Number(input.value);
    if (input.value.trim() === '' || !Number.isFinite(value)) return null;
    if (input.dataset.type === 'integer') value = Math.round(value);
    if (input.min !== '') value = Math.max(Number(input.min), value);
    if (input.max !== '') value = Math.min(Number(input.max), value);
    return value;
  }

  // A number is saved as it is typed (a page may close without the field losing focus) and shown in
  // its stored form once the field is left.
  function bindNumber(control, write, stored) {
    control.addEventListener('input', () => {
      const value = numberFrom(control);
      if (value !== null) write(value);
    });
    control.addEventListener('change', () => {
      const value = stored();
      control.value = typeof value === 'number' ? String(value) : '';
    });
  }

  function bindControls() {
    document.querySelectorAll('[data-setting]').forEach((control) => {
      const key = control.dataset.setting;
      if (control.type === 'number') {
        bindNumber(control, (value) => set({[key]: value}), () => state.settings[key]);
        return;
      }
      control.addEventListener('change', () => {
        if (control.type === 'radio' && !control.checked) return;
        set({[key]: control.value});
      });
    });
  }

  function showSettings() {
    const settings = state.settings;
    document.querySelectorAll('[data-setting]').forEach((control) => {
      const value = settings[control.dataset.setting];
      if (control.type === 'radio') control.checked = value === control.value;
      else if (control.type === 'number') {
        if (control !== document.activeElement) control.value = typeof value === 'number' ? String(value) : '';
      }
      else if (control.tagName === 'SELECT') {
        if (typeof value === 'string' && [...control.options].some((option) => option.value === value)) {
          control.value = value;
        } else if (!control.dataset.dynamic) {
          control.value = '';
        }
      }
    });
    document.querySelectorAll('[data-show-if]').forEach((element) => {
      const [key, values] = element.dataset.showIf.split('=');
      element.hidden = !values.split('|').includes(String(settings[key]));
    });
  }

  // ---- the connection state -------------------------------------------------------------------

  function statusBanner() {
    if (state.connection === 'disabled') {
      return el('div', {className: 'banner disabled'},
        el('h2', {text: t('Discord is not running')}),
        el('p', {text: t('Start the Discord app. This key works as soon as Discord is running.')}));
    }
    if (state.connection !== 'unauthorized') return null;
    const waiting = el('p', {className: 'waiting', text: t('Waiting for your approval in Discord…')});
    waiting.hidden = !state.authorizeRequested;
    return el('div', {className: 'banner unauthorized'},
      el('h2', {text: t('Discord access needed')}),
      el('p', {text: t('This plug-in needs your permission to control Discord.')}),
      el('button', {type: 'button', id: 'authorize', text: t('Authorize'), onclick: authorize}),
      waiting,
      el('ul', {},
        el('li', {text: t('Discord must be running and you must be logged in.')}),
        el('li', {text: t('After you press Authorize, Discord shows a window asking to allow access: choose Authorize there.')})),
      el('p', {className: 'trouble', text: t('If it does not work')}),
      el('ul', {},
        el('li', {text: t('No window? Bring Discord to the front; the window may be behind others.')}),
        el('li', {text: t('Still nothing? Quit Discord completely, start it again, wait until it has loaded, then press Authorize again.')})));
  }

  function authorize() {
    state.authorizeRequested = true;
    send({event: 'sendToPlugin', action: state.action, context: state.uuid, payload: {grantAccess: true}});
    const waiting = document.querySelector('#status .waiting');
    if (waiting) waiting.hidden = false;
  }

  function showStatus() {
    const status = document.getElementById('status');
    if (status) {
      const focused = document.activeElement && document.activeElement.id === 'authorize';
      const banner = statusBanner();
      status.replaceChildren(...(banner ? [banner] : []));
      if (focused && banner) {
        const button = document.getElementById('authorize');
        if (button) button.focus();
      }
    }
    const badge = document.getElementById('client-badge');
    if (badge) {
      const label = CLIENT_BADGES[state.clientType];
      badge.hidden = !label;
      badge.className = 'badge ' + (label ? state.clientType : '');
      badge.textContent = label || '';
      badge.setAttribute('title', label ? 'Discord ' + label : '');
    }
  }

  function receive(payload) {
    if (!payload || typeof payload !== 'object' || Array.isArray(payload)) return;
    state.clientType = typeof payload._clientType === 'string' ? payload._clientType : '';
    if (payload.disabled === true) {
      state.connection = 'disabled';
    } else if (payload.unauthorized === true) {
      state.connection = 'unauthorized';
    } else {
      state.connection = 'connected';
      state.authorizeRequested = false;
      const own = Object.keys(payload).filter((key) => key !== '_clientType');
      if (own.length) state.payload = payload;
    }
    refresh();
  }

  // ---- one render for every change --------------------------------------------------------------

  function refresh() {
    if (document.readyState === 'loading') return;
    translate(document);
    showStatus();
    if (state.page.render) state.page.render(state.settings, state.payload);
    showSettings();
  }

  function onMessage(event) {
    let message;
    try { message = JSON.parse(event.data); } catch (error) { return; }
    if (!message || typeof message !== 'object') return;
    if (message.event === 'didReceiveSettings') {
      const settings = message.payload && message.payload.settings;
      if (settings && typeof settings === 'object' && !Array.isArray(settings)) {
        state.settings = settings;
        writeDefaults();
        refresh();
      }
    } else if (message.event === 'sendToPropertyInspector') {
      receive(message.payload);
    }
  }

  function parse(text) {
    if (typeof text !== 'string') return text && typeof text === 'object' ? text : {};
    try { return JSON.parse(text) || {}; } catch (error) { return {}; }
  }

  // Called by the host once the page has loaded.
  function connectKeyloomSocket(port, propertyInspectorUUID, registerEvent, info, actionInfo) {
    const action = parse(actionInfo);
    state.uuid = String(propertyInspectorUUID);
    state.action = typeof action.action === 'string' ? action.action : '';
    state.context = typeof action.context === 'string' ? action.context : '';
    const settings = action.payload && action.payload.settings;
    state.settings = settings && typeof settings === 'object' && !Array.isArray(settings) ? settings : {};
    loadTexts(languageOf(parse(info)));

    const socket = new WebSocket('ws://127.0.0.1:' + Number(port));
    state.socket = socket;
    socket.onopen = () => {
      state.socketOpen = true;
      send({event: registerEvent, uuid: state.uuid});
      writeDefaults();
    };
    socket.onmessage = onMessage;
    refresh();
  }

  function page(config) {
    state.page = Object.assign({defaults: null, render: null}, config);
    writeDefaults();
    refresh();
  }

  document.addEventListener('DOMContentLoaded', () => {
    // Every change is saved as it happens; Enter in a field must not reload the page.
    document.addEventListener('submit', (event) => event.preventDefault());
    bindControls();
    refresh();
  });

  window.connectKeyloomSocket = connectKeyloomSocket;
  window.KeyloomLanguage = languageLoaded;
  window.Keyloom = {t, el, set, page, fillSelect, namedItems, userItems, userPicker, signedStep, channelPicker, byName,
    get settings() { return state.settings; }};
})();
