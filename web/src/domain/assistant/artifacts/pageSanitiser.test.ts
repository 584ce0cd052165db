import { describe, expect, it } from 'vitest';
import { cleanCss, PAGE_POLICY, sanitisePage, unescapeCss } from './pageSanitiser';

const PNG = 'data:image/png;base64,iVBORw0KGgo=';

function body(html: string): string {
  const out = sanitisePage(html);
  return new DOMParser().parseFromString(out, 'text/html').body.innerHTML;
}

describe('page sanitiser', () => {
  it('returns a whole document with the charset and the refusing policy first in its head', () => {
    const out = sanitisePage('<p>Hi</p>');
    expect(out.startsWith('<!doctype html><html><head><meta charset="utf-8"><meta http-equiv="Content-Security-Policy"')).toBe(true);
    expect(out).toContain(`content="${PAGE_POLICY}"`);
    expect(PAGE_POLICY).toBe("default-src 'none'; img-src data:; style-src 'unsafe-inline'; font-src data:");
    const withHead = sanitisePage('<html><head><title>T</title><meta http-equiv="refresh" content="0;url=https://x.test"></head><body>x</body></html>');
    expect(withHead).toContain('<title>T</title>');
    expect(withHead.match(/http-equiv/g)).toHaveLength(1);
  });

  it('removes elements that run, embed, submit or load, with their content', () => {
    const cases: Array<[string, string]> = [
      ['<p>a</p><script>alert(1)</script>', '<p>a</p>'],
      ['<p>a</p><noscript><p>n</p></noscript><template><p>t</p></template>x', '<p>a</p>x'],
      ['<iframe src="https://x.test"></iframe><frameset></frameset><object data="x.swf"></object><embed src="x"><applet></applet><portal src="https://x.test"></portal>y', 'y'],
      ['<form action="https://x.test"><input name="q"><button>Go</button><select><option>1</option></select><textarea>t</textarea></form>z', 'z'],
      ['<link rel="stylesheet" href="https://x.test/a.css"><base href="https://x.test/"><meta http-equiv="refresh" content="0">k', 'k'],
      ['<audio src="a.mp3"></audio><video poster="p.png"><source src="v.mp4"><track src="t.vtt"></video>v', 'v'],
      ['<svg><foreignObject><p>f</p></foreignObject><use href="#a"></use><animate attributeName="href" values="javascript:alert(1)"></animate><set attributeName="href" to="javascript:x"></set><animateMotion></animateMotion><animateTransform></animateTransform></svg>', '<svg></svg>'],
    ];
    for (const [input, want] of cases) expect(body(input), input).toBe(want);
  });

  it('drops handlers, links out and every URL but a fragment or a data image', () => {
    const cases: Array<[string, string]> = [
      ['<p onclick="alert(1)" ONMOUSEOVER="x" class="c">a</p>', '<p class="c">a</p>'],
      ['<img src="https://x.test/p.png" alt="remote">', '<img alt="remote">'],
      [`<img src="${PNG}" alt="inline">`, `<img src="${PNG}" alt="inline">`],
      ['<img src="data:image/svg+xml,<svg onload=alert(1)>">', '<img>'],
      ['<img srcset="https://x.test/a.png 2x" lowsrc="a.png" dynsrc="a" longdesc="d" usemap="#m">', '<img>'],
      ['<a href="javascript:alert(1)">j</a><a href=" JaVaScRiPt:x">k</a><a href="https://x.test" target="_blank" ping="https://x.test">l</a>', '<a>j</a><a>k</a><a>l</a>'],
      ['<a href="#part">in page</a>', '<a href="#part">in page</a>'],
      ['<a href="//x.test">p</a><a href="data:text/html,<script>x</script>">d</a>', '<a>p</a><a>d</a>'],
      ['<svg><a xlink:href="javascript:alert(1)"><text>t</text></a><image href="https://x.test/i.png"></image></svg>', '<svg><a><text>t</text></a><image></image></svg>'],
      ['<table background="https://x.test/b.png"><tbody><tr><td>c</td></tr></tbody></table>', '<table><tbody><tr><td>c</td></tr></tbody></table>'],
      ['<blockquote cite="https://x.test">q</blockquote><html manifest="m.appcache">', '<blockquote>q</blockquote>'],
      ['<div data-x="https://x.test" title="see file:///etc" aria-label="ok">d</div>', '<div aria-label="ok">d</div>'],
      ['<div title="\\6a avascript:x" lang="en">e</div>', '<div lang="en">e</div>'],
      ['<div title="java&#x09;script:x">f</div>', '<div>f</div>'],
      ['<svg><rect fill="url(#grad)" filter="url(https://x.test/f.svg#a)" mask="image-set(&quot;a.png&quot; 1x)"></rect></svg>', '<svg><rect fill="url(#grad)"></rect></svg>'],
      ['<div class="url(x.png)" data-bg="src(a)">g</div>', '<div class="url(x.png)" data-bg="src(a)">g</div>'],
      ['<p srcdoc="<script>x</script>" formaction="x">h</p>', '<p>h</p>'],
    ];
    for (const [input, want] of cases) expect(body(input), input).toBe(want);
  });

  it('cleans style attributes and style elements of every outside load', () => {
    const out = sanitisePage(
      '<style>@import url(https://x.test/a.css); @import "b.css"; p { background: url("https://x.test/bg.png"); } @font-face { src: url(https://x.test/f.woff) }</style><p style="color: red; background-image: url(https://x.test/a.png)">x</p>',
    );
    expect(out).not.toMatch(/https?:\/\/|@import/);
    expect(out).toContain('background: none;');
    expect(out).toContain('style="color: red; background-image: none"');
  });
});

