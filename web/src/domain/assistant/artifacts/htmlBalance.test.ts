import { describe, expect, it } from 'vitest';
import { HtmlBalance } from './htmlBalance';
import { random } from './longAnswers.fixture';

const body = (html: string) => new DOMParser().parseFromString(html, 'text/html').body.innerHTML;

// Tables come whole: the test's parser (jsdom's) puts text moved out of a
// table that opens a body after the table, where browsers put it before.
const TAGS = ['p', 'div', 'span', 'b', 'i', 'em', 'strong', 'a', 'u', 's', 'code', 'pre', 'ul', 'ol', 'li', 'h1', 'h2', 'blockquote', 'details', 'summary', 'section', 'font', 'small', 'dl', 'dt', 'dd', 'button', 'sup'];
const ODD = ['<table><thead><tr><th>h</th></tr></thead><tbody><tr><td><b>c</b></td></tr></tbody></table>', '<table><tr><td>c', '<br>', '<hr>', '<img alt="a>b">', '<textarea>x</p>y</textarea>', '<style>p{}</style>', '<title>t</title>', '<script>if (a<b) x()</script>', '<select><option>o</select>', '<svg><p>s</svg>', '<!-- c -->', '<!-->', '<!-- open', '</>', '<?pi?>', '<!x>', '< a', 'a < b', '</body>', '<template>t</template>', '<a title=\'>\'>q</a>', '<form>f</form>', '<frameset>'];

/** A fragment of HTML, mostly tags opened and closed in order, with now and then a tag left open, closed out of order or odd. */
function fragment(rnd: ReturnType<typeof random>): string {
  const open: string[] = [];
  let out = '';
  for (let n = 0; n < 24; n += 1) {
    const r = rnd.next();
    if (r < 0.3) {
      const tag = rnd.pick(TAGS);
      open.push(tag);
      out += `<${tag}${rnd.next() < 0.2 ? ' class="x > y"' : ''}>`;
    } else if (r < 0.55 && open.length) out += `</${open.pop()}>`;
    else if (r < 0.6 && open.length > 1) out += `</${open.splice(Math.floor(rnd.next() * open.length), 1)[0]}>`;
    else if (r < 0.65) out += `</${rnd.pick(TAGS)}>`;
    else if (r < 0.72) out += rnd.pick(ODD);
    else if (r < 0.8) out += '\n';
    else out += rnd.pick(['word ', ' ', 'x', '&amp;']);
  }
  while (open.length && rnd.next() < 0.8) out += `</${open.pop()}>`;
  return out;
}

describe('HTML balance', () => {
  it('says a cut is safe only where the two sides parse as the whole does', () => {
    let safe = 0;
    for (let seed = 1; seed <= Number(process.env.BALANCE_SEEDS ?? 150); seed += 1) {
      const rnd = random(seed);
      const html = Array.from({ length: 4 }, () => fragment(rnd)).join('\n');
      const whole = body(html);
      const balance = new HtmlBalance();
      // Fed in uneven chunks: a tag or comment may be cut across two. Cuts are
      // tried where the splitter makes them, at a line's start or a tag's.
      for (let at = 0; at < html.length; ) {
        const end = Math.min(html.length, at + 1 + Math.floor(rnd.next() * 12));
        balance.read(html.slice(at, end));
        at = end;
        if (at < html.length && (html[at] === '<' || html[at - 1] === '\n') && balance.at()) {
          safe += 1;
          expect(body(html.slice(0, at)) + body(`<body>${html.slice(at)}`), `seed ${seed}, cut at ${at}`).toBe(whole);
        }
      }
    }
    // The cases hold places both safe and not.
    expect(safe).toBeGreaterThan(100);
  }, 180_000);

  it.each([
    ['closed in order', '<p>a <b>b</b></p>\n', true],
    ['a void element and a comment', '<p>a<br>b</p><!-- note -->\n', true],
    ['a quoted attribute holding ">"', '<a title="x > y" href="https://e.org">a</a>', true],
    ['raw text holding tags', '<p>t</p><textarea><div></textarea>', true],
    ['bold left open', '<p><b>bold</p>', false],
    ['a comment still open', '<p>t</p><!-- open', false],
    ['a div left open', '<div><p>t</p>', false],
    ['only head content so far', '<style>p {}</style>', false],
    ['an open <select>', '<p>t</p><select><option>a</option></select>', false],
  ])('%s', (_label, html, safe) => {
    const balance = new HtmlBalance();
    balance.read(html);
    expect(balance.at()).toBe(safe);
  });

  it('follows the elements left open, and stays unsure once lost', () => {
    const balance = new HtmlBalance();
    balance.read('<ol>\n<li>one</li>\n');
    expect(balance.at(['ol'])).toBe(true);
    expect(balance.at()).toBe(false);
    balance.read('<li><i>two</li>');
    balance.read('</ol>\n<p>after</p>');
    expect(balance.at()).toBe(false);
  });
});
