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
    sourcemap: false,
    rollupOptions: {
      input: {
        index: fileURLToPath(new URL('./index.html', import.meta.url)),
        'extract.worker': fileURLToPath(new URL('./src/documents/extract.worker.ts', import.meta.url)),
      },
      output: {
        // The component toolkit's runtime is shared by every surface: its own
        // chunk, preloaded by the page while the entry module parses.
        advancedChunks: {
          groups: [{ name: 'runtime', test: /node_modules[\\/](react|react-dom|scheduler)[\\/]/ }],
        },
        entryFileNames: (chunk) => (chunk.name === 'extract.worker' ? 'assets/extract.worker-[hash].js' : 'assets/[name]-[hash].js'),
      },
    },
  },
  worker: { format: 'es' },
  server: { port: 5173, strictPort: true, host: '127.0.0.1' },
  test: {
    // Node runs the renderer's build made for it; the app's worker runs the modern one in the web view.
    alias: [
      { find: /^pdfjs-dist$/, replacement: 'pdfjs-dist/legacy/build/pdf.mjs' },
      { find: /^pdfjs-dist\/build\/pdf\.worker\.mjs$/, replacement: 'pdfjs-dist/legacy/build/pdf.worker.mjs' },
    ],
    environment: 'jsdom',
    globals: true,
    setupFiles: ['./src/test/setup.ts'],
    include: ['src/**/*.test.{ts,tsx}'],
  },
});
