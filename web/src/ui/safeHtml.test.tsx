import { describe, expect, it } from 'vitest';
import { render } from '@testing-library/react';
import { CANVAS_VIEW, NODE_BUDGET } from '@/domain/ai/projects/htmlAllowList';
import { CanvasHtml } from '@/parts/canvas-html/CanvasHtml';
import { MARKDOWN_VIEW, MARKDOWN_NODE_BUDGET } from '@/domain/assistant/artifacts/markdown';
import { SafeMarkdown } from '@/parts/markdown/SafeMarkdown';
import { safeHref, safeTree } from './safeHtml';

// Every hostile input goes through both safe views, rendered as the app shows
// them; what comes out may hold only the allowed elements, and no attribute
// but a checked https link's.
const VIEWS = [
  ['Canvas', (html: string) => render(<CanvasHtml html={html} />).container],
  ['Markdown', (html: string) => render(<SafeMarkdown text={html} />).container],
] as const;

const ALLOWED = new Set(['div', 'p', 'br', 'hr', 'strong', 'em', 'u', 's', 'del', 'sup', 'sub', 'code', 'pre', 'blockquote', 'ul', 'ol', 'li', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'table', 'thead', 'tbody', 'tr', 'th', 'td', 'a']);

function expectOnlyAllowed(root: HTMLElement, label: string) {
  for (const el of root.querySelectorAll('*')) {
    const tag = el.localName;
    expect(ALLOWED.has(tag), `${label}: <${tag}>`).toBe(true);
    const names = el.getAttributeNames().filter((n) => !(el === root && n === 'class'));
    if (tag === 'a') {
      expect(names.sort(), label).toEqual(['href', 'rel', 'target']);
      expect(el.getAttribute('href'), label).toMatch(/^https:\S+$/);
      expect(el.getAttribute('rel'), label).toBe('noreferrer noopener');
    } else {
      expect(names, `${label}: attributes on <${tag}>`).toEqual([]);
    }
  }
}

const HOSTILE: Array<[string, string, string[]]> = [
  // [what, input, text that must not come out]
  ['a script', '<p>a</p><script>steal()</script>', ['steal']],
  ['a script in capitals', '<P>a</P><SCRIPT>steal()</SCRIPT><IMG SRC=x ONERROR=steal()>', ['steal', 'onerror']],
  ['event handlers', '<p onclick="steal()" onmouseover="steal()">x</p><img src=x onerror="steal()"><a href="https://ok.example" onclick="steal()">ok</a>', ['steal', 'onclick', 'onerror', 'onmouseover']],
  ['a javascript: link', '<p><a href="javascript:steal()">one</a> <a href=" JaVaScRiPt:steal()">two</a></p>', ['javascript', 'steal']],
  ['a javascript: link hidden by entities', '<p><a href="&#106;avascript:steal()">one</a> <a href="java&#x0A;script:steal()">two</a> <a href="&#x6A;&#x61;vascript&colon;steal()">three</a></p>', ['javascript', 'steal']],
  ['data: addresses', '<p><a href="data:text/html,&lt;script&gt;steal()&lt;/script&gt;">d</a><img src="data:image/png;base64,AAAA" alt=""></p>', ['data:', 'base64']],
  ['styles', '<style>p { background: url(https://evil.example/a) }</style><p style="background:url(https://evil.example/b)">x</p>', ['evil', 'style', 'url(']],
  ['frames and plug-ins', '<p>x</p><iframe src="https://evil.example/f">in frame</iframe><object data="https://evil.example/o">in object</object><embed src="https://evil.example/e">', ['evil', 'in frame', 'in object']],
  ['svg and math', '<p>x</p><svg><a href="https://evil.example"><text>svg text</text></a><script>steal()</script></svg><math><mi xlink:href="javascript:steal()">math text</mi></math>', ['evil', 'svg text', 'math text', 'steal']],
  ['forms and media', '<form action="https://evil.example"><input value="typed-in"><button>Send</button><textarea>area text</textarea><select><option>choice</option></select></form><video src="https://evil.example/v">video text</video><audio>audio text</audio>', ['evil', 'typed-in', 'Send', 'area text', 'choice', 'video text', 'audio text']],
  ['templates and noscript', '<p>x</p><template><img src=x onerror=steal()></template><noscript><img src="https://evil.example/ns.gif"></noscript>', ['steal', 'evil']],
  ['head elements', '<link rel="stylesheet" href="https://evil.example/x.css"><meta http-equiv="refresh" content="0;url=https://evil.example"><base href="https://evil.example/"><p>x</p>', ['evil', 'refresh']],
  ['remote images', '<p><img src="https://evil.example/pixel.gif" alt="chart"> <img srcset="https://evil.example/a.png 2x"></p>', ['evil', 'pixel']],
  ['stray attributes on kept elements', '<p class="c" id="i" title="t" data-x="1" dir="rtl" tabindex="0">x</p><td background="https://evil.example">y</td>', ['evil', 'class=', 'id=', 'title=', 'data-x']],
  ['a comment', '<p>x</p><!-- <script>steal()</script> --><p>y</p>', ['steal']],
  ['escaped markup', '<p>&lt;script&gt;steal()&lt;/script&gt; &lt;img src=x onerror=steal()&gt;</p>', ['<script', '<img']],
  ['a broken tag', '<p>x<scr<script>ipt>steal()</script></p>', ['<script']],
  ['an unclosed script', '<p>x</p><script>steal()', ['steal']],
  ['a link with a space in it', '<p><a href="https://a.example/ x">spaced</a></p>', ['a.example']],
  ['deep nesting', `${'<div><blockquote>'.repeat(150)}bottom${'</blockquote></div>'.repeat(150)}<script>steal()</script>`, ['steal']],
];

