// The key-pad page: draws the simulated device from what the host tells it, turns mouse, wheel and
// keyboard into key and dial events, lets the user lay out actions and open their settings
// pages, and drives the simulated Discord from its panel. It talks to the host over one
// WebSocket and loads nothing from anywhere but the host.
import { loadLayout, pictureSource, renderStrip } from './layout.js';

const $ = (id) => document.getElementById(id);
const keyboardRows = ['1234567890', 'qwertyuiop', 'asdfghjkl;', 'zxcvbnm,./'];

const app = {
  socket: null,
  manifest: { actions: [] },
  actions: new Map(),
  device: { columns: 5, rows: 3, dials: 4 },
  slots: new Map(),
  selected: null,          // slot id
  selectedMember: 0,
  inspector: null,         // { uuid, context }
  discord: null,
  pendingDrop: null,
  reconnectDelay: 500,
};

// ---- Connection ----

function connect() {
  const socket = new WebSocket(`ws://${location.host}/page`);
  app.socket = socket;
  socket.onopen = () => {
    app.reconnectDelay = 500;
    $('connection-status').hidden = true;
  };
  socket.onmessage = (event) => {
    let message;
    try { message = JSON.parse(event.data); } catch { return; }
    const handler = handlers[message.type];
    if (handler) handler(message);
  };
  socket.onclose = () => {
    $('connection-status').hidden = false;
    closeInspectorFrame(false);
    setTimeout(connect, app.reconnectDelay);
    app.reconnectDelay = Math.min(app.reconnectDelay * 2, 5000);
  };
}

function send(message) {
  if (app.socket && app.socket.readyState === WebSocket.OPEN) app.socket.send(JSON.stringify(message));
}

const handlers = {
  hello(message) {
    app.manifest = message.manifest;
    app.actions = new Map(message.manifest.actions.map((a) => [a.uuid, a]));
    app.device = message.device;
    app.slots = new Map(message.slots.map((s) => [s.id, s]));
    renderPalette();
    renderDevice();
    $('log').replaceChildren();
    for (const line of message.log) appendLog(line);
    showPlugin(message.plugin);
    showAuthorised(message.authorised);
    showDiscord(message.discord);
    if (app.selected && app.slots.has(app.selected)) selectSlot(app.selected, app.selectedMember, true);
    else selectSlot(null);
  },
  slot(message) {
    const view = message.slot;
    const before = app.slots.get(view.id);
    app.slots.set(view.id, view);
    updateSlot(view);
    if (view.id === app.selected) refreshSelection(before, view);
  },
  mark(message) {
    for (const view of app.slots.values()) {
      if ((view.members || []).some((m) => m.context === message.context)) showMark(view.id, message.mark);
    }
  },
  log(message) { appendLog(message.line); },
  plugin(message) { showPlugin(message); },
  authorised(message) { showAuthorised(message.authorised); },
  discord(message) { showDiscord(message.summary); },
  discordResult(message) { if (message.error) toast(message.error, true); },
  error(message) { toast(message.message, true); },
  openUrl(message) { toast('The plug-in asked to open ' + message.url); },
  inspector(message) { showInspectorFrame(message); },
  inspectorClosed(message) {
    if (app.inspector && app.inspector.uuid === message.uuid) closeInspectorFrame(false);
  },
};

// ---- Palette ----

function renderPalette() {
  const list = $('actions');
  list.replaceChildren();
  for (const action of app.manifest.actions) {
    if (action.visible === false) continue;
    const item = document.createElement('li');
    item.draggable = true;
    item.dataset.action = action.uuid;
    item.title = action.tooltip || action.name;
    const icon = document.createElement('img');
    icon.alt = '';
    icon.src = pictureSource(action.icon || (action.states[0] && action.states[0].image) || '') || 'data:image/gif;base64,R0lGODlhAQABAAAAACw=';
    const name = document.createElement('span');
    name.textContent = action.name;
    const where = document.createElement('span');
    where.className = 'where';
    where.textContent = [action.keypad ? 'key' : '', action.encoder ? 'dial' : ''].filter(Boolean).join(' · ');
    item.append(icon, name, where);
    item.addEventListener('dragstart', (e) => {
      e.dataTransfer.setData('application/x-keyloom-action', action.uuid);
      e.dataTransfer.effectAllowed = 'copy';
    });
    item.addEventListener('click', () => {
      if (!app.selected) return toast('Select a key or dial first (⚙), or drag the action onto it.');
      dropAction(app.selected, action.uuid);
    });
    list.append(item);
  }
  const palette = $('palette');
  palette.ondragover = (e) => {
    if (!e.dataTransfer.types.includes('application/x-keyloom-slot')) return;
    e.preventDefault();
    palette.classList.add('drop-remove');
  };
  palette.ondragleave = () => palette.classList.remove('drop-remove');
  palette.ondrop = (e) => {
    palette.classList.remove('drop-remove');
    const slot = e.dataTransfer.getData('application/x-keyloom-slot');
    if (slot) { e.preventDefault(); send({ type: 'remove', slot }); }
  };
}

