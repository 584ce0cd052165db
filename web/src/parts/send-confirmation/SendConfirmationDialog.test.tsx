import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it } from 'vitest';
import { StudyDataProvider } from '@/domain/study';
import { resetPolicyCache, setRule } from '@/domain/ai/policy/aiPolicy';
import { confirmSend, resetSkipList, sendPreview, type SendPreview } from '@/domain/ai/policy/sendConfirmation';
import { AiUseBadge } from '@/parts/deadlines/AiUseBadge';
import { SendConfirmationDialog } from './SendConfirmationDialog';

const preview = (unit: string | null, extra: Partial<SendPreview> = {}) =>
  sendPreview({ model: 'claude-sonnet-5', unit, assessmentId: 'a1', assessmentName: 'Essay 1', ...extra }, [
    { kind: 'question', label: 'Your question', chars: 1 },
    { kind: 'file', label: 'diagram.png', chars: 0 },
    { kind: 'notes', label: '2 saved memory notes', chars: 12345 },
  ]);

function mount() {
  return render(
    <StudyDataProvider>
      <SendConfirmationDialog />
    </StudyDataProvider>,
  );
}

beforeEach(() => {
  localStorage.clear();
  resetPolicyCache();
  resetSkipList();
});

describe('send confirmation dialog', () => {
  it('shows what will be sent and answers queued requests one by one', async () => {
    const user = userEvent.setup();
    setRule('a1', 'allowed-acknowledge', 'student');
    mount();
    let first!: Promise<boolean>;
    let second!: Promise<boolean>;
    await act(async () => {
      first = confirmSend(preview('comp1010'));
      second = confirmSend(preview('STAT2020', { assessmentId: null, assessmentName: null }));
    });
    const dialog = screen.getByRole('dialog', { name: 'Send this to Anthropic?' });
    expect(screen.getAllByRole('dialog')).toHaveLength(1);
    const text = dialog.textContent ?? '';
    for (const part of ['ToAnthropic', 'Modelclaude-sonnet-5', 'COMP1010Essay 1', 'AI ruleAllowed, acknowledge', 'QuestionYour question1 character', 'Filediagram.pngPicture', '12,345 characters', 'In all3 items, 12,346 characters']) {
      expect(text).toContain(part);
    }
    expect(within(dialog).getByRole('checkbox', { name: "Don't ask again for COMP1010 until you quit Tessel" })).not.toBeChecked();
    await user.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    expect(await first).toBe(false);
    // The second request is still waiting, now on screen.
    const next = await waitFor(() => {
      const open = screen.getAllByRole('dialog').find((d) => d.textContent?.includes('STAT2020'));
      if (!open) throw new Error('the second request is not shown');
      return open;
    });
    expect(next.textContent).toContain('STAT2020');
    expect(next.textContent).not.toContain('AI rule');
    await user.click(within(next).getByRole('checkbox'));
    await user.click(within(next).getByRole('button', { name: 'Send' }));
    expect(await second).toBe(true);
    // Not asked again for that unit until the app quits.
    let third!: Promise<boolean>;
    await act(async () => {
      third = confirmSend(preview('stat2020', { assessmentId: null }));
    });
    expect(await third).toBe(true);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  });

  it('offers no skip for a request that asks every time, and Escape says no', async () => {
    const user = userEvent.setup();
    mount();
    let answer!: Promise<boolean>;
    await act(async () => {
      answer = confirmSend(preview('COMP1010', { askEveryTime: true }));
    });
    expect(screen.queryByRole('checkbox')).toBeNull();
    await user.keyboard('{Escape}');
    expect(await answer).toBe(false);
  });

  it('answers no for every waiting request when it goes away', async () => {
    const view = mount();
    let a!: Promise<boolean>;
    let b!: Promise<boolean>;
    await act(async () => {
      a = confirmSend(preview('COMP1010'));
      b = confirmSend(preview(null));
    });
    view.unmount();
    expect([await a, await b]).toEqual([false, false]);
    expect(await confirmSend(preview(null))).toBe(false);
  });
});

describe('AI-use badge', () => {
  it('shows the stored rule, else the outline value', () => {
    setRule('stored', 'limited', 'student');
    const cases: Array<[{ id: string; ai?: unknown }, string]> = [
      [{ id: 'stored', ai: 'no' }, 'Limited AI'],
      [{ id: 'x', ai: 'no' }, 'No AI'],
      [{ id: 'x', ai: 'ok' }, 'Allowed, acknowledge'],
      [{ id: 'x', ai: 'allowed' }, 'Allowed'],
      [{ id: 'x', ai: 'na' }, 'Check outline'],
      [{ id: 'x' }, 'Check outline'],
    ];
    for (const [assessment, want] of cases) {
      const { container, unmount } = render(<AiUseBadge assessment={assessment} />);
      expect(container.textContent, JSON.stringify(assessment)).toBe(want);
      unmount();
    }
  });
});
