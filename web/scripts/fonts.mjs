// Copies the three font families (Latin and Latin Extended subsets only) from
// their npm packages into public/, with one style sheet of @font-face rules.
// The fonts ship with the app so the web views never reach a font service.
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const modules = join(root, 'node_modules');
const out = join(root, 'public');
const fontsOut = join(out, 'fonts');
mkdirSync(fontsOut, { recursive: true });

const families = [
  { pkg: '@fontsource-variable/geist', css: 'wght.css', license: 'LICENSE-geist.txt',
    files: ['geist-latin-wght-normal.woff2', 'geist-latin-ext-wght-normal.woff2'] },
  { pkg: '@fontsource-variable/source-serif-4', css: 'opsz.css', license: 'LICENSE-source-serif-4.txt',
    files: ['source-serif-4-latin-opsz-normal.woff2', 'source-serif-4-latin-ext-opsz-normal.woff2'] },
  { pkg: '@fontsource/ibm-plex-mono', css: ['400.css', '500.css'], license: 'LICENSE-ibm-plex-mono.txt',
    files: ['ibm-plex-mono-latin-400-normal.woff2', 'ibm-plex-mono-latin-ext-400-normal.woff2',
      'ibm-plex-mono-latin-500-normal.woff2', 'ibm-plex-mono-latin-ext-500-normal.woff2'] },
];

const rules = [];
for (const family of families) {
  const dir = join(modules, family.pkg);
  const sheets = Array.isArray(family.css) ? family.css : [family.css];
  const text = sheets.map((s) => readFileSync(join(dir, s), 'utf8')).join('\n');
  for (const file of family.files) {
    const block = text.split('@font-face').find((b) => b.includes(`/files/${file}`));
    if (!block) throw new Error(`No @font-face rule for ${file} in ${family.pkg}`);
    const body = block.slice(block.indexOf('{'), block.indexOf('}') + 1)
      .replace(/url\([^)]*\/files\/([^)]+)\)/g, 'url(/fonts/$1)')
      .replace(/,\s*url\([^)]*\.woff\)[^;]*/g, '');
    rules.push(`/* ${file.replace('.woff2', '')} */\n@font-face ${body}`);
    copyFileSync(join(dir, 'files', file), join(fontsOut, file));
  }
  copyFileSync(join(dir, 'LICENSE'), join(fontsOut, family.license));
}
writeFileSync(join(out, 'fonts.css'), rules.join('\n\n') + '\n');
