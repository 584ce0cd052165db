// The front end's lint: TypeScript's recommended rules, the rules of hooks,
// no import circles, and the layer rule of ARCHITECTURE.md.
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import js from '@eslint/js';
import tseslint from 'typescript-eslint';
import reactHooks from 'eslint-plugin-react-hooks';
import importPlugin from 'eslint-plugin-import';
import globals from 'globals';

const here = import.meta.dirname;
const folders = (dir) =>
  readdirSync(join(here, 'src', dir), { withFileTypes: true })
    .filter((e) => e.isDirectory())
    .map((e) => e.name);

// Lowest first: a domain module may import the ones before it, never the ones after.
export const DOMAIN_ORDER = [
  'semester', 'notes', 'canvas', 'calendars', 'study', 'documents', 'planning', 'companion', 'ai',
  'revision', 'assignments', 'deadlines', 'sessions', 'units', 'assistant', 'references',
];

const domain = folders('domain');
const unplaced = domain.filter((m) => !DOMAIN_ORDER.includes(m));
if (unplaced.length) throw new Error(`Place domain/${unplaced.join(', domain/')} in DOMAIN_ORDER (eslint.config.js and ARCHITECTURE.md)`);

const zones = [
  { target: './src/platform', from: ['./src/ui', './src/domain', './src/parts', './src/features', './src/app'], message: 'The platform imports only the platform.' },
  { target: './src/ui', from: ['./src/domain', './src/parts', './src/features', './src/app'], message: 'The UI kit imports only the platform.' },
  { target: './src/domain', from: ['./src/parts', './src/features', './src/app'], message: 'The domain never imports a part, a feature or the app.' },
  { target: './src/parts', from: ['./src/features', './src/app'], message: 'A part never imports a feature or the app: what pages share lives below them.' },
  { target: './src/features', from: './src/app', message: 'A feature never imports the app.' },
  ...folders('features').map((f) => ({
    target: `./src/features/${f}`,
    from: './src/features',
    except: [`./${f}`],
    message: 'A feature never imports another feature; only the registry in app does. Move what pages share into parts/ or the domain.',
  })),
  ...DOMAIN_ORDER.map((m, i) => ({
    target: `./src/domain/${m}`,
    from: DOMAIN_ORDER.slice(i + 1).map((later) => `./src/domain/${later}`),
    message: 'A domain module imports only the modules before it in the domain order (ARCHITECTURE.md).',
  })),
];

const TESTS = ['src/**/*.test.{ts,tsx}', 'src/**/testing.ts', 'src/test/**'];

export default tseslint.config(
  { ignores: ['dist/**', 'node_modules/**', 'public/**'] },
  {
    files: ['src/**/*.{ts,tsx}', 'vite.config.ts', 'eslint.config.js', 'scripts/**/*.mjs'],
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    plugins: { 'react-hooks': reactHooks, import: importPlugin },
    settings: {
      'import/resolver': { typescript: { project: join(here, 'tsconfig.json') } },
      'import/extensions': ['.ts', '.tsx', '.js', '.mjs'],
      'import/parsers': { '@typescript-eslint/parser': ['.ts', '.tsx'] },
    },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      'import/no-cycle': ['error', { ignoreExternal: true }],
      // The sanitisers and file-name checks match control characters on purpose.
      'no-control-regex': 'off',
      // A closure may read the binding before its one assignment.
      'prefer-const': ['error', { ignoreReadBeforeAssign: true }],
      // A leading underscore marks a value left unused on purpose.
      '@typescript-eslint/no-unused-vars': [
        'error',
        { argsIgnorePattern: '^_', varsIgnorePattern: '^_', destructuredArrayIgnorePattern: '^_', caughtErrorsIgnorePattern: '^_' },
      ],
    },
  },
  {
    files: ['src/**/*.{ts,tsx}'],
    ignores: TESTS,
    rules: { 'import/no-restricted-paths': ['error', { basePath: here, zones }] },
  },
);
