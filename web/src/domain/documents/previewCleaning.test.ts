// @vitest-environment node
// The native preview cleaning, checked the way a browser will read its pages:
// every finished page of a corpus of hostile inputs is parsed by a real HTML5
// parser, its style texts by a real CSS tokenizer, and nothing in either may
// load from elsewhere or run.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { parse } from 'parse5';
import { tokenize, TokenType, type CSSToken } from '@csstools/css-tokenizer';

const buildDir = process.env.TESSEL_BUILD_DIR ?? fileURLToPath(new URL('../../../../build', import.meta.url));
const tool = `${buildDir}/tests/quicklook/quicklook_sanitize`;

interface Case {
  page: string;
  files?: Record<string, string>;
}

const FILES: Record<string, string> = {
  'Attachment1.png': 'PNG',
  'Attachment2.css':
    "@import 'x.css';p{background:u\\72l(https://e.org/a.png)}a{content:'</style><script>alert(1)</script>'}b{background:url(//e.org/b.png)}",
  'Attachment3.css': 'p{width:10;background:url(Attachment1.png)}',
  'Attachment4.html': '<p>sheet</p>',
};

// Written by hand: the classic ways of sneaking a script or a remote load past a filter.
const HOSTILE = [
  '<script>alert(1)</script>',
  '<SCRIPT SRC=//e.org/x.js></SCRIPT>',
  '<scr<script>ipt>alert(1)</script>',
  '<img src=x onerror=alert(1)>',
  '<img src="jav&#x61;script:alert(1)">',
  '<img src="java\tscript:alert(1)">',
  '<img """><script>alert(1)</script>">',
  '<svg onload=alert(1)>',
  '<svg><script>alert(1)</script></svg>',
  '<svg><animate attributeName=href to=javascript:alert(1) /><a><text>x</text></a></svg>',
  '<svg><set attributeName=onmouseover to=alert(1) /></svg>',
  '<svg><use href="https://e.org/s.svg#a"/><image href="//e.org/i.png"/><image xlink:href="https://e.org/i.png"/></svg>',
  '<svg><xmp><img src=x onerror=alert(1)></xmp></svg>',
  '<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>',
  '<svg></p><style><a id="</style><img src=1 onerror=alert(1)>">',
  '<math><textarea><img src=x onerror=alert(1)></textarea></math>',
  '<noscript><p title="</noscript><img src=x onerror=alert(1)>"></noscript>',
  '<<!-- -->img src=x onerror=alert(1)>',
  '<<script>x</script>img src=x onerror=alert(1)>',
  '</ <img src=x onerror=alert(1)>',
  '<!--><img src=x onerror=alert(1)>-->',
  '<![CDATA[><img src=x onerror=alert(1)>]]>',
  '<iframe srcdoc="<script>alert(1)</script>">',
  '<iframe src=javascript:alert(1)>',
  '<object data="javascript:alert(1)"></object><embed src="https://e.org/x.swf">',
  '<form action="https://e.org"><button formaction="javascript:alert(1)">x</button></form>',
  '<button formaction="javascript:alert(1)">x</button>',
  '<a href="javascript:alert(1)">x</a><a href=" &#106;avascript:alert(1)">y</a><a href="#x" ping="https://e.org">z</a>',
  '<a href="//e.org">x</a><a href="\\\\e.org">y</a><area href="https://e.org">',
  '<meta http-equiv="refresh" content="0;url=https://e.org"><base href="https://e.org/">',
  '<link rel=stylesheet href="https://e.org/x.css"><link rel=stylesheet href="Attachment2.css">',
  '<link rel=stylesheet href="Attachment3.css"><link rel=stylesheet href="Attachment3.css">',
  '<style>@import url(https://e.org/x.css);p{background:url(https://e.org/x.png)}</style>',
  '<style>p{background:u\\72l(https://e.org/x.png)}@\\69mport "x.css";</style>',
  '<style>p{content:"</style><img src=x onerror=alert(1)>"}</style>',
  '<style>p{background:image-set("https://e.org/a.png" 1x)}</style>',
  '<style>p{content:"a\nbackground:image-set(\'//e.org/a.png\' 1x)"}</style>',
  '<style>p{width:expression(alert(1));behavior:url(x.htc)}</style>',
  '<style>p{background:u/**/rl(https://e.org/x.png)}@im/**/port "https://e.org/y.css";</style>',
  '<style>@im@import x;port "y.css";</style>',
  '<div style="background:url(&quot;https://e.org/x.png&quot;)">x</div>',
  '<div style="background-image:url(javascript:alert(1))">x</div>',
  '<div style="x:\\75rl(https://e.org)">x</div>',
  '<img src="data:image/svg+xml,<svg onload=alert(1)>"><img src="data:text/html,<script>alert(1)</script>">',
  '<video poster="https://e.org/p.png" src="https://e.org/v.mp4"><source src="https://e.org/v.mp4"><track src="https://e.org/t.vtt"></video>',
  '<img srcset="https://e.org/a.png 1x"><picture><source srcset="https://e.org/a.png"></picture>',
  '<body background="https://e.org/b.png" onload="alert(1)"><table background="//e.org/t.png">',
  '<div xmlns="http://www.w3.org/1999/xhtml" is="x-y" data-x="https://e.org">x</div>',
  '<template><img src=x onerror=alert(1)></template>',
  '<plaintext><img src=x onerror=alert(1)>',
  '<textarea/><img src=x onerror=alert(1)>',
  '<style/><img src=x onerror=alert(1)>',
  '<p title="a" title=\'b\' =c d=e f', // unterminated
  '<!-- unterminated comment <script>alert(1)</script>',
  '<object><object>a</object><script>alert(1)</script></object>c',
  '<portal src="https://e.org"></portal><fencedframe src="https://e.org"></fencedframe>',
  '<div title="/\\e.org" lang="\\/e.org">x</div>',
  '<img src="Attachment1.png"><div style="background:url(Attachment1.png)">',
];

