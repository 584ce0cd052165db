// The front end's lint: TypeScript's recommended rules, the rules of hooks,
// no import circles, and the layer rule of ARCHITECTURE.md (lint/layers.mjs).
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import js from '@eslint/js';
import tseslint from 'typescript-eslint';
import reactHooks from 'eslint-plugin-react-hooks';
import importPlugin from 'eslint-plugin-import';
import globals from 'globals';
import { layersRule, strays } from './lint/layers.mjs';

const here = import.meta.dirname;

// The cache keys results on the configuration, plugins by name and version:
// the rule's own text as its version makes a change to the rule recheck
// every file.
const layers = {
  meta: { name: 'tessel-layers', version: createHash('sha256').update(readFileSync(join(here, 'lint/layers.mjs'))).digest('hex').slice(0, 16) },
  rules: { layers: layersRule },
};

// A folder or file in src/ that no layer claims would be checked by nothing:
// lint stops before it starts.
const unplaced = strays();
if (unplaced.length) throw new Error(`Place what src/ holds in the layers (web/lint/layers.mjs):\n  ${unplaced.join('\n  ')}`);

export default tseslint.config(
  { ignores: ['dist/**', 'node_modules/**', 'public/**'] },
  {
    files: ['src/**/*.{ts,tsx}', 'vite.config.ts', 'eslint.config.js', 'scripts/**/*.mjs', 'lint/**/*.mjs'],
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
    // Tests are exempt inside the rule (they may set pages up across layers),
    // so it still places every file and keeps test helpers out of production.
    files: ['src/**/*.{ts,tsx}'],
    plugins: { tessel: layers },
    rules: { 'tessel/layers': 'error' },
  },
);
