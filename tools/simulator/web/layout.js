// Draws a dial's screen (200 x 100) from its layout and the feedback the plug-in sent.
//
// A layout is a list of items, each with a "key", a "type" (pixmap, text, bar, gbar) and a
// "rect" [x, y, width, height], plus default values and styling. The built-in layouts are named
// "$X1", "$A0", "$A1", "$B1", "$B2" and "$C1"; any other name is a layout file of the plug-in
// folder. Feedback names items by key: a plain value sets the item's value, an object sets any of
// its properties ("value", "opacity", "enabled", "bar_bg_c", "color", ...).

const title = { key: 'title', type: 'text', rect: [16, 6, 168, 22], font: { size: 15, weight: 600 }, alignment: 'left' };

export const builtInLayouts = {
  $X1: [title, { key: 'icon', type: 'pixmap', rect: [76, 38, 48, 48] }],
  $A0: [title, { key: 'full-canvas', type: 'pixmap', rect: [0, 0, 200, 100] }, { key: 'canvas', type: 'pixmap', rect: [0, 30, 200, 70] }],
  $A1: [title, { key: 'icon', type: 'pixmap', rect: [16, 38, 48, 48] },
        { key: 'value', type: 'text', rect: [76, 38, 108, 48], font: { size: 24, weight: 600 }, alignment: 'right' }],
  $B1: [title, { key: 'icon', type: 'pixmap', rect: [16, 38, 48, 48] },
        { key: 'value', type: 'text', rect: [76, 38, 108, 28], font: { size: 20, weight: 600 }, alignment: 'right' },
        { key: 'indicator', type: 'bar', rect: [76, 72, 108, 16], value: 0, range: { min: 0, max: 100 } }],
  $B2: [title, { key: 'icon', type: 'pixmap', rect: [16, 38, 48, 48] },
        { key: 'value', type: 'text', rect: [76, 38, 108, 28], font: { size: 20, weight: 600 }, alignment: 'right' },
        { key: 'indicator', type: 'gbar', rect: [76, 72, 108, 16], value: 0, range: { min: 0, max: 100 } }],
  $C1: [title, { key: 'icon1', type: 'pixmap', rect: [16, 36, 26, 26] }, { key: 'icon2', type: 'pixmap', rect: [16, 68, 26, 26] },
        { key: 'indicator1', type: 'bar', rect: [52, 40, 132, 18], value: 0 },
        { key: 'indicator2', type: 'bar', rect: [52, 72, 132, 18], value: 0 }],
};

// Layout files are fetched once each.
const files = new Map();

export function loadLayout(name) {
  if (!name) return Promise.resolve(builtInLayouts.$X1);
  if (name.startsWith('$')) return Promise.resolve(builtInLayouts[name] || builtInLayouts.$X1);
  if (!files.has(name)) {
    files.set(name, fetch('/plugin/' + name.split('/').map(encodeURIComponent).join('/'))
      .then((r) => (r.ok ? r.json() : Promise.reject(new Error(r.status))))
      .then((doc) => (Array.isArray(doc.items) ? doc.items : []))
      .catch(() => null));
  }
  return files.get(name);
}

// A picture value: a data URL, or a path inside the plug-in folder. Anything else is not shown.
export function pictureSource(value) {
  if (typeof value !== 'string' || value === '') return '';
  if (value.startsWith('data:image/')) return value;
  if (/^[\w.-]+(\/[\w.@-]+)*$/.test(value) && !value.split('/').includes('..')) {
    return '/plugin/' + value.split('/').map(encodeURIComponent).join('/');
  }
  return '';
}

// "0:#DD0000,0.5:#DD0000,0.5:#FFF,1:#FFF" as a CSS gradient; a plain colour as it is.
export function colourOf(value, fallback) {
  if (typeof value !== 'string' || value === '') return fallback;
  if (!value.includes(':')) return safeColour(value) || fallback;
  const stops = [];
  for (const part of value.split(',')) {
    const [at, colour] = part.split(':');
    const position = Number(at);
    const css = safeColour(colour);
    if (!Number.isFinite(position) || !css) return fallback;
    stops.push(`${css} ${Math.max(0, Math.min(100, position * 100))}%`);
  }
  return stops.length ? `linear-gradient(to right, ${stops.join(', ')})` : fallback;
}

