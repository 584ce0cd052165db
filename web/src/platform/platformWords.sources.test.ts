// @vitest-environment node
// Every text the front end can show passes through the platform-word table
// before a student reads it. This walks the string literals, template texts
// and JSX texts of the front end's own source files (tests left out) and
// fails on any that names the Mac, its applications or its key symbols
// without going through platformText(), or that still does after it.
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';
import { platformText } from './platformWords';

const SRC = fileURLToPath(new URL('..', import.meta.url));

/** What a student on Linux must never read. */
const MAC_WORDS =
  /\bMac\b|\bmacOS\b|Finder|Quick Look|\bin Preview\b|Preview\.app|\b[Cc]md\b|\bCommand key\b|\bOption key\b|⌘|⌥|⇧|↵|⌃|Keychain|System Settings|System Preferences|Spotlight|\binto Applications\b|Applications folder/;

/**
 * Where a Mac keeps Pim and what only a Mac laptop does: the notch, the menu
 * bar, the trackpad's swipe and the lid. Counted in texts a student reads (a
 * sentence, or a capitalised label), not in stored values such as "notch".
 */
const PLACE_WORDS = /\b[Nn]otch(es)?\b|\b[Mm]enu[ -]bar\b|\bfinger swipe\b|\bthe lid\b/;
const readable = (text: string) => /\s/.test(text.trim()) || /^[A-Z]/.test(text);
const namesMac = (text: string) => MAC_WORDS.test(text) || (PLACE_WORDS.test(text) && readable(text));

/** Functions whose text argument reads through the table. */
const THROUGH_TABLE = new Set(['platformText', 'ariaKeys']);

/**
 * Texts that name the Mac on purpose and never reach a student as written,
 * by file: the table itself, and key hints that a component reads through the
 * table before it draws them.
 */
const ALLOWED: Record<string, readonly string[]> = {
  // Key hints are shown by HintedControl and KeyHint, which read them through platformText.
  'app/sidebar/SidebarContent.tsx': ['⌘K', '⌘J'],
};

function sourceFiles(dir: string): string[] {
  const out: string[] = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) out.push(...sourceFiles(path));
    else if (/\.(ts|tsx)$/.test(entry.name) && !/\.test\.(ts|tsx)$/.test(entry.name) && !entry.name.endsWith('.d.ts')) out.push(path);
  }
  return out;
}

interface Found {
  file: string;
  line: number;
  text: string;
  throughTable: boolean;
}

function calleeName(call: ts.CallExpression): string | null {
  const e = call.expression;
  if (ts.isIdentifier(e)) return e.text;
  if (ts.isPropertyAccessExpression(e)) return e.name.text;
  return null;
}

function insideTable(node: ts.Node): boolean {
  for (let at: ts.Node | undefined = node.parent; at; at = at.parent) {
    if (ts.isCallExpression(at) && THROUGH_TABLE.has(calleeName(at) ?? '') && at.arguments.some((a) => a.pos <= node.pos && node.end <= a.end)) return true;
    // A text never crosses a function's edge on its way to the call.
    if (ts.isFunctionLike(at)) return false;
  }
  return false;
}

/** Every text in one file, a template's substitutions standing as a blank. */
function texts(file: string): Found[] {
  const source = ts.createSourceFile(file, readFileSync(file, 'utf8'), ts.ScriptTarget.Latest, true, file.endsWith('.tsx') ? ts.ScriptKind.TSX : ts.ScriptKind.TS);
  const out: Found[] = [];
  const add = (node: ts.Node, text: string) => {
    if (!namesMac(text)) return;
    const line = source.getLineAndCharacterOfPosition(node.getStart(source)).line + 1;
    out.push({ file: relative(SRC, file), line, text, throughTable: insideTable(node) });
  };
  const visit = (node: ts.Node) => {
    if (ts.isImportDeclaration(node) || ts.isExportDeclaration(node)) return;
    if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) add(node, node.text);
    else if (ts.isTemplateExpression(node)) add(node, [node.head.text, ...node.templateSpans.map((s) => s.literal.text)].join(' '));
    else if (ts.isJsxText(node)) add(node, node.text);
    ts.forEachChild(node, visit);
  };
  visit(source);
  return out;
}

const TABLE_FILE = 'platform/platformWords.ts';
const found = sourceFiles(SRC)
  .filter((f) => relative(SRC, f) !== TABLE_FILE)
  .flatMap(texts);

describe('the front end’s texts and the platform words', () => {
  it('finds the texts it is meant to check', () => {
    // The walk sees texts in plain modules, in components and in templates.
    expect(found.some((f) => f.file === 'domain/companion/texts.ts')).toBe(true);
    expect(found.some((f) => f.file.endsWith('.tsx'))).toBe(true);
  });

  it('every text that names the Mac reads through the table', () => {
    const bare = found.filter((f) => !f.throughTable && !(ALLOWED[f.file] ?? []).includes(f.text));
    expect(bare.map((f) => `${f.file}:${f.line} ${JSON.stringify(f.text)}`)).toEqual([]);
  });

  it('no text names the Mac once the table is applied', () => {
    const left = found.filter((f) => namesMac(platformText(f.text)));
    expect(left.map((f) => `${f.file}:${f.line} ${JSON.stringify(platformText(f.text))}`)).toEqual([]);
  });

  it('counts the notch and the menu bar in what a student reads, not in stored values', () => {
    expect(['Notch', 'Menu bar only', 'Rest the pointer on the notch', 'a two finger swipe down', 'or the lid closed'].every(namesMac)).toBe(true);
    expect(['notch', 'menubar', 'pimNoNotch', 'plugin:notch|state', 'pim://home'].some(namesMac)).toBe(false);
    expect(['Pill', 'Tray only', 'Rest the pointer on the pill'].some(namesMac)).toBe(false);
  });

  it('the allow-list holds only texts that are still in the source', () => {
    for (const [file, allowed] of Object.entries(ALLOWED))
      for (const text of allowed) expect(found.some((f) => f.file === file && f.text === text), `${file} ${text}`).toBe(true);
  });
});