function dropAction(slotId, uuid) {
  const view = app.slots.get(slotId);
  if (!view) return;
  if (view.empty) return send({ type: 'place', slot: slotId, action: uuid });
  app.pendingDrop = { slot: slotId, action: uuid };
  const popover = $('drop-choice');
  const action = app.actions.get(uuid);
  $('drop-choice-text').textContent = `${slotLabel(slotId)} is taken: put ${action ? action.name : uuid} there how?`;
  $('drop-group').hidden = slotId.startsWith('d');
  const target = document.querySelector(`[data-slot="${slotId}"]`).getBoundingClientRect();
  popover.style.left = Math.min(window.innerWidth - 340, target.left) + 'px';
  popover.style.top = target.bottom + 8 + 'px';
  popover.hidden = false;
  $('drop-replace').focus();
}

function settleDrop(kind) {
  const pending = app.pendingDrop;
  app.pendingDrop = null;
  $('drop-choice').hidden = true;
  if (!pending || !kind) return;
  send({ type: kind, slot: pending.slot, action: pending.action });
}

// ---- Device ----

function slotLabel(id) {
  if (id.startsWith('d')) return 'dial ' + (Number(id.slice(1)) + 1);
  const [c, r] = id.slice(1).split(',').map(Number);
  return `key ${r * app.device.columns + c + 1}`;
}

function shortcutFor(id) {
  if (id.startsWith('d')) return '';
  const [c, r] = id.slice(1).split(',').map(Number);
  return (keyboardRows[r] || '')[c] || '';
}

function renderDevice() {
  const keys = $('keys');
  keys.replaceChildren();
  keys.style.gridTemplateColumns = `repeat(${app.device.columns}, var(--key))`;
  for (let r = 0; r < app.device.rows; r++) {
    for (let c = 0; c < app.device.columns; c++) keys.append(makeKey(`k${c},${r}`));
  }
  const dials = $('dials');
  dials.replaceChildren();
  fitDials();
  for (let d = 0; d < app.device.dials; d++) dials.append(makeDial(`d${d}`));
  for (const view of app.slots.values()) updateSlot(view);
}

// As many dials side by side as fit, in rows of equal length.
function fitDials() {
  const count = Math.max(1, app.device.dials);
  const room = Math.max(1, Math.floor(($('center').clientWidth - 36 + 10) / 222));
  const rows = Math.ceil(count / Math.min(count, room));
  $('dials').style.setProperty('--dial-columns', String(Math.ceil(count / rows)));
}
new ResizeObserver(fitDials).observe(document.getElementById('center'));

function gearFor(id) {
  const gear = document.createElement('button');
  gear.className = 'gear';
  gear.type = 'button';
  gear.textContent = '⚙';
  gear.title = 'Settings (drag to move)';
  gear.setAttribute('aria-label', `Settings of ${slotLabel(id)}`);
  gear.draggable = true;
  gear.addEventListener('pointerdown', (e) => e.stopPropagation());
  gear.addEventListener('click', (e) => {
    e.stopPropagation();
    selectSlot(app.selected === id ? null : id);
  });
  gear.addEventListener('dragstart', (e) => {
    e.dataTransfer.setData('application/x-keyloom-slot', id);
    e.dataTransfer.effectAllowed = 'move';
  });
  return gear;
}

function acceptDrops(element, id) {
  element.addEventListener('dragover', (e) => {
    const types = e.dataTransfer.types;
    if (!types.includes('application/x-keyloom-action') && !types.includes('application/x-keyloom-slot')) return;
    e.preventDefault();
    element.classList.add('drop-target');
  });
  element.addEventListener('dragleave', () => element.classList.remove('drop-target'));
  element.addEventListener('drop', (e) => {
    element.classList.remove('drop-target');
    const action = e.dataTransfer.getData('application/x-keyloom-action');
    const from = e.dataTransfer.getData('application/x-keyloom-slot');
    e.preventDefault();
    if (action) dropAction(id, action);
    else if (from && from !== id) send({ type: 'move', slot: from, to: id });
  });
}

