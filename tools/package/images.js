'use strict';
// Every image the manifest names, with the size the host shows it at (in pixels at 1x; the @2x
// picture is twice that).
const SIZES = {pluginIcon: 256, categoryIcon: 28, actionIcon: 20, keyImage: 72};

function imageRoles(manifest) {
  const images = [];
  const add = (image, size, where) => { if (typeof image === 'string') images.push({image, size, where}); };
  add(manifest.Icon, SIZES.pluginIcon, 'Icon');
  add(manifest.CategoryIcon, SIZES.categoryIcon, 'CategoryIcon');
  for (const action of manifest.Actions || []) {
    add(action.Icon, SIZES.actionIcon, `${action.UUID} Icon`);
    (action.States || []).forEach((state, i) => add(state.Image, SIZES.keyImage, `${action.UUID} state ${i}`));
    if (action.Encoder) add(action.Encoder.Icon, SIZES.keyImage, `${action.UUID} Encoder Icon`);
  }
  return images;
}

module.exports = {SIZES, imageRoles};
