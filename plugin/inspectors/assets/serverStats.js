'use strict';
(() => {
  const {t} = Keyloom;
  Keyloom.page({
    defaults: {'select-messages': 'display', 'select-users': 'active'},
    render(settings, payload) {
      const servers = payload ? Keyloom.namedItems(payload.servers) : null;
      Keyloom.fillSelect(document.getElementById('server'), servers, settings.server,
        {placeholder: servers && servers.length ? t('Choose a server') : t('No servers yet'), missingNote: t('not in your server list')});
      document.getElementById('widget-warning').hidden =
        !(payload && payload.warning === 'widget-not-enabled' && settings['select-users'] === 'online');
    },
  });
})();
