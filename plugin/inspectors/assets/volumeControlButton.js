'use strict';
(() => {
  const maximum = {input: 100, output: 200};
  const showStep = Keyloom.signedStep(document.getElementById('direction'), document.getElementById('step'), 'volAdjustValue');
  Keyloom.page({
    defaults: {device: 'output', mode: 'adjust', volAdjustValue: 10, volSetValue: 100, icon: 'static'},
    render(settings) {
      const max = String(maximum[settings.device] || 200);
      document.getElementById('volSetValue').max = max;
      document.getElementById('step').max = max;
      showStep();
    },
  });
})();
