import { fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

const shell = vi.hoisted(() => ({ desktop: false, opened: [] as string[], fail: false }));
vi.mock('@/platform/shell/core', async (importOriginal) => ({ ...(await importOriginal<typeof import('@/platform/shell/core')>()), isDesktop: () => shell.desktop }));
vi.mock('@/platform/shell/opener', () => ({
  openUrl: async (url: string) => {
    if (shell.fail) throw new Error('not allowed');
    shell.opened.push(url);
  },
}));

import { MaterialRow, WriteArea, materialTypeLabel, openHttpsLink, wordsText } from './companions';

afterEach(() => {
  shell.desktop = false;
  shell.opened = [];
  shell.fail = false;
  vi.restoreAllMocks();
});

describe('opening a link', () => {
  it('hands only https addresses to the opener in the desktop app', async () => {
    shell.desktop = true;
    const cases: Array<[string, boolean]> = [
      ['https://echo360.net.au/lesson/1', true],
      ['HTTPS://canvas.harbourside.edu.au/courses/1/modules', true],
      ['http://example.org', false],
      ['javascript:alert(1)', false],
      [' https://leading.space', false],
      ['file:///etc/passwd', false],
      ['', false],
    ];
    for (const [address, opened] of cases) expect(await openHttpsLink(address), address).toBe(opened);
    expect(shell.opened).toEqual(['https://echo360.net.au/lesson/1', 'HTTPS://canvas.harbourside.edu.au/courses/1/modules']);
    shell.fail = true;
    expect(await openHttpsLink('https://refused.example')).toBe(false);
  });

  it('outside the desktop app opens a new browsing context without a referrer', async () => {
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    expect(await openHttpsLink('https://example.org/a')).toBe(true);
    expect(await openHttpsLink('mailto:someone@example.org')).toBe(false);
    expect(open.mock.calls).toEqual([['https://example.org/a', '_blank', 'noopener,noreferrer']]);
  });
});

function Area({ initial = '', own = false }: { initial?: string; own?: boolean }) {
  const [value, setValue] = useState(initial);
  return <WriteArea label="My attempt" value={value} onChange={setValue} placeholder="Your working" own={own} />;
}

describe('the writing area', () => {
  it('counts words as runs of non-space characters', () => {
    expect([wordsText(''), wordsText('  one '), wordsText('two\twords\n— and a dash')]).toEqual(['0 words', '1 word', '6 words']);
  });

  it('counts as the student types, and switches to a Markdown preview and back', () => {
    render(<Area own />);
    const area = screen.getByRole('textbox', { name: 'My attempt' }).closest('[data-write-area]') as HTMLElement;
    expect(within(area).getByText('0 words')).toBeInTheDocument();
    fireEvent.change(screen.getByRole('textbox', { name: 'My attempt' }), { target: { value: '# Working\n\n**Step one** done' } });
    expect(within(area).getByText('5 words')).toBeInTheDocument();
    expect(within(area).getByText('Your words. The AI actions write their own files beside this one and never edit it.')).toBeInTheDocument();

    const view = within(area).getByRole('group', { name: 'My attempt view' });
    fireEvent.click(within(view).getByRole('button', { name: 'Preview' }));
    expect(screen.queryByRole('textbox')).toBeNull();
    expect(within(area).getByRole('heading', { name: 'Working' })).toBeInTheDocument();
    expect(within(area).getByText('Step one').tagName).toBe('STRONG');
    fireEvent.click(within(view).getByRole('button', { name: 'Write' }));
    expect(screen.getByRole('textbox', { name: 'My attempt' })).toHaveValue('# Working\n\n**Step one** done');
  });

  it('previews nothing written as such, and says nothing of AI for text that is not the student\'s own', () => {
    render(<Area />);
    fireEvent.click(screen.getByRole('button', { name: 'Preview' }));
    expect(screen.getByText('Nothing written yet.')).toBeInTheDocument();
    expect(screen.queryByText(/Your words\./)).toBeNull();
  });
});

describe('a course material row', () => {
  it('names the material by its class, or by its own type', () => {
    expect(['slides', 'questions', 'solution', 'recording', 'Page', 'File'].map(materialTypeLabel)).toEqual(['Slides', 'Questions', 'Solution', 'Recording', 'Page', 'File']);
    render(
      <ul>
        <MaterialRow title="Lecture 3 slides" note="A file linked inside a Canvas page" type="slides" action={<button type="button">Download</button>} />
      </ul>,
    );
    const row = screen.getByRole('listitem');
    expect(row).toHaveTextContent('Lecture 3 slidesA file linked inside a Canvas pageSlidesDownload');
    expect(within(row).getByRole('button', { name: 'Download' }).parentElement?.className).toMatch(/group-focus-within:opacity-100/);
  });
});
