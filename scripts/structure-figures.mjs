#!/usr/bin/env node
// Prints the structure figures of both halves: for web/src (production .ts and
// .tsx, tests left out) the import circles, the imports against the layer
// rule, and file and function sizes; for the native src/ file and function
// sizes. Run from anywhere: `node scripts/structure-figures.mjs [--json]`.
//
// The layer rule is the lint's own (web/lint/layers.mjs), so an import the
// figures count against it is one lint reports.
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { breach, placeOf, SRC as src, targetOf } from '../web/lint/layers.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const web = join(root, 'web');
const ts = createRequire(join(web, 'package.json'))('typescript');
const asJson = process.argv.includes('--json');

function walk(dir, keep, out = []) {
  for (const name of readdirSync(dir)) {
    if (name === 'node_modules' || name.startsWith('.')) continue;
    const p = join(dir, name);
    if (statSync(p).isDirectory()) walk(p, keep, out);
    else if (keep(p)) out.push(p);
  }
  return out;
}

const inSrc = (p) => relative(src, p).split('\\').join('/');
const isTest = (p) => placeOf(inSrc(p)).kind !== 'code';
const webFiles = walk(src, (p) => /\.tsx?$/.test(p) && !p.endsWith('.d.ts') && !isTest(p)).sort();

function resolveSpecifier(fromFile, spec) {
  let base;
  if (spec.startsWith('@/')) base = join(src, spec.slice(2));
  else if (spec.startsWith('.')) base = resolve(dirname(fromFile), spec);
  else return null;
  for (const c of [base, `${base}.ts`, `${base}.tsx`, join(base, 'index.ts'), join(base, 'index.tsx')]) {
    if (existsSync(c) && statSync(c).isFile()) return c;
  }
  return null;
}

function lineOf(sf, pos) {
  return sf.getLineAndCharacterOfPosition(pos).line;
}

const graph = new Map();
const against = [];
const fnSizes = [];
const fileSizes = [];
for (const file of webFiles) {
  const text = readFileSync(file, 'utf8');
  fileSizes.push({ name: relative(root, file), lines: text.split('\n').length - (text.endsWith('\n') ? 1 : 0) });
  const sf = ts.createSourceFile(file, text, ts.ScriptTarget.Latest, true, file.endsWith('x') ? ts.ScriptKind.TSX : ts.ScriptKind.TS);
  const deps = new Set();
  const visit = (node) => {
    let spec;
    if ((ts.isImportDeclaration(node) || ts.isExportDeclaration(node)) && node.moduleSpecifier && ts.isStringLiteral(node.moduleSpecifier)) {
      spec = node.moduleSpecifier.text;
    } else if (ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword && node.arguments[0] && ts.isStringLiteralLike(node.arguments[0])) {
      spec = node.arguments[0].text;
    }
    if (spec) {
      const to = targetOf(file, spec);
      const why = to === undefined ? null : breach(inSrc(file), to);
      if (why) against.push({ from: inSrc(file), to: to ?? spec, why });
      const target = resolveSpecifier(file, spec);
      if (target && !isTest(target) && target !== file) deps.add(target);
    }
    if (ts.isFunctionDeclaration(node) || ts.isMethodDeclaration(node) || ts.isArrowFunction(node) || ts.isFunctionExpression(node) ||
        ts.isConstructorDeclaration(node) || ts.isGetAccessorDeclaration(node) || ts.isSetAccessorDeclaration(node)) {
      if (node.body) {
        const lines = lineOf(sf, node.getEnd()) - lineOf(sf, node.getStart(sf)) + 1;
        const name = node.name && node.name.getText ? node.name.getText(sf) : (ts.isVariableDeclaration(node.parent) ? node.parent.name.getText(sf) : '(anonymous)');
        fnSizes.push({ name: `${relative(root, file)}:${lineOf(sf, node.getStart(sf)) + 1} ${name}`, lines });
      }
    }
    ts.forEachChild(node, visit);
  };
  visit(sf);
  graph.set(file, [...deps].filter((d) => webFiles.includes(d) || graph.has(d) || existsSync(d)));
}