describe('the safe-HTML walk, through both views', () => {
  describe.each(VIEWS)('the %s view', (name, show) => {
    it.each(HOSTILE)('keeps only safe elements from %s', (what, input, gone) => {
      const root = show(input);
      expectOnlyAllowed(root, `${name}, ${what}`);
      for (const text of gone) expect(root.innerHTML, `${name}, ${what}: ${text}`).not.toContain(text);
      expect(root.querySelector('script, style, iframe, object, embed, svg, math, img, form, input, link, meta, base')).toBeNull();
    });
  });

  it('reads an https link as the same link in both views, and opens it outside', () => {
    for (const [name, show] of VIEWS) {
      const a = show('<p><a href=" https://library.example/guide ">guide</a></p>').querySelector('a');
      expect([a?.getAttribute('href'), a?.getAttribute('target'), a?.textContent], name).toEqual(['https://library.example/guide', '_blank', 'guide']);
    }
  });

  it.each([
    // [input, Canvas text, Markdown text]
    ['<p><img alt="  the  chart "></p>', 'Image: the chart', '[Image: the chart]'],
    ['<p><img src="x.png"></p>', 'Image in the Canvas brief', '[Image]'],
    ['<p><a href="http://old.example">archive</a></p>', 'archive (not an https link, so it does not open)', 'archive'],
    ['<p><b>bold</b> <i>it</i> <strike>old</strike> <del>gone</del> x<sup>2</sup></p>', 'bold it old gone x2', 'bold it old gone x2'],
  ])('words %j each view its own way', (input, canvas, markdown) => {
    expect(show(VIEWS[0], input)).toBe(canvas);
    expect(show(VIEWS[1], input)).toBe(markdown);
  });

  it('shifts Canvas headings under the page, and leaves the model\'s as written', () => {
    const headings = '<h1>a</h1><h2>b</h2><h3>c</h3><h4>d</h4><h5>e</h5><h6>f</h6>';
    const tags = (view: typeof CANVAS_VIEW) => safeTree(headings, view).children.map((c) => (typeof c === 'string' ? c : c.tag));
    expect(tags(CANVAS_VIEW)).toEqual(['h3', 'h3', 'h3', 'h4', 'h4', 'h4']);
    expect(tags(MARKDOWN_VIEW)).toEqual(['h1', 'h2', 'h3', 'h4', 'h5', 'h6']);
  });

  it.each([
    ['Canvas', CANVAS_VIEW, NODE_BUDGET],
    ['Markdown', MARKDOWN_VIEW, MARKDOWN_NODE_BUDGET],
  ])('reads no more of a wide input than the %s budget', (_, view, budget) => {
    expect(safeTree('<p>x</p>'.repeat(budget), view).children).toHaveLength(budget / 2);
  }, 30_000);

  it('joins the text of dropped elements into one text, in order, so a run of them is one node to lay out', () => {
    const tree = safeTree('<div>a</div>\n<div>b<span>c</span></div><img alt="d"><p>e</p>f', MARKDOWN_VIEW);
    expect(tree.children).toEqual(['a\nbc[Image: d]', { tag: 'p', props: {}, children: ['e'] }, 'f']);
  });

  it.each([
    ['https://a.example/x', 'https://a.example/x'],
    ['  HTTPS://a.example  ', 'HTTPS://a.example'],
    ['http://a.example', null],
    ['https://a.example/ x', null],
    ['javascript:alert(1)', null],
    ['data:text/html,x', null],
    ['//a.example', null],
    ['', null],
    [null, null],
  ])('checks the link %j', (href, want) => {
    expect(safeHref(href)).toBe(want);
  });
});

function show(view: (typeof VIEWS)[number], input: string): string {
  return (view[1](input).textContent ?? '').replace(/\s+/g, ' ').trim();
}
