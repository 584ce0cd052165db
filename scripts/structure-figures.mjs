#!/usr/bin/env node
// Prints the structure figures of both halves: for web/src (production .ts and
// .tsx, tests left out) the import circles, the imports against the layer
// rule, and file and function sizes; for the native src/ file and function
// sizes. Run from anywhere: `node scripts/structure-figures.mjs [--json]`.
//
// The layer rule (web/ARCHITECTURE.md): app uses everything; features use the
// parts, the domain, the UI kit and the platform; parts use other parts and
// what features use; the domain uses the platform, the UI
// kit and the domain modules before it in DOMAIN_ORDER; the UI kit uses the
// platform; the platform uses only itself. Nothing but app imports a feature, and a feature
// never imports another one.
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const web = join(root, 'web');
const src = join(web, 'src');
const ts = createRequire(join(web, 'package.json'))('typescript');
const asJson = process.argv.includes('--json');

// Lowest first: a domain module may import the ones before it.
const DOMAIN_ORDER = [
  'semester', 'notes', 'canvas', 'calendars', 'study', 'documents', 'planning', 'companion', 'ai',
  'revision', 'assignments', 'deadlines', 'sessions', 'units', 'assistant', 'references',
];

// The tree before the move is judged by the place each old path moves to:
// the longest matching old path (a folder, or one file) wins.
const OLD_TO_NEW = {
  // platform: the shell bridge, settings access, platform words, the build's
  // institution, and the in-app addresses every layer spells
  shell: 'platform/shell',
  'chrome/fullscreen.ts': 'platform/shell/fullscreen.ts',
  'settings-access': 'platform/settings',
  'ui/platformWords.ts': 'platform/platformWords.ts',
  'ui/platformWords.test.tsx': 'platform/platformWords.test.tsx',
  'ui/platformWords.sources.test.ts': 'platform/platformWords.sources.test.ts',
  'institution.ts': 'platform/institution.ts',
  'router/routes.ts': 'platform/routes/routes.ts',
  'router/classes.ts': 'platform/routes/classes.ts',
  'router/legacy.ts': 'platform/routes/legacy.ts',
  'router/features.ts': 'platform/routes/features.ts',

  // ui: the kit, the theme, the style sheet
  ui: 'ui',
  theme: 'ui/theme',
  styles: 'ui/styles',
  'chrome/FocusMode.tsx': 'ui/FocusMode.tsx',
  'workspace/Guard.tsx': 'ui/Guard.tsx',
  'workspace/Guard.test.tsx': 'ui/Guard.test.tsx',

  // app: boot, workspace root, router and registry, chrome, sidebar
  boot: 'app/boot',
  workspace: 'app/workspace',
  router: 'app/router',
  chrome: 'app/chrome',
  sidebar: 'app/sidebar',

  // domain, lowest first (web/ARCHITECTURE.md)
  semester: 'domain/semester',
  notes: 'domain/notes',
  canvas: 'domain/canvas',
  calendar: 'domain/calendars',
  study: 'domain/study',
  documents: 'domain/documents',
  'document-viewer/open.ts': 'domain/documents/open.ts',
  'document-viewer/open.test.ts': 'domain/documents/open.test.ts',
  'document-viewer/pdf.ts': 'domain/documents/pdf.ts',
  planning: 'domain/planning',
  'companion/bridge.ts': 'domain/companion/bridge.ts',
  'companion/bridge.test.ts': 'domain/companion/bridge.test.ts',
  'companion/texts.ts': 'domain/companion/texts.ts',
  'companion/texts.test.ts': 'domain/companion/texts.test.ts',
  'companion/snapshot.ts': 'domain/companion/snapshot.ts',
  'companion/snapshot.test.ts': 'domain/companion/snapshot.test.ts',
  'companion/figure/looks.ts': 'domain/companion/looks.ts',
  'assistant/claude': 'domain/ai/claude',
  'assistant/prompt': 'domain/ai/prompt',
  'assistant/policy': 'domain/ai/policy',
  'assistant/dictation': 'domain/ai/dictation',
  'assistant/setupCheck.ts': 'domain/ai/setupCheck.ts',
  'assistant/setupCheck.test.ts': 'domain/ai/setupCheck.test.ts',
  'assistant/projects': 'domain/ai/projects',
  references: 'domain/references',
  revise: 'domain/revision',
  assignments: 'domain/assignments',
  'deadlines/digest.ts': 'domain/deadlines/digest.ts',
  'deadlines/digest.test.ts': 'domain/deadlines/digest.test.ts',
  'deadlines/marks.ts': 'domain/deadlines/marks.ts',
  'deadlines/marks.test.ts': 'domain/deadlines/marks.test.ts',
  'deadlines/rows.ts': 'domain/deadlines/rows.ts',
  'deadlines/rows.test.ts': 'domain/deadlines/rows.test.ts',
  'deadlines/extensions.ts': 'domain/deadlines/extensions.ts',
  'deadlines/extensions.test.ts': 'domain/deadlines/extensions.test.ts',
  'deadlines/useDeadlineRows.ts': 'domain/deadlines/useDeadlineRows.ts',
  'deadlines/useMarksView.ts': 'domain/deadlines/useMarksView.ts',
  'deadlines/deadlineList.ts': 'domain/deadlines/deadlineList.ts',
  'sessions/records.ts': 'domain/sessions/records.ts',
  'sessions/sessionStore.ts': 'domain/sessions/sessionStore.ts',
  'sessions/sessionStore.test.ts': 'domain/sessions/sessionStore.test.ts',
  'sessions/quickNotes.ts': 'domain/sessions/quickNotes.ts',
  'sessions/quickNotes.test.ts': 'domain/sessions/quickNotes.test.ts',
  'sessions/liveTranscript.ts': 'domain/sessions/liveTranscript.ts',
  'sessions/liveTranscript.test.ts': 'domain/sessions/liveTranscript.test.ts',
  'sessions/stamps.ts': 'domain/sessions/stamps.ts',
  'sessions/stamps.test.ts': 'domain/sessions/stamps.test.ts',
  'units/classRoute.ts': 'domain/units/classRoute.ts',
  'units/classRoute.test.ts': 'domain/units/classRoute.test.ts',
  'units/rules.ts': 'domain/units/rules.ts',
  'units/rules.test.ts': 'domain/units/rules.test.ts',
  assistant: 'domain/assistant',
  'assignments/marking.ts': 'domain/assistant/marking/marking.ts',
  'assignments/marking.test.ts': 'domain/assistant/marking/marking.test.ts',
  'sessions/make.ts': 'domain/assistant/sessionNotes/make.ts',
  'sessions/make.test.ts': 'domain/assistant/sessionNotes/make.test.ts',
  'sessions/useMake.ts': 'domain/assistant/sessionNotes/useMake.ts',
  'sessions/__golden__': 'domain/assistant/sessionNotes/__golden__',
  'chrome/AssistantOpen.tsx': 'domain/assistant/AssistantOpen.tsx',
  nudges: 'domain/assistant/nudges',

  // features: one folder per page or surface
  'assignment-workspace': 'features/assignment-workspace',
  brain: 'features/brain',
  'calendar-page': 'features/calendar',
  companion: 'features/companion',
  deadlines: 'features/deadlines',
  'document-viewer': 'features/document-viewer',
  'revise-page': 'features/revise',
  sessions: 'features/sessions',
  settings: 'features/settings',
  today: 'features/today',
  units: 'features/units',
  updates: 'features/updates',
  wizard: 'features/wizard',
  'assistant/chat': 'features/assistant',
  'assistant/artifacts/ArtifactPanel.tsx': 'features/assistant/ArtifactPanel.tsx',
};
const LAYERS = new Set(['app', 'features', 'parts', 'domain', 'platform', 'ui']);

