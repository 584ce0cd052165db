// What the front end's benchmarks share: one module of the front end bundled
// for Node (the same sources the page runs, without a browser), and medians.
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

export const WEB = join(dirname(fileURLToPath(import.meta.url)), '..', 'web');

/** Bundles `entry` (a path under web/src) into `out` as one ES module and imports it. */
export async function bundleModule(entry, out, fileName) {
  const require = createRequire(join(WEB, 'package.json'));
  const { build } = await import(pathToFileURL(require.resolve('vite')).href);
  await build({
    root: WEB,
    configFile: false,
    logLevel: 'silent',
    resolve: { alias: { '@': join(WEB, 'src') } },
    build: {
      outDir: out,
      emptyOutDir: true,
      minify: false,
      lib: { entry: join(WEB, entry), formats: ['es'], fileName: () => fileName },
    },
  });
  return import(pathToFileURL(join(out, fileName)).href);
}

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
