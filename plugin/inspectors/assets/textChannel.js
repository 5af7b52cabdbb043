'use strict';
(() => {
  const {t} = Keyloom;
  const render = Keyloom.channelPicker({
    none: t('This server has no text channels you can see'),
    label: (channel, id) => '#' + String(channel.name || id),
  });
  Keyloom.page({render});
})();
