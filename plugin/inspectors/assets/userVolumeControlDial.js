'use strict';
(() => {
  const users = Keyloom.userPicker();
  Keyloom.page({
    defaults: {user_mode: 'any', volume: 5},
    render: users,
  });
})();
