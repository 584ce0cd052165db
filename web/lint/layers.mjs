// The layer rule of ARCHITECTURE.md in one place: the lint rule that holds it
// and the structure figures both judge imports with `breach`, so they cannot
// drift apart. Everything is allowed by name; a folder nobody placed is an
// error, not a gap.
import { readdirSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';

export const SRC = join(import.meta.dirname, '..', 'src');

// Highest first: a layer imports only the layers after it, and within itself
// only what `sameLayer` allows.
export const LAYERS = ['app', 'features', 'parts', 'domain', 'ui', 'platform'];

// Lowest first: a domain module may import the ones before it, never the ones after.
export const DOMAIN_ORDER = [
  'semester', 'notes', 'canvas', 'calendars', 'study', 'documents', 'planning', 'companion', 'ai',
  'revision', 'assignments', 'deadlines', 'sessions', 'units', 'assistant', 'references',
];

// The test runner's setup and shared test code: no layer, and no production
// file may import it.
const TEST_FOLDER = 'test';

// Layers whose code lives in one folder per module.
const MODULAR = new Set(['features', 'parts', 'domain']);

const posix = (p) => p.split(sep).join('/');

/**
 * What a path under src/ (posix, relative, extension optional) is:
 * `kind` is 'test' (a *.test file or under test/), 'helper' (a testing.ts
 * beside the code it helps test) or 'code'; `layer` and `module` say where it
 * sits, and `stray` why it sits nowhere.
 */
export function placeOf(rel) {
  const parts = rel.split('/');
  const file = parts[parts.length - 1];
  const kind = parts[0] === TEST_FOLDER || /\.test(\.[cm]?[jt]sx?)?$/.test(file) ? 'test' : /^testing(\.tsx?)?$/.test(file) ? 'helper' : 'code';
  const [layer, module] = parts;
  if (parts[0] === TEST_FOLDER) return { kind, layer: TEST_FOLDER };
  if (!LAYERS.includes(layer)) {
    return { kind, stray: parts.length === 1 ? `src/${layer} lies outside the layers (${LAYERS.join(', ')})` : `src/${layer}/ is not a layer (${LAYERS.join(', ')})` };
  }
  if (!MODULAR.has(layer)) return { kind, layer };
  // An import names a module by its folder ('@/domain/notes'); a file lies inside one.
  const inModule = parts.length > 2 || (parts.length === 2 && !/\.[cm]?[jt]sx?$/.test(module));
  if (!inModule) return { kind, stray: `${layer}/ holds modules in folders, not loose files` };
  if (layer === 'domain' && !DOMAIN_ORDER.includes(module)) {
    return { kind, stray: `domain/${module} has no place in DOMAIN_ORDER (web/lint/layers.mjs)` };
  }
  return { kind, layer, module };
}

function sameLayer(from, to) {
  switch (from.layer) {
    case 'features':
      return from.module === to.module
        ? null
        : 'A feature never imports another feature; only the registry in app does. Move what pages share into parts/ or the domain.';
    case 'domain':
      return DOMAIN_ORDER.indexOf(to.module) <= DOMAIN_ORDER.indexOf(from.module)
        ? null
        : `domain/${from.module} imports domain/${to.module}, later in the domain order: a domain module imports only the modules before it.`;
    default:
      return null;
  }
}

const BELOW = {
  app: 'the layers',
  features: 'the parts, the domain, the UI kit and the platform',
  parts: 'other parts, the domain, the UI kit and the platform',
  domain: 'earlier domain modules, the UI kit and the platform',
  ui: 'the UI kit and the platform',
  platform: 'the platform',
};

/**
 * Why the file at `fromRel` may not import `toRel` (both relative to src/,
 * posix; `toRel` null when the import leaves src/), or null when it may.
 * Tests may import anything: they set pages up across layers.
 */
export function breach(fromRel, toRel) {
  const from = placeOf(fromRel);
  if (from.kind === 'test' || from.stray) return null;
  if (toRel === null) return from.kind === 'helper' ? null : 'Production code imports only from web/src and packages.';
  const to = placeOf(toRel);
  if (to.kind === 'test') return 'Production code never imports a test or the test setup.';
  if (to.kind === 'helper' && from.kind !== 'helper') return 'A testing.ts helps tests only; production code never imports it.';
  if (to.stray) return `Imports ${toRel}, which no layer holds: ${to.stray}.`;
  const rank = (l) => LAYERS.indexOf(l);
  if (rank(to.layer) > rank(from.layer)) return null;
  if (rank(to.layer) === rank(from.layer)) return sameLayer(from, to);
  return `${from.layer}/ imports ${to.layer}/: it may import only ${BELOW[from.layer]}.`;
}

/** An import's target relative to src/ (posix), null outside it, undefined for a package. */
export function targetOf(fromFile, specifier) {
  const spec = specifier.replace(/\?.*$/, '');
  let abs;
  if (spec.startsWith('@/')) abs = join(SRC, spec.slice(2));
  else if (spec.startsWith('.')) abs = resolve(dirname(fromFile), spec);
  else return undefined;
  const rel = posix(relative(SRC, abs));
  return rel === '' || rel.startsWith('..') ? null : rel;
}

/** Entries of a src/ folder that the layer rule does not know, with why. */
export function strays(srcDir = SRC) {
  const out = [];
  for (const e of readdirSync(srcDir, { withFileTypes: true })) {
    // Even the entry lives in a layer (app/boot): src/ holds the layer folders and nothing else.
    if (!e.isDirectory() || (!LAYERS.includes(e.name) && e.name !== TEST_FOLDER)) {
      out.push(`src/${e.name}${e.isDirectory() ? '/' : ''} is not a layer (${LAYERS.join(', ')}) nor the tests' ${TEST_FOLDER}/`);
    }
  }
  const domain = join(srcDir, 'domain');
  for (const e of readdirSync(domain, { withFileTypes: true })) {
    if (e.isDirectory() && !DOMAIN_ORDER.includes(e.name)) out.push(`domain/${e.name} has no place in DOMAIN_ORDER (web/lint/layers.mjs)`);
  }
  return out;
}

const sourceOf = (node) => {
  const s = node?.type === 'Literal' ? node.value : node?.type === 'TemplateLiteral' && node.expressions.length === 0 ? node.quasis[0].value.cooked : null;
  return typeof s === 'string' ? s : null;
};

/** The ESLint rule: every file sits in a layer, and every import keeps to the rule. */
export const layersRule = {
  meta: { type: 'problem', schema: [], docs: { description: 'Holds the front end to its layers (ARCHITECTURE.md).' } },
  create(context) {
    const file = context.filename;
    const rel = posix(relative(SRC, file));
    if (rel.startsWith('..')) return {};
    const check = (source) => {
      const spec = sourceOf(source);
      if (spec === null) return;
      const to = targetOf(file, spec);
      if (to === undefined) return;
      const why = breach(rel, to);
      if (why) context.report({ node: source, message: why });
    };
    return {
      Program(node) {
        const where = placeOf(rel);
        if (where.stray) context.report({ node, loc: { line: 1, column: 0 }, message: `${where.stray}.` });
      },
      ImportDeclaration: (node) => check(node.source),
      ExportNamedDeclaration: (node) => node.source && check(node.source),
      ExportAllDeclaration: (node) => check(node.source),
      ImportExpression: (node) => check(node.source),
      TSImportType: (node) => check(node.argument?.type === 'TSLiteralType' ? node.argument.literal : node.argument),
    };
  },
};
