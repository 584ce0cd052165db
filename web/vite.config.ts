import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { fileURLToPath } from 'node:url';

export default defineConfig({
  plugins: [react(), tailwindcss()],
  resolve: { alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Every asset is a file of its own: inlined data URLs would dodge the
    // script hashes and make the page's policy weaker.
    assetsInlineLimit: 0,
    target: 'es2022',
    // No preload links: the web views keep no memory cache (a browser cache
    // grew the web process page by page), so a preloaded file was fetched and
    // compiled once for the link and again for the import that used it. Each
    // file is now asked for once, by the import itself.
    modulePreload: false,
    sourcemap: false,
    rollupOptions: {
      input: {
        index: fileURLToPath(new URL('./index.html', import.meta.url)),
        // The extraction client is loaded on demand by the pages that read
        // files. As an entry of its own it stays out of the first bundle and
        // brings its worker, with the worker's reader chunks, into the build.
        extraction: fileURLToPath(new URL('./src/domain/documents/extractClient.ts', import.meta.url)),
        // The page sanitiser guards what the assistant's page artifacts may
        // do; as an entry of its own it keeps a stable module the running
        // app can be checked against, whichever page shows the panel.
        pageSanitiser: fileURLToPath(new URL('./src/domain/assistant/artifacts/pageSanitiser.ts', import.meta.url)),
      },
      preserveEntrySignatures: 'exports-only',
      output: {
        // The component toolkit's runtime is shared by every surface: its own
        // chunk, which every surface's code imports.
        advancedChunks: {
          groups: [{ name: 'runtime', test: /node_modules[\\/](react|react-dom|scheduler)[\\/]/ }],
        },
        entryFileNames: 'assets/[name]-[hash].js',
      },
    },
  },
  worker: { format: 'es' },
  server: { port: 5173, strictPort: true, host: '127.0.0.1' },
  test: {
    environment: 'jsdom',
    globals: true,
    // Page tests render whole providers; on a busy two-core machine a few
    // take seconds, which is slowness, not failure.
    testTimeout: 20_000,
    setupFiles: ['./src/test/setup.ts'],
    include: ['src/**/*.test.{ts,tsx}', 'lint/**/*.test.mjs'],
  },
});
