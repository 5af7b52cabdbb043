'use strict';
(() => {
  const {t} = Keyloom;
  const stage = 13;
  const render = Keyloom.channelPicker({
    none: t('This server has no voice channels you can see'),
    label: (channel, id) => String(channel.name || id) + (channel.type === stage ? ' (' + t('stage') + ')' : ''),
  });
  Keyloom.page({defaults: {icon: 'dynamic'}, render});
})();
