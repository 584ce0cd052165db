#!/usr/bin/env node
// Canvas snapshot benchmark: the large stand-in institution (8 courses, 400
// assignments, 2,000 files whose modules fill 40 pages) read by the front
// end's Canvas client through a Node stand-in for the native proxy. Times the
// snapshot from cold and from the kept snapshot, and every unit's module tree
// with its file list from cold and kept. Each cold read is timed in turn with
// a plain read of the same pages (the paging loop alone), so the ratio shows
// what the client adds over the requests themselves.
// Run: node bench/canvas_snapshot.mjs   (from the repository root)
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { startCanvasStandin } from '../e2e/standins/canvas.mjs';
import { bundleModule, median } from './frontEnd.mjs';

const RUNS = 7;

const bundle = (out) => bundleModule('src/domain/canvas/index.ts', out, 'canvas.mjs');

async function time(fn) {
  const t = performance.now();
  const result = await fn();
  return { ms: performance.now() - t, result };
}

// The anchor: the same pages, read with nothing but the paging loop.
async function plainPages(standin, path, query) {
  let items = 0;
  let pages = 0;
  let request = { path: `/api/v1/${path}`, query };
  while (request) {
    const response = await standin.request({ method: 'GET', ...request });
    pages += 1;
    if (!Array.isArray(response.body)) return { items: 1, pages };
    items += response.body.length;
    const next = /<([^>]*)>;\s*rel="next"/.exec(response.link ?? '');
    request = next ? { path: new URL(next[1]).pathname, query: [...new URL(next[1]).searchParams] } : null;
  }
  return { items, pages };
}

async function plainSnapshot(standin) {
  const courses = await standin.request({ method: 'GET', path: '/api/v1/courses', query: [['enrollment_state', 'active'], ['include[]', 'term'], ['include[]', 'total_scores'], ['per_page', '100']] });
  await plainPages(standin, 'users/self', []);
  let pages = 1;
  const all = [courses];
  let next = /<([^>]*)>;\s*rel="next"/.exec(courses.link ?? '');
  while (next) {
    const url = new URL(next[1]);
    const r = await standin.request({ method: 'GET', path: url.pathname, query: [...url.searchParams] });
    all.push(r);
    pages += 1;
    next = /<([^>]*)>;\s*rel="next"/.exec(r.link ?? '');
  }
  const ids = all.flatMap((r) => r.body.map((c) => c.id));
  const groups = await Promise.all(ids.map((id) => plainPages(standin, `courses/${id}/assignment_groups`, [['include[]', 'assignments'], ['include[]', 'submission'], ['per_page', '100']])));
  return pages + 1 + groups.reduce((n, g) => n + g.pages, 0);
}

async function plainModules(standin) {
  const results = [];
  for (let c = 1; c <= 8; c += 1) results.push(await plainPages(standin, `courses/${1000 + c}/modules`, [['include[]', 'items'], ['per_page', '50']]));
  return results.reduce((n, r) => n + r.pages, 0);
}

const out = await mkdtemp(join(tmpdir(), 'tessel-canvas-bench-'));
const standin = await startCanvasStandin({ institution: 'large', pageSize: 5 });
try {
  const canvas = await bundle(out);
  let requests = 0;
  canvas.setCanvasEnv({
    isDesktop: () => true,
    now: () => Date.now(),
    tokenStored: async () => true,
    request: (args) => {
      requests += 1;
      return standin.request(args);
    },
    download: async () => {
      throw 'not used';
    },
  });

  // One warm-up of each, so the first timed run does not pay for the JIT.
  await canvas.snapshot({ force: true });
  await plainSnapshot(standin);

  const cold = [];
  const plain = [];
  let snap;
  let snapshotPages = 0;
  for (let i = 0; i < RUNS; i += 1) {
    canvas.forgetSnapshot();
    requests = 0;
    const c = await time(() => canvas.snapshot());
    cold.push(c.ms);
    snap = c.result;
    snapshotPages = requests;
    plain.push((await time(() => plainSnapshot(standin))).ms);
  }
  const kept = [];
  for (let i = 0; i < RUNS * 100; i += 1) kept.push((await time(() => canvas.snapshot())).ms);

  const treeCold = [];
  const treePlain = [];
  let files = 0;
  let treePages = 0;
  const codes = snap.units.map((u) => u.code);
  for (let i = 0; i < RUNS; i += 1) {
    canvas.forgetModuleTrees();
    requests = 0;
    const t = await time(async () => {
      let n = 0;
      for (const code of codes) n += canvas.fileList(await canvas.moduleTree(code)).length;
      return n;
    });
    treeCold.push(t.ms);
    files = t.result;
    treePages = requests;
    treePlain.push((await time(() => plainModules(standin))).ms);
  }
  const treeKept = [];
  for (let i = 0; i < RUNS * 10; i += 1) {
    treeKept.push((await time(async () => {
      for (const code of codes) canvas.fileList(await canvas.moduleTree(code));
    })).ms);
  }

  const f = (ms) => `${ms.toFixed(ms < 1 ? 3 : 1)} ms`;
  console.log(`institution: ${snap.units.length} units, ${snap.assessments.length} assessments, ${files} files`);
  console.log(`snapshot, cold:        ${f(median(cold))} median of ${RUNS} (${snapshotPages} pages); plain page reads ${f(median(plain))}; ratio ${(median(cold) / median(plain)).toFixed(2)}`);
  console.log(`snapshot, kept:        ${f(median(kept))} median of ${kept.length}`);
  console.log(`module trees, cold:    ${f(median(treeCold))} median of ${RUNS} (${treePages} pages); plain page reads ${f(median(treePlain))}; ratio ${(median(treeCold) / median(treePlain)).toFixed(2)}`);
  console.log(`module trees, kept:    ${f(median(treeKept))} median of ${treeKept.length} (8 trees and file lists)`);
} finally {
  await standin.close();
  await rm(out, { recursive: true, force: true });
}