// Files that left the tree on the way, judged by where they went.
Object.assign(OLD_TO_NEW, {
  'seams/assistantPanel.tsx': 'features/assistant/assistantPanel.tsx',
  'seams/assistantSeam.tsx': 'domain/assistant/conversation/index.ts',
  'seams/companionSeam.tsx': 'features/companion/lazyHost.tsx',
  'seams/notesSeam.ts': 'domain/notes/folderAccess.ts',
  'seams/studySeam.tsx': 'domain/deadlines/deadlineList.ts',
  'settings-access/status.ts': 'domain/study/status.ts',
  'assistant/route.ts': 'platform/settings/aiRoute.ts',
});
const oldKeys = Object.keys(OLD_TO_NEW).sort((a, b) => b.length - a.length);
const layered = existsSync(join(src, 'features'));

function placeOf(rel) {
  if (!layered) {
    const k = oldKeys.find((key) => rel === key || rel.startsWith(key + '/'));
    rel = k === undefined ? rel : OLD_TO_NEW[k] + rel.slice(k.length);
  }
  const parts = rel.split('/');
  if (!LAYERS.has(parts[0])) return 'unknown';
  return ['domain', 'features', 'parts'].includes(parts[0]) ? `${parts[0]}/${parts[1].replace(/\.tsx?$/, '')}` : parts[0];
}

/** Why an import from one place to another breaks the rule, or null. */
function breach(from, to) {
  if (from === to) return null;
  const [fl, fm] = from.split('/');
  const [tl, tm] = to.split('/');
  if (fl === 'app') return null;
  if (tl === 'app') return `${fl} imports app`;
  if (tl === 'features') return fl === 'features' ? 'a feature imports another feature' : `${fl} imports a feature`;
  if (tl === 'parts') return fl === 'features' || fl === 'parts' ? null : `${fl} imports parts`;
  if (fl === 'features' || fl === 'parts') return null;
  if (fl === 'domain') {
    if (tl === 'platform') return null;
    if (tl === 'ui') return null;
    if (DOMAIN_ORDER.indexOf(tm) > DOMAIN_ORDER.indexOf(fm)) return `domain/${fm} imports domain/${tm}, later in the order`;
    return null;
  }
  if (fl === 'ui') return tl === 'platform' ? null : `ui imports ${tl}`;
  if (fl === 'platform') return `platform imports ${tl}`;
  return `${from} -> ${to}`;
}

function walk(dir, keep, out = []) {
  for (const name of readdirSync(dir)) {
    if (name === 'node_modules' || name.startsWith('.')) continue;
    const p = join(dir, name);
    if (statSync(p).isDirectory()) walk(p, keep, out);
    else if (keep(p)) out.push(p);
  }
  return out;
}

const isTest = (p) => /\.test\.tsx?$/.test(p) || /(^|\/)testing\.ts$/.test(p) || p.startsWith(join(src, 'test') + '/');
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

const upward = [];
for (const [file, deps] of graph) {
  const from = placeOf(relative(src, file));
  for (const d of deps) {
    const why = breach(from, placeOf(relative(src, d)));
    if (why) upward.push({ from: relative(src, file), to: relative(src, d), why });
  }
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
    upward: { count: upward.length, imports: upward },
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
  console.log(`  upward imports: ${upward.length}`);
  const byWhy = new Map();
  for (const u of upward) byWhy.set(u.why, [...(byWhy.get(u.why) ?? []), u]);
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