/** What a frame would build from the page: nothing in it may run, load or read back as something else. */
function expectInert(page: string, input: string): void {
  const doc = new DOMParser().parseFromString(page, 'text/html');
  expect(`<!doctype html>${doc.documentElement.outerHTML}`, `${input} re-reads as itself`).toBe(page);
  for (const el of Array.from(doc.getElementsByTagName('*'))) {
    const name = el.localName.toLowerCase();
    expect(['script', 'iframe', 'object', 'embed', 'noscript', 'template', 'mglyph', 'malignmark', 'form', 'link', 'base'], input).not.toContain(name);
    if (name === 'style') expect(el.namespaceURI, input).toBe('http://www.w3.org/1999/xhtml');
    for (const attr of Array.from(el.attributes)) {
      expect(attr.name.toLowerCase().startsWith('on'), `${input}: ${attr.name}`).toBe(false);
      if (/^(src|href|xlink:href|srcset|action|formaction|background|poster)$/i.test(attr.name)) {
        expect(attr.value.startsWith('#') || /^data:image\/(png|jpeg|gif|webp)[;,]/i.test(attr.value), `${input}: ${attr.name}`).toBe(true);
      }
    }
  }
}

describe('page sanitiser against namespace confusion', () => {
  // Trees that serialise to text which parses back into something else: each
  // relies on a style, mglyph, malignmark, table or comment changing meaning
  // between MathML or SVG and HTML.
  const inputs = [
    '<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>',
    '<math><mtext><table><mglyph><style><!--</style><img title="--&gt;&lt;/mglyph&gt;&lt;img&Tab;src=1&Tab;onerror=alert(1)&gt;">',
    '<math><mtext><table><mglyph><svg><mtext><style><path id="</style><img onerror=alert(1) src>">',
    '<svg></p><style><a id="</style><img src=1 onerror=alert(1)>">',
    '<svg><p><style><g title="</style><img src onerror=alert(1)>">',
    '<math><mi><table><malignmark><style><!--</style><img src=x onerror=alert(1)>-->',
    '<form><math><mtext></form><form><mglyph><style></math><img src onerror=alert(1)>',
    '<math><mtext><h1><a><h6></a></h6><mglyph><svg><mtext><style><a title="</style><img src onerror=alert(1)>"></style></h1>',
    '<noscript><p title="</noscript><img src=x onerror=alert(1)>">',
    '<template><style></template><img src=x onerror=alert(1)></style></template>',
    '<svg><style><img src=x onerror=alert(1)></style></svg>',
    '<math><style><img src=x onerror=alert(1)></style></math>',
    '<table><svg><style>x</style><img src=x onerror=alert(1)></svg></table>',
    '<svg><desc><table><style><img src=x onerror=alert(1)></style></table></desc></svg>',
  ];
  it.each(inputs)('%s reads back as nothing that runs or loads', (input) => {
    expectInert(sanitisePage(input), input);
  });

  it('keeps math and drawings that do not confuse the parser', () => {
    expect(body('<table><tbody><tr><td><math><mi>x</mi><mo>=</mo><mn>2</mn></math></td></tr></tbody></table>')).toBe(
      '<table><tbody><tr><td><math><mi>x</mi><mo>=</mo><mn>2</mn></math></td></tr></tbody></table>',
    );
    expect(body('<svg viewBox="0 0 10 10"><circle r="4"></circle></svg><p>after</p>')).toBe('<svg viewBox="0 0 10 10"><circle r="4"></circle></svg><p>after</p>');
  });
});

