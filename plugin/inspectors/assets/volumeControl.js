'use strict';
Keyloom.page({defaults: {device: 'output', volValue: 5}});
