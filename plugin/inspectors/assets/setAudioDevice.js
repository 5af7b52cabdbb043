'use strict';
(() => {
  const {t} = Keyloom;
  // Discord's device lists keep their own order: its default device comes first.
  const devices = (list) => (Array.isArray(list) ? list : [])
    .filter((device) => device && typeof device.id === 'string')
    .map((device) => ({value: device.id, label: typeof device.name === 'string' && device.name ? device.name : device.id}));
  Keyloom.page({
    render(settings, payload) {
      for (const [key, list] of [['input', 'inputs'], ['output', 'outputs']]) {
        const items = payload ? devices(payload[list]) : null;
        Keyloom.fillSelect(document.getElementById(key), items, settings[key],
          {placeholder: items && items.length ? t('Choose a device') : t('No devices yet'), missingNote: t('not connected')});
      }
    },
  });
})();
