// Long answers as a model writes them, made from a seed, for the tests that
// hold the pieces of an answer to the answer read whole.

/** Small seeded generator, so a failing answer can be made again from its seed. */
export function random(seed: number) {
  let s = seed >>> 0;
  const next = () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (lo: number, hi: number) => lo + Math.floor(next() * (hi - lo + 1));
  const pick = <T,>(xs: readonly T[]): T => xs[Math.floor(next() * xs.length)];
  return { next, int, pick };
}
type Rnd = ReturnType<typeof random>;

export const WORDS = ['read', 'the', 'brief', 'then', 'draft', 'an', 'outline', 'and', 'check', 'rubric', 'week', 'lecture', 'notes', 'cite', 'sources'];
function words(rnd: Rnd, n: number): string {
  let out = '';
  for (let i = 0; i < n; i += 1) {
    const r = rnd.next();
    const w = rnd.pick(WORDS);
    out += `${i ? ' ' : ''}${r < 0.05 ? `**${w}**` : r < 0.08 ? `*${w}*` : r < 0.1 ? `\`${w}\`` : r < 0.12 ? `[${w}][ref${rnd.int(0, 3)}]` : r < 0.13 ? `[${w}](https://example.org/${w})` : r < 0.14 ? `<b>${w}</b>` : r < 0.1405 ? `<i>${w}` : r < 0.15 ? 'https://example.org/x' : w}`;
  }
  return out;
}

/** One block of a long answer, as a model writes them, raw HTML among them when `html` is set. */
function block(rnd: Rnd, html: boolean): string {
  const kind = rnd.int(0, html ? 17 : 12);
  const items = (n: number, mark: (i: number) => string, sub: string) =>
    Array.from({ length: n }, (_, i) => {
      let item = `${mark(i)} ${words(rnd, rnd.int(3, 12))}`;
      if (rnd.next() < 0.4) item += `\n${sub}- ${words(rnd, rnd.int(3, 8))}`;
      if (rnd.next() < 0.1) item += `\n${sub}  - ${words(rnd, 4)}`;
      if (rnd.next() < 0.05) item += `\n\n${sub}${words(rnd, 6)}`;
      return item;
    }).join(rnd.next() < 0.15 ? '\n\n' : '\n');
  switch (kind) {
    case 0:
      return `${'#'.repeat(rnd.int(1, 3))} ${words(rnd, 4)}`;
    case 1:
    case 2:
      return Array.from({ length: rnd.int(1, 6) }, () => words(rnd, rnd.int(5, 14))).join('\n');
    case 3:
      return items(rnd.int(3, 160), (i) => `${i + 1}.`, rnd.pick(['    ', '   ', '  ']));
    case 4:
      return items(rnd.int(3, 80), () => rnd.pick(['-', '*']), '  ');
    case 5:
      return Array.from({ length: rnd.int(2, 90) }, (_, i) => (rnd.next() < 0.2 ? `> - ${words(rnd, 5)}` : rnd.next() < 0.1 && i ? words(rnd, 4) : `> ${words(rnd, rnd.int(4, 10))}`)).join('\n');
    case 6:
      return `\`\`\`${rnd.pick(['', 'ts', 'html'])}\n${Array.from({ length: rnd.int(1, 12) }, () => (rnd.next() < 0.2 ? '' : rnd.next() < 0.2 ? '<div>not html</div>' : words(rnd, 5))).join('\n')}\n\`\`\``;
    case 7:
      return ['| Step | What to do |', '| --- | --- |', ...Array.from({ length: rnd.int(1, 120) }, (_, i) => `| ${i + 1} | ${words(rnd, rnd.int(2, 8))} |`)].join('\n');
    case 8:
      return rnd.pick(['---', '***', `${words(rnd, 3)}\n===`]);
    case 9:
      return `[ref${rnd.int(0, 3)}]: https://example.org/ref${rnd.int(0, 9)}${rnd.next() < 0.3 ? ' "A title"' : ''}`;
    case 10:
      return `    ${words(rnd, 5)}\n    ${words(rnd, 3)}`;
    case 11:
    case 12:
      return Array.from({ length: rnd.int(1, 3) }, () => words(rnd, rnd.int(8, 20))).join('\n');
    case 13:
      return `<div>\n${Array.from({ length: rnd.int(1, 200) }, () => `<p>${words(rnd, 4)}</p>`).join('\n')}\n</div>`;
    case 14:
      return `<details>\n<summary>${words(rnd, 2)}</summary>\n\n${words(rnd, 8)}\n\n- ${words(rnd, 3)}\n\n</details>`;
    case 15:
      return `<div class="note">\n${words(rnd, 5)}\n## ${words(rnd, 2)}\n</div>`;
    case 16:
      return rnd.pick([`<!-- ${words(rnd, 3)}\n\n${words(rnd, 4)} -->`, `<pre>\n${words(rnd, 3)}\n\n${words(rnd, 3)}\n</pre>`, '<br>', `<span>${words(rnd, 2)}`, `<table><tr><td>${words(rnd, 2)}</td></tr></table>`]);
    default:
      return Array.from({ length: rnd.int(20, 300) }, () => `<div>${rnd.pick(WORDS)}</div>`).join('\n');
  }
}

/** A long answer: blocks mostly apart, now and then run together. */
export function answer(seed: number): string {
  const rnd = random(seed);
  const html = seed % 2 === 0;
  let out = '';
  for (let n = rnd.int(8, 40); n > 0; n -= 1) out += (out ? (rnd.next() < 0.85 ? '\n\n' : '\n') : '') + block(rnd, html);
  return out;
}