describe('CSS cleaner', () => {
  it('neutralises loads, bindings and expressions, escaped or not', () => {
    const cases: Array<[string, string]> = [
      ['a{background:url(https://x.test/a.png)}', 'a{background:none}'],
      ["a{background:url( 'https://x.test/a.png' )}", 'a{background:none}'],
      ['a{background:u\\72l(https://x.test/a.png)}', 'a{background:none}'],
      ['a{background:\\75 \\72 \\6c (https://x.test/a.png)}', 'a{background:none}'],
      ['a{background:ur/**/l(https://x.test/a.png)}', 'a{background:none}'],
      [`a{background:url(${PNG})}`, `a{background:url(${PNG})}`],
      ['a{fill:url(#g)}', 'a{fill:url(#g)}'],
      ['a{background:url(data:image/svg+xml;utf8,<svg>)}', 'a{background:none}'],
      ['a{background:image-set("a.png" 1x);mask:-webkit-image-set("b.png" 1x)}', 'a{background:x("a.png" 1x);mask:-webkit-x("b.png" 1x)}'],
      ['a{background:cross-fade(url(#a), image("c.png"))}', 'a{background:x(url(#a), x("c.png"))}'],
      ['a{width:expression(alert(1));-moz-binding:url(x.xml#a);behavior : url(x.htc)}', 'a{width:x(alert(1));x:none;x: none}'],
      ['@import url(a.css);p{}', 'p{}'],
      ['@\\69mport "a.css";p{}', 'p{}'],
      ['a{background:url(https://x.test/a.png', 'a{background:x(https://x.test/a.png'],
      ['@font-face{src:url(f.woff)}', '@font-face{x:none}'.replace('x:none', 'src:none')],
    ];
    for (const [input, want] of cases) expect(cleanCss(input), input).toBe(want);
  });

  it('resolves escapes but keeps what could break out escaped', () => {
    expect(unescapeCss('\\41 B\\43')).toBe('ABC');
    expect(unescapeCss('\\3c /style\\3e')).toBe('\\3c /style\\3e ');
    expect(unescapeCss('\\"')).toBe('\\22 ');
    expect(unescapeCss('\\0 \\D800 \\110000')).toBe('\ufffd\ufffd\ufffd');
    expect(unescapeCss('a\\\nb')).toBe('ab');
  });
});

/**
 * Names a page can give its elements so that they shadow a property of the
 * document (name on an image, form, embed, iframe or object; id on an object
 * or a named image) or of a form (name or id on a control or image inside it).
 */