function makeKey(id) {
  const key = document.createElement('div');
  key.className = 'key';
  key.tabIndex = 0;
  key.dataset.slot = id;
  key.setAttribute('role', 'button');
  const face = document.createElement('img');
  face.className = 'face';
  face.alt = '';
  const title = document.createElement('div');
  title.className = 'title';
  const shortcut = document.createElement('span');
  shortcut.className = 'shortcut';
  shortcut.textContent = shortcutFor(id).toUpperCase();
  key.append(face, title, shortcut, gearFor(id));

  let held = null;  // the pointer holding the key
  key.addEventListener('pointerdown', (e) => {
    if (e.button !== 0 || held !== null) return;
    held = e.pointerId;
    key.setPointerCapture(e.pointerId);
    press(id);
  });
  const letGo = (e) => {
    if (held === null || e.pointerId !== held) return;
    held = null;
    release(id);
  };
  key.addEventListener('pointerup', letGo);
  key.addEventListener('pointercancel', letGo);
  key.addEventListener('lostpointercapture', letGo);
  key.addEventListener('keydown', (e) => {
    if ((e.key === ' ' || e.key === 'Enter') && !e.repeat && e.target === key) { e.preventDefault(); press(id); }
  });
  key.addEventListener('keyup', (e) => {
    if ((e.key === ' ' || e.key === 'Enter') && e.target === key) { e.preventDefault(); release(id); }
  });
  key.addEventListener('click', () => {
    const view = app.slots.get(id);
    if (view && view.empty) selectSlot(id);
  });
  acceptDrops(key, id);
  return key;
}

const pressedKeys = new Set();

function press(id) {
  if (pressedKeys.has(id)) return;
  pressedKeys.add(id);
  const element = document.querySelector(`[data-slot="${id}"]`);
  if (element) element.classList.add('pressed');
  send({ type: 'press', slot: id });
}

function release(id) {
  if (!pressedKeys.delete(id)) return;
  const element = document.querySelector(`[data-slot="${id}"]`);
  if (element) element.classList.remove('pressed');
  send({ type: 'release', slot: id });
}

function makeDial(id) {
  const dial = document.createElement('div');
  dial.className = 'dial';
  dial.tabIndex = 0;
  dial.dataset.slot = id;
  dial.setAttribute('aria-label', slotLabel(id));
  const strip = document.createElement('div');
  strip.className = 'strip';
  const knob = document.createElement('div');
  knob.className = 'knob';
  const left = document.createElement('button');
  left.textContent = '◀';
  left.setAttribute('aria-label', `Turn ${slotLabel(id)} left`);
  left.className = 'turn-left';
  const push = document.createElement('button');
  push.textContent = '●';
  push.className = 'press';
  push.setAttribute('aria-label', `Press ${slotLabel(id)}`);
  const right = document.createElement('button');
  right.textContent = '▶';
  right.className = 'turn-right';
  right.setAttribute('aria-label', `Turn ${slotLabel(id)} right`);
  knob.append(left, push, right);
  dial.append(strip, knob, gearFor(id));

  left.addEventListener('click', () => rotate(id, -1));
  right.addEventListener('click', () => rotate(id, 1));
  let pushed = false;
  push.addEventListener('pointerdown', (e) => {
    if (e.button !== 0 || pushed) return;
    pushed = true;
    push.setPointerCapture(e.pointerId);
    push.classList.add('pressed');
    send({ type: 'dialDown', slot: id });
  });
  const unpush = () => {
    if (!pushed) return;
    pushed = false;
    push.classList.remove('pressed');
    send({ type: 'dialUp', slot: id });
  };
  push.addEventListener('pointerup', unpush);
  push.addEventListener('pointercancel', unpush);
  push.addEventListener('lostpointercapture', unpush);

  // The wheel turns the dial one tick per notch; a burst of wheel events goes out once a frame.
  let wheel = 0;
  let queued = false;
  dial.addEventListener('wheel', (e) => {
    e.preventDefault();
    const step = e.deltaMode === 0 ? e.deltaY / 100 : e.deltaY / 3;
    wheel -= step;
    if (queued) return;
    queued = true;
    requestAnimationFrame(() => {
      queued = false;
      const ticks = Math.trunc(wheel) || Math.sign(wheel);
      wheel = 0;
      if (ticks) rotate(id, ticks);
    });
  }, { passive: false });
  dial.addEventListener('keydown', (e) => {
    if (e.target !== dial) return;
    if (e.key === 'ArrowLeft') { e.preventDefault(); rotate(id, -1); }
    if (e.key === 'ArrowRight') { e.preventDefault(); rotate(id, 1); }
    if ((e.key === ' ' || e.key === 'Enter') && !e.repeat) { e.preventDefault(); send({ type: 'dialDown', slot: id }); }
  });
  dial.addEventListener('keyup', (e) => {
    if (e.target === dial && (e.key === ' ' || e.key === 'Enter')) { e.preventDefault(); send({ type: 'dialUp', slot: id }); }
  });

  // The screen is a touch strip: a tap, or a touch held half a second.
  let touch = null;
  strip.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    const box = strip.getBoundingClientRect();
    const x = Math.round(((e.clientX - box.left) / box.width) * 200);
    const y = Math.round(((e.clientY - box.top) / box.height) * 100);
    touch = { x, y, timer: setTimeout(() => { send({ type: 'touch', slot: id, x, y, hold: true }); touch = null; }, 500) };
  });
  const endTouch = () => {
    if (!touch) return;
    clearTimeout(touch.timer);
    send({ type: 'touch', slot: id, x: touch.x, y: touch.y, hold: false });
    touch = null;
  };
  strip.addEventListener('pointerup', endTouch);
  strip.addEventListener('pointerleave', () => { if (touch) { clearTimeout(touch.timer); touch = null; } });
  strip.addEventListener('click', (e) => {
    const view = app.slots.get(id);
    if (view && view.empty) { e.stopPropagation(); selectSlot(id); }
  });
  acceptDrops(dial, id);
  return dial;
}

