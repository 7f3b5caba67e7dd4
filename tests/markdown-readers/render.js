// node render.js FILE...: writes FILE.html for each FILE, the
// HTML that markdown-it with its footnote plugin makes of it (raw HTML
// read as CommonMark reads it, tables and strikethrough on, as by default).
'use strict';
const fs = require('fs');
const md = require('markdown-it')({ html: true }).use(require('markdown-it-footnote'));

for (const file of process.argv.slice(2)) {
  fs.writeFileSync(file + '.html', md.render(fs.readFileSync(file, 'utf8')));
}
