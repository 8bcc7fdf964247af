// Builds the editor page into one folder: index.html, one classic script
// editor.js, and the licence text of every package bundled into it.
// Usage: node build.mjs <output folder>
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync, copyFileSync } from 'node:fs';
import { dirname, join, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const output = process.argv[2];
if (!output) {
  console.error('usage: node build.mjs <output folder>');
  process.exit(2);
}
if (!existsSync(join(here, 'node_modules', 'esbuild'))) {
  console.error(`The editor page's npm packages are missing in ${join(here, 'node_modules')}: run scripts/setup.sh.`);
  process.exit(1);
}
const { build } = await import('esbuild');

const result = await build({
  absWorkingDir: here,
  entryPoints: ['src/editor.js'],
  bundle: true,
  format: 'iife',
  target: 'chrome102',
  minify: true,
  sourcemap: false,
  legalComments: 'none',
  metafile: true,
  write: false,
  logLevel: 'warning',
});

// The packages the bundle took code from, found by their package.json above each input.
const packages = new Map();
for (const input of Object.keys(result.metafile.inputs)) {
  const path = resolve(here, input);
  const marker = `${sep}node_modules${sep}`;
  const at = path.lastIndexOf(marker);
  if (at < 0) continue;
  const rest = path.slice(at + marker.length).split(sep);
  const name = rest[0].startsWith('@') ? `${rest[0]}/${rest[1]}` : rest[0];
  const folder = path.slice(0, at + marker.length) + name;
  if (!packages.has(name)) packages.set(name, folder);
}

const licenceNames = /^(licen[cs]e|copying|notice)(\..*)?$/i;
const licences = [];
for (const [name, folder] of [...packages].sort(([a], [b]) => a.localeCompare(b))) {
  const manifest = JSON.parse(readFileSync(join(folder, 'package.json'), 'utf8'));
  const files = readdirSync(folder).filter((file) => licenceNames.test(file)).sort();
  if (files.length === 0) {
    console.error(`${name} ships no licence text`);
    process.exit(1);
  }
  const text = files.map((file) => readFileSync(join(folder, file), 'utf8').trimEnd()).join('\n\n');
  licences.push({ file: `${name.replace('@', '').replace('/', '-')}.txt`,
    text: `${name} ${manifest.version} (${manifest.license ?? 'see below'})\n\n${text}\n` });
}

rmSync(output, { recursive: true, force: true });
mkdirSync(join(output, 'licenses'), { recursive: true });
writeFileSync(join(output, 'editor.js'), result.outputFiles[0].contents);
copyFileSync(join(here, 'src', 'index.html'), join(output, 'index.html'));
for (const { file, text } of licences) writeFileSync(join(output, 'licenses', file), text);
