'use strict';
(() => {
  const users = Keyloom.userPicker();
  const showStep = Keyloom.signedStep(document.getElementById('direction'), document.getElementById('step'), 'volAdjustValue');
  Keyloom.page({
    defaults: {mode: 'mute', muteType: 'toggle', volAdjustValue: 10, volSetValue: 100, icon: 'static'},
    render(settings, payload) {
      users(settings, payload);
      showStep();
    },
  });
})();