function rotate(id, ticks) { send({ type: 'rotate', slot: id, ticks }); }

function memberName(member) {
  const action = app.actions.get(member.action);
  return action ? action.name : member.action;
}

function updateSlot(view) {
  const element = document.querySelector(`[data-slot="${view.id}"]`);
  if (!element) return;
  element.dataset.action = view.empty ? '' : (view.multi ? 'multi' : view.members[0].action);
  element.dataset.state = view.empty ? '' : String(view.members[0].state);
  element.title = view.empty ? `${slotLabel(view.id)}: empty` : `${slotLabel(view.id)}: ${view.members.map(memberName).join(' + ')}`;
  if (view.id.startsWith('d')) return updateDial(element, view);
  const face = element.querySelector('.face');
  const title = element.querySelector('.title');
  element.querySelector('.empty-label')?.remove();
  element.querySelector('.multi-badge')?.remove();
  if (view.empty) {
    face.removeAttribute('src');
    face.hidden = true;
    title.textContent = '';
    const label = document.createElement('div');
    label.className = 'empty-label';
    label.textContent = '+';
    element.append(label);
    return;
  }
  const member = view.members[0];
  const source = pictureSource(member.image) || (member.image.startsWith('/plugin/') ? member.image : '');
  face.hidden = !source;
  if (source && face.getAttribute('src') !== source) face.src = source;
  title.textContent = member.showTitle === false ? '' : member.title;
  if (view.multi) {
    const badge = document.createElement('div');
    badge.className = 'multi-badge';
    badge.textContent = `Multi · ${view.members.length}`;
    element.append(badge);
  }
}

function updateDial(element, view) {
  const strip = element.querySelector('.strip');
  if (view.empty) {
    strip.replaceChildren();
    const label = document.createElement('div');
    label.className = 'empty-label';
    label.textContent = 'empty dial';
    strip.append(label);
    return;
  }
  const member = view.members[0];
  const action = app.actions.get(member.action) || {};
  const defaults = {
    title: member.title || action.name || '',
    icon: action.icon || (action.states && action.states[0] && action.states[0].image) || '',
  };
  const layout = member.layout || action.layout || '$X1';
  strip.dataset.layout = layout;
  const token = (strip.renderToken || 0) + 1;
  strip.renderToken = token;
  loadLayout(layout).then((items) => {
    if (strip.renderToken === token) renderStrip(strip, items, member.feedback || {}, defaults);
  });
}

const markPictures = {
  alert: '<svg viewBox="0 0 24 24"><path fill="#faa61a" d="M12 2 1 21h22z"/><path fill="#000" d="M11 9h2v6h-2zm0 8h2v2h-2z"/></svg>',
  ok: '<svg viewBox="0 0 24 24"><circle cx="12" cy="12" r="11" fill="#3ba55d"/><path fill="none" stroke="#fff" stroke-width="2.5" d="m6.5 12.5 3.5 3.5 7.5-8"/></svg>',
};

function showMark(id, kind) {
  const element = document.querySelector(`[data-slot="${id}"]`);
  if (!element || !markPictures[kind]) return;
  const target = id.startsWith('d') ? element.querySelector('.strip') : element;
  target.querySelector('.mark')?.remove();
  const mark = document.createElement('div');
  mark.className = 'mark ' + kind;
  mark.innerHTML = markPictures[kind];  // a fixed picture of this page, never data from a peer
  mark.addEventListener('animationend', () => mark.remove());
  target.append(mark);
}