function safeColour(text) {
  const value = String(text || '').trim();
  if (/^#[0-9a-fA-F]{3,8}$/.test(value) || /^[a-zA-Z]{3,20}$/.test(value)) return value;
  return '';
}

function number(value, fallback) {
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

// Layout item merged with its feedback.
function effective(item, feedback) {
  const out = { ...item };
  const given = feedback ? feedback[item.key] : undefined;
  if (given && typeof given === 'object' && !Array.isArray(given)) Object.assign(out, given);
  else if (given !== undefined) out.value = given;
  return out;
}

export function renderStrip(element, items, feedback, defaults) {
  element.replaceChildren();
  if (!items) {
    const label = document.createElement('div');
    label.className = 'empty-label';
    label.textContent = 'layout missing';
    element.append(label);
    return;
  }
  const sorted = items.map((item) => effective(item, feedback))
    .filter((item) => item.enabled !== false && Array.isArray(item.rect) && item.rect.length === 4)
    .sort((a, b) => number(a.zOrder, 0) - number(b.zOrder, 0));
  for (const item of sorted) {
    const [x, y, w, h] = item.rect.map((v) => number(v, 0));
    const box = document.createElement('div');
    box.className = 'item ' + item.type;
    box.dataset.key = item.key;
    Object.assign(box.style, { left: x + 'px', top: y + 'px', width: w + 'px', height: h + 'px' });
    box.style.opacity = String(Math.max(0, Math.min(1, number(item.opacity, 1))));
    if (item.background) box.style.background = colourOf(item.background, 'transparent');
    if (item.type === 'pixmap') {
      let value = item.value;
      if ((value === undefined || value === '') && item.key === 'icon') value = defaults.icon;
      const source = pictureSource(value);
      if (source) {
        const img = document.createElement('img');
        img.src = source;
        img.alt = '';
        box.append(img);
      }
    } else if (item.type === 'text') {
      let value = item.value;
      if (value === undefined && item.key === 'title') value = defaults.title;
      box.textContent = value === undefined || value === null ? '' : String(value);
      const font = item.font || {};
      box.style.fontSize = number(font.size, 16) + 'px';
      box.style.fontWeight = String(number(font.weight, 500));
      box.style.color = colourOf(item.color, '#fff');
      box.style.justifyContent = { left: 'flex-start', right: 'flex-end' }[item.alignment] || 'center';
      box.title = box.textContent;
    } else if (item.type === 'bar' || item.type === 'gbar') {
      drawBar(box, item, h);
    }
    element.append(box);
  }
}

function drawBar(box, item, height) {
  const min = number(item.range && item.range.min, 0);
  const max = number(item.range && item.range.max, 100);
  const value = number(item.value, 0);
  const share = max > min ? Math.max(0, Math.min(1, (value - min) / (max - min))) : 0;
  const track = document.createElement('div');
  track.className = 'bar-track';
  const barHeight = Math.min(height, number(item.bar_h, Math.max(4, Math.round(height * 0.5))));
  track.style.height = barHeight + 'px';
  track.style.background = colourOf(item.bar_bg_c, '#444');
  const border = number(item.border_w, 1);
  if (border > 0) track.style.outline = `${border}px solid ${colourOf(item.bar_border_c, '#fff')}`;
  track.style.borderRadius = item.subtype === 4 ? barHeight / 2 + 'px' : '2px';
  box.style.overflow = 'visible';
  if (item.type === 'bar') {
    const fill = document.createElement('div');
    fill.className = 'bar-fill';
    fill.style.width = share * 100 + '%';
    fill.style.background = colourOf(item.bar_fill_c, '#fff');
    fill.style.borderRadius = 'inherit';
    track.append(fill);
  } else {
    const mark = document.createElement('div');
    mark.className = 'gbar-mark';
    mark.style.left = share * 100 + '%';
    track.append(mark);
  }
  track.dataset.value = String(value);
  box.append(track);
}