// Tarjan's strongly connected components: every component of more than one
// file is an import circle.
function circles() {
  let index = 0;
  const idx = new Map(), low = new Map(), on = new Set(), stack = [], out = [];
  const strong = (v) => {
    idx.set(v, index); low.set(v, index); index++;
    stack.push(v); on.add(v);
    for (const w of graph.get(v) ?? []) {
      if (!graph.has(w)) continue;
      if (!idx.has(w)) { strong(w); low.set(v, Math.min(low.get(v), low.get(w))); }
      else if (on.has(w)) low.set(v, Math.min(low.get(v), idx.get(w)));
    }
    if (low.get(v) === idx.get(v)) {
      const comp = [];
      let w;
      do { w = stack.pop(); on.delete(w); comp.push(w); } while (w !== v);
      if (comp.length > 1) out.push(comp.map((f) => relative(src, f)).sort());
    }
  };
  for (const v of graph.keys()) if (!idx.has(v)) strong(v);
  return out;
}

function spread(items) {
  if (!items.length) return { count: 0, median: 0, p90: 0, largest: 0, largestName: '-', over150: 0 };
  const v = items.map((i) => i.lines).sort((a, b) => a - b);
  const at = (q) => v[Math.min(v.length - 1, Math.ceil(q * v.length) - 1)];
  const top = items.reduce((a, b) => (b.lines > a.lines ? b : a), items[0]);
  return { count: v.length, median: at(0.5), p90: at(0.9), largest: top.lines, largestName: top.name, over150: v.filter((n) => n > 150).length };
}

// Native: every source and header under src/, functions from ctags.
const nativeFiles = walk(join(root, 'src'), (p) => /\.(cpp|hpp|h|cc)$/.test(p)).sort();
const nativeFileSizes = nativeFiles.map((p) => {
  const text = readFileSync(p, 'utf8');
  return { name: relative(root, p), lines: text.split('\n').length - (text.endsWith('\n') ? 1 : 0) };
});
const nativeFns = [];
let tags = '';
try {
  tags = execFileSync('ctags', ['--fields=+ne', '--output-format=json', '--kinds-C++=f', '-f', '-', ...nativeFiles], { cwd: root, maxBuffer: 1 << 28 }).toString();
} catch {
  console.error('Native function sizes need Universal Ctags (apt-get install universal-ctags).');
}
for (const line of tags.split('\n')) {
  if (!line) continue;
  const t = JSON.parse(line);
  if (t._type !== 'tag' || !t.end) continue;
  nativeFns.push({ name: `${relative(root, t.path)}:${t.line} ${t.name}`, lines: t.end - t.line + 1 });
}

const found = circles();
const figures = {
  web: {
    files: webFiles.length,
    circles: { count: found.length, members: found },
    againstLayers: { count: against.length, imports: against },
    fileLines: spread(fileSizes),
    functionLines: spread(fnSizes),
  },
  native: { files: nativeFiles.length, fileLines: spread(nativeFileSizes), functionLines: spread(nativeFns) },
};

if (asJson) {
  console.log(JSON.stringify(figures, null, 2));
} else {
  const s = (x) => `median ${x.median}, p90 ${x.p90}, largest ${x.largest} (${x.largestName}), over 150: ${x.over150}, of ${x.count}`;
  console.log(`web/src: ${figures.web.files} production files`);
  console.log(`  import circles: ${found.length}`);
  for (const c of found) console.log(`    ${c.length} files: ${c.join(', ')}`);
  console.log(`  imports against the layer rule: ${against.length}`);
  const byWhy = new Map();
  for (const u of against) byWhy.set(u.why, [...(byWhy.get(u.why) ?? []), u]);
  for (const [why, list] of [...byWhy].sort((a, b) => b[1].length - a[1].length)) {
    console.log(`    ${list.length} × ${why}`);
    for (const u of list) console.log(`      ${u.from} -> ${u.to}`);
  }
  console.log(`  file lines:     ${s(figures.web.fileLines)}`);
  console.log(`  function lines: ${s(figures.web.functionLines)}`);
  console.log(`native src/: ${figures.native.files} files`);
  console.log(`  file lines:     ${s(figures.native.fileLines)}`);
  console.log(`  function lines: ${s(figures.native.functionLines)}`);
}