// A small seeded generator, so that a failure can be replayed.
function mulberry32(seed: number) {
  return () => {
    seed |= 0;
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const PIECES = [
  '<', '>', '</', '/>', '<!--', '-->', '<!', '<?', '"', "'", '=', ' ', '\t', '\n', '/', '&', '&lt;', '&#x6a;',
  '&#106', '&colon;', '&NewLine;', 'javascript:', 'JaVaScRiPt:', 'https://e.org/x', '//e.org', '\\\\e.org',
  'data:image/png;base64,AA', 'data:text/html,x', 'Attachment1.png', 'Attachment3.css', 'url(', ')', '(',
  '@import', 'u\\72l(', '@\\69mport', '\\', 'expression(', '{', '}', ';', ':', 'style', 'script', 'svg', 'math',
  'xmp', 'textarea', 'iframe', 'img', 'a', 'href', 'src', 'onerror', 'onload', 'srcdoc', 'xlink:href',
  'noscript', 'template', 'object', 'title', 'plaintext', 'table', 'style=', 'background', 'image-set(', '/*',
  '*/', 'x', 'p', 'div', 'select', 'option', 'noembed', 'image', 'set', 'animate', 'foreignObject',
  'annotation-xml', 'mglyph', 'malignmark', '\u0000', '\u00a0',
];

const TAGS = ['p', 'div', 'a', 'img', 'svg', 'math', 'xmp', 'textarea', 'style', 'script', 'iframe', 'object',
  'template', 'noscript', 'table', 'td', 'select', 'image', 'use', 'set', 'animate', 'form', 'link', 'meta',
  'body', 'head', 'title', 'video', 'source', 'foreignObject', 'mtext', 'annotation-xml', 'plaintext'];
const ATTRS = ['href', 'src', 'style', 'onerror', 'onload', 'xlink:href', 'srcset', 'background', 'data', 'title',
  'class', 'action', 'formaction', 'to', 'values', 'poster', 'xmlns', 'is', 'rel', 'name', 'content'];
const VALUES = ['javascript:alert(1)', 'jav&#x61;script:x', 'https://e.org/x', '//e.org/x', '#top', 'Attachment1.png',
  'Attachment3.css', 'data:image/png;base64,AA', 'data:image/svg+xml,<svg onload=alert(1)>',
  'background:url(https://e.org/x.png)', 'width:10;background:u\\72l(//e.org)', 'x</style><script>alert(1)</script>',
  'stylesheet', 'viewport', 'width=800', '&quot;><script>alert(1)</script>', '"', "'"];

function generated(count: number): string[] {
  const rnd = mulberry32(20250317);
  const pick = <T,>(list: T[]) => list[Math.floor(rnd() * list.length)];
  const out: string[] = [];
  for (let i = 0; i < count; i++) {
    let page = '';
    const parts = 10 + Math.floor(rnd() * 60);
    for (let k = 0; k < parts; k++) {
      if (rnd() < 0.5) {
        page += pick(PIECES);
      } else {
        const tag = pick(TAGS);
        let attrs = '';
        for (let n = Math.floor(rnd() * 4); n > 0; n--) {
          const q = pick(['"', "'", '']);
          attrs += ` ${pick(ATTRS)}=${q}${pick(VALUES)}${q}`;
        }
        page += rnd() < 0.3 ? `</${tag}>` : `<${tag}${attrs}${rnd() < 0.2 ? '/' : ''}>`;
      }
    }
    out.push(page);
  }
  return out;
}

function clean(pages: string[]): string[] {
  if (!existsSync(tool)) {
    throw new Error(`The native build is missing ${tool}: build it first (make native).`);
  }
  const cases: Case[] = pages.map((page) => ({ page, files: FILES }));
  const out = execFileSync(tool, { input: JSON.stringify(cases), maxBuffer: 512 * 1024 * 1024 });
  return (JSON.parse(out.toString('utf8')) as { page: string }[]).map((r) => r.page);
}

const DROPPED = new Set(['script', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet', 'form', 'base', 'link',
  'meta', 'portal', 'noscript', 'template', 'noembed', 'noframes', 'animate', 'animatetransform', 'animatemotion',
  'set', 'param', 'keygen', 'title']);
const DENIED_ATTRS = new Set(['is', 'ping', 'cite', 'srcset', 'srcdoc', 'action', 'target', 'lowsrc', 'dynsrc',
  'usemap', 'poster', 'classid', 'archive', 'manifest', 'codebase', 'longdesc', 'formaction', 'http-equiv']);

// Loose reading of an address, as a browser's is loose: blanks and controls gone.
function namesElsewhere(value: string): boolean {
  const v = value.replace(/[\s\u0000-\u001f\u007f-\u009f]/gu, '').toLowerCase();
  return ['http:', 'https:', 'file:', 'javascript:', 'vbscript:', 'data:', '//', '\\\\', '/\\', '\\/'].some((n) =>
    v.includes(n),
  );
}

const isDataUrl = (v: string) => v.trim().toLowerCase().startsWith('data:');

// Every way CSS names an address: url tokens, url()/src() with a string, @import, bare strings.
function cssProblems(css: string): string[] {
  const problems: string[] = [];
  const tokens = tokenize({ css }).filter((t) => t[0] !== TokenType.Whitespace && t[0] !== TokenType.Comment);
  tokens.forEach((t: CSSToken, i) => {
    const value = (t[4] as { value?: string } | undefined)?.value ?? '';
    if (t[0] === TokenType.AtKeyword && value.toLowerCase() === 'import') problems.push(`@import in ${css}`);
    if (t[0] === TokenType.URL && !isDataUrl(value)) problems.push(`url(${value})`);
    if (t[0] === TokenType.Function && ['url', 'src'].includes(value.toLowerCase())) {
      const arg = tokens[i + 1];
      const argValue = (arg?.[4] as { value?: string } | undefined)?.value ?? '';
      if (arg?.[0] !== TokenType.String || !isDataUrl(argValue)) problems.push(`${value}() with ${arg?.[1]}`);
    } else if (t[0] === TokenType.String && namesElsewhere(value)) {
      const before = tokens[i - 1];
      const inUrl = before?.[0] === TokenType.Function && ['url', 'src'].includes(String((before[4] as { value: string }).value).toLowerCase());
      if (!inUrl) problems.push(`string ${value}`);
    }
  });
  return problems;
}

interface Node {
  nodeName: string;
  tagName?: string;
  attrs?: { name: string; value: string; prefix?: string; namespace?: string }[];
  childNodes?: Node[];
  content?: Node;
  value?: string;
  parentNode?: Node | null;
}

function pageProblems(page: string): string[] {
  const problems: string[] = [];
  const doc = parse(page) as unknown as Node;
  const stack: Node[] = [doc];
  let headStyles = 0;
  while (stack.length) {
    const node = stack.pop()!;
    if (node.content) stack.push(node.content);
    for (const child of node.childNodes ?? []) stack.push(child);
    if (!node.tagName) continue;
    const tag = node.tagName.toLowerCase();
    if (tag === 'style') {
      if (node.parentNode?.nodeName !== 'head') problems.push('a style element outside the head');
      else headStyles++;
      const text = (node.childNodes ?? []).map((c) => c.value ?? '').join('');
      problems.push(...cssProblems(text));
      continue;
    }
    if (DROPPED.has(tag)) problems.push(`element ${tag}`);
    for (const attr of node.attrs ?? []) {
      const name = attr.name.toLowerCase();
      const where = `${tag} ${attr.prefix ? `${attr.prefix}:` : ''}${name}="${attr.value}"`;
      if (attr.prefix || attr.namespace || name.includes(':') || name.startsWith('xmlns')) problems.push(where);
      else if (name.startsWith('on') || DENIED_ATTRS.has(name)) problems.push(where);
      else if (name === 'href') {
        if (!attr.value.startsWith('#') || namesElsewhere(attr.value)) problems.push(where);
      } else if (name === 'src' || name === 'data' || name === 'background') {
        if (!isDataUrl(attr.value)) problems.push(where);
      } else if (name === 'style') {
        problems.push(...cssProblems(attr.value));
      } else if (namesElsewhere(attr.value)) {
        problems.push(where);
      }
    }
  }
  if (headStyles !== 3) problems.push(`${headStyles} style elements in the head`);
  return problems;
}

describe('preview cleaning, read by a browser', () => {
  it('leaves nothing that runs or loads from elsewhere in hostile pages', () => {
    const pages = clean(HOSTILE);
    const found = pages.flatMap((page, i) => pageProblems(page).map((p) => `${HOSTILE[i]} -> ${p}`));
    expect(found).toEqual([]);
  });

  it('leaves nothing that runs or loads from elsewhere in generated pages', () => {
    const inputs = generated(600);
    const pages = clean(inputs);
    const found = pages.flatMap((page, i) => pageProblems(page).map((p) => `${JSON.stringify(inputs[i])} -> ${p}`));
    expect(found.slice(0, 10)).toEqual([]);
  });

  it('keeps ordinary content, inlined pictures and linked styles', () => {
    const [page] = clean([
      '<html><head><link rel=stylesheet href=Attachment3.css></head><body class=doc>' +
        '<p style="font-family:Calibri">Week <b>3</b> &amp; notes</p><img src=Attachment1.png alt=chart>' +
        '<a href="#s2">next</a></body></html>',
    ]);
    const doc = parse(page) as unknown as Node;
    const serialised = JSON.stringify(doc, (k, v) => (k === 'parentNode' ? undefined : v));
    expect(page).toContain('p{width:10px;background:url("data:image/png;base64,UE5H")}');
    expect(page).toContain('<body class="doc"><p style="font-family:Calibri, sans-serif">Week <b>3</b> &amp; notes</p>');
    expect(page).toContain('<img src="data:image/png;base64,UE5H" alt="chart"><a href="#s2">next</a>');
    expect(serialised).toContain('"value":"Week "');
    expect(pageProblems(page)).toEqual([]);
  });
});