const DOCUMENT_NAMES = ['createElement', 'getElementsByTagName', 'documentElement', 'head', 'body', 'querySelector', 'querySelectorAll', 'implementation', 'createTreeWalker', 'firstChild', 'childNodes'];
const DOCUMENT_CARRIERS: Array<[string, (name: string) => string]> = [
  ['img name', (n) => `<img name="${n}">`],
  ['img id and name', (n) => `<img id="${n}" name="x">`],
  ['form name', (n) => `<form name="${n}"></form>`],
  ['embed name', (n) => `<embed name="${n}">`],
  ['iframe name', (n) => `<iframe name="${n}"></iframe>`],
  ['object name', (n) => `<object name="${n}"></object>`],
  ['object id', (n) => `<object id="${n}"></object>`],
];
const FORM_NAMES = ['attributes', 'nodeName', 'localName', 'tagName', 'childNodes', 'parentNode', 'parentElement', 'firstChild', 'remove', 'isConnected', 'textContent', 'removeAttribute', 'setAttribute', 'namespaceURI', 'closest', 'outerHTML'];
const FORM_CARRIERS: Array<[string, (name: string) => string]> = [
  ['input name', (n) => `<form onsubmit="x()"><input name="${n}"></form>`],
  ['input id', (n) => `<form action="https://x.test/"><input id="${n}"></form>`],
  ['button name', (n) => `<form><button name="${n}">b</button></form>`],
  ['image in a form', (n) => `<form><img name="${n}" src="https://x.test/i.png"></form>`],
  ['fieldset name', (n) => `<form><fieldset name="${n}"></fieldset></form>`],
];
const CLOBBERING = [
  ...DOCUMENT_CARRIERS.flatMap(([carrier, make]) => DOCUMENT_NAMES.map((n) => [`${carrier} ${n}`, make(n)])),
  ...FORM_CARRIERS.flatMap(([carrier, make]) => FORM_NAMES.map((n) => [`${carrier} ${n}`, make(n)])),
  ['nested named forms', '<form name="body"><input name="attributes"><form name="head"></form></form><img name="documentElement"><img name="createElement">'],
];

/**
 * jsdom gives neither documents nor forms named properties, which browsers
 * do; this puts them on every parsed document the way WebKit and the HTML
 * standard do, so the table fails here as it would in the app.
 */
function clobberLikeBrowsers(doc: Document): void {
  const named = (el: Element, attr: string) => el.getAttribute(attr);
  for (const el of Array.from(doc.getElementsByTagName('*'))) {
    const tag = el.localName;
    const names = new Set<string>();
    if (['img', 'form', 'embed', 'iframe', 'object'].includes(tag) && named(el, 'name')) names.add(named(el, 'name') as string);
    if ((tag === 'object' || (tag === 'img' && named(el, 'name'))) && named(el, 'id')) names.add(named(el, 'id') as string);
    for (const n of names) Object.defineProperty(doc, n, { value: el, configurable: true });
    const form = el.closest('form');
    if (form && form !== el && ['input', 'button', 'img', 'fieldset', 'select', 'textarea', 'output', 'object'].includes(tag)) {
      for (const n of [named(el, 'name'), named(el, 'id')]) if (n) Object.defineProperty(form, n, { value: el, configurable: true });
    }
  }
}

/** The sanitiser's result when the documents it parses have browsers' named properties. */
function sanitiseAsBrowsers(html: string): string {
  const parseFromString = DOMParser.prototype.parseFromString;
  DOMParser.prototype.parseFromString = function (this: DOMParser, text: string, type: DOMParserSupportedType) {
    const doc = parseFromString.call(this, text, type);
    clobberLikeBrowsers(doc);
    return doc;
  };
  try {
    return sanitisePage(html);
  } finally {
    DOMParser.prototype.parseFromString = parseFromString;
  }
}

describe('page sanitiser against markup that names document and form properties', () => {
  it.each(CLOBBERING)('%s', (_label, vector) => {
    const page = sanitiseAsBrowsers(`<h1 id="kept" onclick="x()">Kept <b>content</b></h1>${vector}<script>parent.ran = 1</script><img src="https://x.test/p.png" onerror="x()"><p>after</p>`);
    expect(page.startsWith(`<!doctype html><html><head><meta charset="utf-8"><meta http-equiv="Content-Security-Policy" content="${PAGE_POLICY}">`)).toBe(true);
    expect(page).toContain('<h1 id="kept">Kept <b>content</b></h1>');
    expect(page).toContain('<p>after</p>');
    expect(page).not.toMatch(/<script|onclick|onerror|onsubmit|x\.test|<form|<input|<iframe|<embed|<object/i);
    expectInert(page, vector);
  });
});