// Keys answer to the keyboard shortcuts printed on them, unless something else has the focus.
document.addEventListener('keydown', (e) => {
  if (e.repeat || e.ctrlKey || e.metaKey || e.altKey || isTyping(e.target)) return;
  const id = slotForShortcut(e.key);
  if (!id) return;
  e.preventDefault();
  press(id);
});
document.addEventListener('keyup', (e) => {
  const id = slotForShortcut(e.key);
  if (id) release(id);
});
window.addEventListener('blur', () => { for (const id of [...pressedKeys]) release(id); });

function isTyping(target) {
  return target && (target.tagName === 'INPUT' || target.tagName === 'SELECT' || target.tagName === 'TEXTAREA' ||
    target.classList.contains('key') || target.classList.contains('dial'));
}

function slotForShortcut(key) {
  const lower = String(key).toLowerCase();
  for (let r = 0; r < Math.min(app.device.rows, keyboardRows.length); r++) {
    const c = keyboardRows[r].indexOf(lower);
    if (c >= 0 && c < app.device.columns) return `k${c},${r}`;
  }
  return null;
}

// ---- Selection and settings pages ----

function selectSlot(id, member = 0, keepFrame = false) {
  for (const element of document.querySelectorAll('.selected')) element.classList.remove('selected');
  $('drop-choice').hidden = true;
  const previous = app.selected;
  app.selected = id;
  const panel = $('inspector');
  if (!id) {
    closeInspectorFrame(true);
    panel.hidden = true;
    return;
  }
  const element = document.querySelector(`[data-slot="${id}"]`);
  if (element) element.classList.add('selected');
  panel.hidden = false;
  const view = app.slots.get(id);
  $('inspector-title').textContent = slotLabel(id);
  const empty = !view || view.empty;
  $('inspector-empty').hidden = !empty;
  $('inspector-body').hidden = empty;
  $('inspector-remove').hidden = empty;
  if (empty) {
    closeInspectorFrame(true);
    return;
  }
  app.selectedMember = Math.min(member, view.members.length - 1);
  renderMembers(view);
  const current = view.members[app.selectedMember];
  $('inspector-title').textContent = `${slotLabel(id)} · ${view.multi ? 'Multi-action · ' : ''}${memberName(current)}`;
  $('title-row').hidden = app.actions.get(current.action)?.userTitle === false;
  $('title-input').value = current.userTitle ?? '';
  showPluginTitle(current);
  const same = app.inspector && app.inspector.context === current.context;
  if (!(keepFrame && same) && !(previous === id && same)) openInspectorFor(current.context);
}

// The title field's hint: what the plug-in titles the key with while no title of the user's own is set.
function showPluginTitle(member) {
  $('title-input').placeholder = member.title ? `(the plug-in's title: ${member.title})` : "(the plug-in's title)";
}

// A slot changed while selected: follow it unless only its face or title changed.
function refreshSelection(before, after) {
  const contexts = (v) => (v && v.members ? v.members.map((m) => m.context).join() : '');
  if (contexts(before) !== contexts(after)) return selectSlot(after.id, app.selectedMember);
  if (after.members) {
    const current = after.members[app.selectedMember];
    if (!current) return;
    if (document.activeElement !== $('title-input')) $('title-input').value = current.userTitle ?? '';
    showPluginTitle(current);
  }
}

function renderMembers(view) {
  const holder = $('multi-members');
  holder.hidden = !view.multi;
  const list = $('member-list');
  list.replaceChildren();
  if (!view.multi) return;
  view.members.forEach((member, index) => {
    const item = document.createElement('li');
    item.textContent = memberName(member);
    if (index === app.selectedMember) item.className = 'editing';
    const action = app.actions.get(member.action);
    if (action && action.states.length > 1) {
      // What the press does to an action of several states: the next state, or a chosen one.
      const desired = document.createElement('select');
      desired.className = 'desired-state';
      desired.setAttribute('aria-label', `What ${memberName(member)} does`);
      desired.append(new Option('toggle', ''));
      action.states.forEach((s, i) => desired.append(new Option(s.name || `state ${i + 1}`, String(i))));
      desired.value = member.desiredState === null || member.desiredState === undefined ? '' : String(member.desiredState);
      desired.addEventListener('change', () => send({
        type: 'desiredState', slot: view.id, member: index, state: desired.value === '' ? null : Number(desired.value),
      }));
      item.append(' ', desired);
    }
    const edit = document.createElement('button');
    edit.textContent = 'Settings';
    edit.addEventListener('click', () => selectSlot(view.id, index));
    const remove = document.createElement('button');
    remove.textContent = 'Remove';
    remove.disabled = view.members.length === 1;
    remove.addEventListener('click', () => send({ type: 'removeMember', slot: view.id, member: index }));
    item.append(edit, remove);
    list.append(item);
  });
}

