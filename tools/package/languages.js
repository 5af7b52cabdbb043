'use strict';
// The language files of a plug-in folder ("de.json"), and the script each becomes for the pages.
const fs = require('fs');

const languageFiles = (folder) => fs.readdirSync(folder).filter((name) => /^[a-z]{2}\.json$/.test(name)).sort();
const languageScript = (file) => `inspectors/assets/languages/${file.replace(/\.json$/, '.js')}`;

module.exports = {languageFiles, languageScript};