function openInspectorFor(context) {
  closeInspectorFrame(true);
  app.inspector = { uuid: null, context };
  $('pi-frame-holder').replaceChildren();
  send({ type: 'inspect', context });
}

function showInspectorFrame(message) {
  if (!app.inspector || app.inspector.context !== message.context) {
    if (message.uuid) send({ type: 'closeInspector', uuid: message.uuid });
    return;
  }
  const holder = $('pi-frame-holder');
  holder.replaceChildren();
  if (!message.url) {
    const note = document.createElement('p');
    note.className = 'hint';
    note.textContent = 'This action has no settings page.';
    holder.append(note);
    return;
  }
  app.inspector.uuid = message.uuid;
  const frame = document.createElement('iframe');
  frame.title = 'Settings page';
  frame.id = 'pi-frame';
  frame.addEventListener('load', () => {
    // The host's handshake: the page opens its own socket to the host with these.
    const connectTo = frame.contentWindow && frame.contentWindow.connectKeyloomSocket;
    if (typeof connectTo !== 'function') {
      toast('The settings page has no connectKeyloomSocket function.', true);
      return;
    }
    connectTo(message.port, message.uuid, message.registerEvent, message.info, message.actionInfo);
  }, { once: true });
  frame.src = message.url;
  holder.append(frame);
}

function closeInspectorFrame(tellHost) {
  if (app.inspector && app.inspector.uuid && tellHost) send({ type: 'closeInspector', uuid: app.inspector.uuid });
  app.inspector = null;
  $('pi-frame-holder').replaceChildren();
}

function currentMember() {
  const view = app.selected && app.slots.get(app.selected);
  return view && view.members ? view.members[app.selectedMember] : null;
}

// ---- Discord panel ----

function showPlugin(status) {
  const pill = $('plugin-status');
  pill.textContent = 'plug-in: ' + status.status;
  pill.className = 'pill ' + ({ running: 'good', starting: 'warn', stopping: 'warn' }[status.status] || 'bad');
}

function showAuthorised(authorised) {
  $('authorise-banner').hidden = authorised !== false;
}

function avatarSource(url) {
  return typeof url === 'string' && /^http:\/\/127\.0\.0\.1:\d+\//.test(url) ? url : '';
}

// A person's row, made once and brought up to date in place: a button under the mouse is never
// replaced between its press and its release. `buttons` are [class, text, title?, onClick(id)].
function personRow(list, id, buttons) {
  let row = list.querySelector(`:scope > [data-person="${CSS.escape(id)}"]`);
  if (row) return row;
  row = document.createElement('li');
  row.className = 'person';
  row.dataset.person = id;
  const img = document.createElement('img');
  img.alt = '';
  const who = document.createElement('span');
  who.className = 'who';
  const name = document.createElement('span');
  name.className = 'name';
  const flags = document.createElement('span');
  flags.className = 'flags';
  who.append(name, flags);
  row.append(img, who);
  for (const [className, handler] of buttons) {
    const button = document.createElement('button');
    button.className = className;
    button.addEventListener('click', () => handler(id));
    row.append(button);
  }
  list.append(row);
  return row;
}

function showPerson(row, person) {
  const img = row.querySelector('img');
  const source = avatarSource(person.avatar);
  if (source && img.getAttribute('src') !== source) img.src = source;
  row.querySelector('.name').textContent = person.name;
  const flags = [person.mute ? 'muted by the server' : '', person.deaf ? 'deafened by the server' : '',
    person.selfMute ? 'muted' : '', person.selfDeaf ? 'deafened' : '',
    person.localMute ? 'muted for you' : '',
    person.localVolume !== undefined && Math.round(person.localVolume) !== 100 ? `${Math.round(person.localVolume)}% for you` : '',
  ].filter(Boolean).join(', ');
  row.querySelector('.flags').textContent = flags;
  row.querySelector('.flags').hidden = !flags;
  row.classList.toggle('speaking', !!person.speaking);
}

function setButton(row, className, text, pressed, title = '') {
  const button = row.querySelector('.' + className);
  if (!button) return;
  button.textContent = text;
  button.title = title;
  if (pressed === null) button.removeAttribute('aria-pressed');
  else button.setAttribute('aria-pressed', String(pressed));
}

const personOf = (id) => app.discord && (app.discord.self.id === id ? app.discord.self : app.discord.people.find((p) => p.id === id));

function operate(operation) { send({ type: 'discord', operation }); }

function showDiscord(summary) {
  app.discord = summary;
  const pill = $('discord-status');
  const real = summary.mode === 'real';
  $('discord-real').hidden = !real;
  $('discord-sim').hidden = real;
  if (real) {
    pill.textContent = 'Discord: the real client';
    pill.className = 'pill';
    return;
  }
  pill.textContent = summary.running ? `Discord: running (port ${summary.port})` : (summary.restarting ? 'Discord: restarting' : 'Discord: not running');
  pill.className = 'pill ' + (summary.running ? 'good' : summary.restarting ? 'warn' : 'bad');
  // The plug-in looks for Discord from 6463 up and talks to the first it finds.
  const elsewhere = summary.running && summary.port !== 6463;
  if (elsewhere) pill.className = 'pill warn';
  pill.title = elsewhere ? 'Another program holds port 6463: the plug-in will talk to it before this Discord' : '';
  $('discord-quit').hidden = !summary.running;
  $('discord-start').hidden = summary.running || summary.restarting;
  $('discord-restart').disabled = !summary.running;

  const people = new Map(summary.people.map((p) => [p.id, p]));
  const self = summary.self;
  // The user's own mute and deafen are their voice settings, not the server's.
  const selfRow = personRow($('self'), self.id, [['talk', (id) => operate({ op: 'speak', user: id, on: !personOf(id)?.speaking })]]);
  showPerson(selfRow, { ...self, mute: false, deaf: false, selfMute: self.mute, selfDeaf: self.deaf });
  setButton(selfRow, 'talk', self.speaking ? 'Stop' : 'Talk', !!self.speaking);
  selfRow.querySelector('.talk').hidden = !self.voiceChannel;
  // What the voice settings, text channel and soundboard keys change, as Discord has it.
  const percent = (value) => `${Math.round(Number(value) || 0)}%`;
  $('self-input').textContent = `${self.inputDevice} · ${percent(self.inputVolume)}`;
  $('self-output').textContent = `${self.outputDevice} · ${percent(self.outputVolume)}`;
  const textChannel = summary.textChannels.find((c) => c.id === self.textChannel);
  $('self-text-channel').textContent = textChannel ? `${textChannel.guild} · ${textChannel.name}` : 'none';
  $('self-sound').textContent = self.lastSound ? `played ${self.lastSound} (${self.soundsPlayed} so far)` : 'nothing played yet';
  $('self-mute').setAttribute('aria-pressed', String(self.mute));
  $('self-deaf').setAttribute('aria-pressed', String(self.deaf));

  const channelSelect = $('self-channel');
  if (!channelSelect.matches(':focus')) {
    fillSelect(channelSelect, [['', '(no voice channel)'], ...summary.voiceChannels.map((c) => [c.id, `${c.guild} · ${c.name}`])]);
    channelSelect.value = self.voiceChannel || '';
  }

  const channel = summary.voiceChannels.find((c) => c.id === self.voiceChannel);
  $('channel-heading').textContent = channel ? `In ${channel.name}` : 'Not in a voice channel';
  const members = $('members');
  const inChannel = new Set(channel ? channel.members : []);
  for (const row of [...members.children]) if (!inChannel.has(row.dataset.person)) row.remove();
  let position = 0;
  for (const id of channel ? channel.members : []) {
    const person = people.get(id);
    if (!person) continue;
    const row = personRow(members, id, [
      ['talk', (who) => operate({ op: 'speak', user: who, on: !personOf(who)?.speaking })],
      ['server-mute', (who) => operate({ op: 'voice_state', user: who, flags: { mute: !personOf(who)?.mute } })],
      ['leave', (who) => operate({ op: 'leave', user: who })],
    ]);
    showPerson(row, person);
    setButton(row, 'talk', person.speaking ? 'Stop' : 'Talk', !!person.speaking,
      person.mute || person.selfMute ? 'Muted people cannot be heard' : 'Make them talk, or stop');
    setButton(row, 'server-mute', person.mute ? 'Unmute' : 'Mute', null, "Muted by the server (from Discord's side)");
    setButton(row, 'leave', 'Leave', null);
    // In the channel's order, moving a row only when it is out of place.
    if (members.children[position] !== row) members.insertBefore(row, members.children[position] || null);
    position += 1;
  }

  const join = $('join-person');
  fillSelect(join, summary.people.filter((p) => !inChannel.has(p.id) && !p.bot).map((p) => [p.id, p.name]));
  $('join-button').disabled = !channel || join.options.length === 0;

  fillSelect($('message-channel'), summary.textChannels.map((c) => [c.id, `${c.guild} · ${c.name}`]));
  fillSelect($('message-author'), summary.people.map((p) => [p.id, p.name]));
}

function fillSelect(select, entries) {
  const keep = select.value;
  const signature = JSON.stringify(entries);
  if (select.dataset.signature === signature) return;
  select.dataset.signature = signature;
  select.replaceChildren(...entries.map(([value, text]) => new Option(text, value)));
  if (entries.some(([value]) => value === keep)) select.value = keep;
}

function messageContent() {
  const self = app.discord && app.discord.self;
  return $('message-text').value.replace(/@you\b/g, self ? `<@${self.id}>` : '@you');
}

// ---- Log and toasts ----

function appendLog(line) {
  const list = $('log');
  const item = document.createElement('li');
  const at = document.createElement('span');
  at.className = 'at';
  at.textContent = line.at + ' ';
  const source = document.createElement('span');
  source.className = 'source ' + line.source;
  source.textContent = line.source + ' ';
  const text = document.createElement('span');
  text.textContent = line.text;
  item.append(at, source, text);
  list.append(item);
  while (list.children.length > 400) list.firstElementChild.remove();
  if ($('log-follow').checked) list.scrollTop = list.scrollHeight;
}

function toast(text, error = false) {
  const item = document.createElement('div');
  item.className = 'toast' + (error ? ' error' : '');
  item.textContent = text;
  $('toasts').append(item);
  setTimeout(() => item.remove(), 5000);
}

// ---- Wiring ----

function wire() {
  $('reset-layout').addEventListener('click', () => {
    if (confirm('Put every action back where a first start puts it? Your layout and key settings are replaced.')) send({ type: 'reset' });
  });
  $('inspector-close').addEventListener('click', () => selectSlot(null));
  $('authorise-open').addEventListener('click', () => {
    const first = [...app.slots.values()].find((v) => !v.empty && !v.multi && app.actions.get(v.members[0].action)?.inspector);
    if (first) selectSlot(first.id);
  });
  $('inspector-remove').addEventListener('click', () => { if (app.selected) send({ type: 'remove', slot: app.selected }); });
  const setTitle = () => {
    const member = currentMember();
    if (member && $('title-input').value !== (member.userTitle ?? '')) send({ type: 'title', context: member.context, title: $('title-input').value });
  };
  $('title-input').addEventListener('change', setTitle);
  $('title-input').addEventListener('keydown', (e) => { if (e.key === 'Enter') setTitle(); });
  $('title-reset').addEventListener('click', () => {
    const member = currentMember();
    if (member) send({ type: 'title', context: member.context, title: null });
  });
  $('drop-replace').addEventListener('click', () => settleDrop('replace'));
  $('drop-group').addEventListener('click', () => settleDrop('group'));
  $('drop-cancel').addEventListener('click', () => settleDrop(null));
  document.addEventListener('keydown', (e) => { if (e.key === 'Escape') settleDrop(null); });

  $('discord-restart').addEventListener('click', () => operate({ op: 'restart' }));
  $('discord-quit').addEventListener('click', () => operate({ op: 'quit' }));
  $('discord-start').addEventListener('click', () => operate({ op: 'start' }));
  $('discord-refuse').addEventListener('click', () => {
    operate({ op: 'refuse_authorization' });
    toast('The next authorisation will be refused.');
  });
  $('self-mute').addEventListener('click', () => operate({ op: 'toggle', what: 'mute' }));
  $('self-deaf').addEventListener('click', () => operate({ op: 'toggle', what: 'deaf' }));
  $('self-channel').addEventListener('change', (e) => {
    operate(e.target.value ? { op: 'select_voice', channel: e.target.value } : { op: 'select_voice' });
  });
  $('join-button').addEventListener('click', () => {
    const channel = app.discord && app.discord.self.voiceChannel;
    if (channel && $('join-person').value) operate({ op: 'join', user: $('join-person').value, channel });
  });
  $('talkers-start').addEventListener('click', () => operate({ op: 'talk', count: 3 }));
  $('talkers-stop').addEventListener('click', () => operate({ op: 'quiet' }));
  $('message-send').addEventListener('click', () => operate({
    op: 'message', channel: $('message-channel').value, author: $('message-author').value, content: messageContent(),
  }));
  $('message-notify').addEventListener('click', () => operate({
    op: 'notification', channel: $('message-channel').value, author: $('message-author').value, content: messageContent(),
  }));
}

wire();
connect();
