import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setNotesEnv } from '@/domain/notes/env';
import { SET_ASIDE } from '@/platform/shell/keep';
import { installTestEnv, ROOT, type TestEnv } from '@/domain/notes/testing';
import {
  blockReason,
  parsePolicy,
  POLICY_KEY,
  POLICY_SET_ASIDE,
  readLevel,
  readPolicy,
  resetPolicyCache,
  ruleOf,
  setNoAi,
  setRule,
  setUnitAi,
  subscribePolicy,
  unitAiOn,
} from './aiPolicy';
import { confirmSend, registerConfirmationHandler, resetSkipList, sendPreview, skipAskingFor } from './sendConfirmation';
import {
  addAiUseEntry,
  dateList,
  entryLine,
  logFileName,
  modelDisplayName,
  parseNoteEntries,
  readAiUseEntries,
  resetAiUseMemory,
  setAiUseAppData,
  statementText,
  writeStatementFile,
  type AiUseEntry,
} from './aiUse';

beforeEach(() => {
  localStorage.clear();
  resetPolicyCache();
  resetSkipList();
});

describe('AI policy', () => {
  it('reads rule levels, old short values included', () => {
    const cases: Array<[unknown, string]> = [
      ['not-allowed', 'not-allowed'],
      [' Limited ', 'limited'],
      ['no', 'not-allowed'],
      ['ok', 'allowed-acknowledge'],
      ['na', 'unknown'],
      ['allowed', 'allowed'],
      ['whatever', 'unknown'],
      ['__proto__', 'unknown'],
      [3, 'unknown'],
    ];
    for (const [value, want] of cases) expect(readLevel(value), String(value)).toBe(want);
  });

  it('reads a damaged record as the default and drops unknown rules', () => {
    expect(parsePolicy('{oops')).toMatchObject({ noAi: false, unitsOff: [] });
    expect(parsePolicy('['.repeat(50) + ']'.repeat(50)).noAi).toBe(false);
    const policy = parsePolicy(
      JSON.stringify({ v: 1, noAi: 'true', unitsOff: ['stat2020', ' COMP1010', 'STAT2020', 7], rules: { a: { rule: 'no', source: 'student', at: 't' }, b: { rule: 'unknown' }, c: 'x' } }),
    );
    expect(policy.noAi).toBe(false);
    expect(policy.unitsOff).toEqual(['COMP1010', 'STAT2020']);
    expect([...policy.rules]).toEqual([['a', { rule: 'not-allowed', source: 'student', at: 't' }]]);
  });

  it('never lets the outline replace the student’s rule', () => {
    const seen = vi.fn();
    const stop = subscribePolicy(seen);
    expect(setRule('a1', 'allowed', 'student', 0)).toBe(true);
    expect(setRule('a1', 'not-allowed', 'outline', 1)).toBe(false);
    expect(ruleOf('a1', 'no')).toBe('allowed');
    expect(setRule('a1', 'allowed', 'student', 2)).toBe(false);
    expect(setRule('a2', 'limited', 'outline', 3)).toBe(true);
    expect(setRule('a2', 'not-allowed', 'student', 4)).toBe(true);
    expect(setRule('a2', 'unknown', 'student', 5)).toBe(true);
    expect(ruleOf('a2', 'ok')).toBe('allowed-acknowledge');
    expect(seen).toHaveBeenCalledTimes(4);
    stop();
    const stored = JSON.parse(localStorage.getItem(POLICY_KEY) ?? '{}');
    expect(stored).toEqual({ v: 1, noAi: false, unitsOff: [], rules: { a1: { rule: 'allowed', source: 'student', at: '1970-01-01T00:00:00.000Z' } } });
  });

  it('answers the block reason in order of precedence', () => {
    setRule('stored-no', 'not-allowed', 'outline');
    setUnitAi('comp1010', false);
    const cases: Array<[Parameters<typeof blockReason>[0], string | null]> = [
      [{ unit: 'Comp1010 ' }, 'unit-off'],
      [{ unit: 'STAT2020', assessmentId: 'stored-no' }, 'not-allowed'],
      [{ unit: 'STAT2020', assessmentId: 'other', rule: 'not-allowed' }, 'not-allowed'],
      [{ unit: 'STAT2020', assessmentId: 'stored-no', rule: 'allowed' }, null],
      [{}, null],
    ];
    for (const [context, want] of cases) expect(blockReason(context), JSON.stringify(context)).toBe(want);
    expect(unitAiOn('comp1010')).toBe(false);
    setNoAi(true);
    expect(blockReason({ unit: 'STAT2020' })).toBe('no-ai-mode');
    setUnitAi('COMP1010', true);
    expect(readPolicy().unitsOff).toEqual([]);
  });

  it('re-reads the record when another window changes it', () => {
    expect(readPolicy().noAi).toBe(false);
    const seen = vi.fn();
    const stop = subscribePolicy(seen);
    localStorage.setItem(POLICY_KEY, JSON.stringify({ v: 1, noAi: true }));
    expect(readPolicy().noAi).toBe(false);
    window.dispatchEvent(new StorageEvent('storage', { key: POLICY_KEY }));
    expect(seen).toHaveBeenCalled();
    expect(readPolicy().noAi).toBe(true);
    stop();
  });
});

describe('an AI policy stored in a shape not read whole', () => {
  const RULE = { rule: 'not-allowed', source: 'student', at: '2026-03-01T00:00:00.000Z' };
  const deep = (n: number) => `${'['.repeat(n)}1${']'.repeat(n)}`;
  const cases: Array<[string, string]> = [
    ['a field nested 12 deep', `{"v":1,"noAi":true,"unitsOff":["ECON1101"],"rules":{"a1":${JSON.stringify(RULE)}},"later":${deep(11)}}`],
    ['a rule with a field nested 12 deep', `{"v":1,"noAi":true,"unitsOff":["ECON1101"],"rules":{"a1":{"rule":"not-allowed","source":"student","at":"2026-03-01T00:00:00.000Z","why":${deep(9)}}}}`],
    ['a record cut short', `{"v":1,"noAi":true,"unitsOff":["ECON1101"],"rules":{"a1":${JSON.stringify(RULE)}},"later":{"a":[1,2`],
    ['a field of the wrong type', `{"v":1,"noAi":true,"unitsOff":["ECON1101", 7],"rules":{"a1":${JSON.stringify(RULE)},"a2":"no"}}`],
    ['a value no reader knows', '{"v":1,"noAi":"yes"}'],
  ];
  const said = vi.fn();
  beforeEach(() => {
    said.mockClear();
    window.addEventListener(SET_ASIDE, said);
  });
  afterEach(() => window.removeEventListener(SET_ASIDE, said));

  it.each(cases)('with %s, reads what it can, and the next change keeps the stored text aside first', (_what, raw) => {
    localStorage.setItem(POLICY_KEY, raw);
    const before = readPolicy();
    if (before.noAi) {
      expect(before.unitsOff).toEqual(['ECON1101']);
      expect(ruleOf('a1')).toBe('not-allowed');
    }
    expect(setUnitAi('stat2020', false)).toBe(true);
    expect(localStorage.getItem(`${POLICY_KEY}.unread`)).toBe(raw);
    expect(said).toHaveBeenCalledTimes(1);
    expect(said.mock.calls[0][0].detail).toBe(POLICY_SET_ASIDE);
    resetPolicyCache();
    expect(readPolicy()).toEqual({ ...before, unitsOff: [...before.unitsOff, 'STAT2020'] });
    // Said once: what is stored now reads whole.
    expect(setNoAi(!before.noAi)).toBe(true);
    expect(said).toHaveBeenCalledTimes(1);
  });

  it('reads No-AI mode and the rule past one field nested 12 deep', () => {
    localStorage.setItem(POLICY_KEY, cases[0][1]);
    expect(blockReason({ unit: 'STAT2020' })).toBe('no-ai-mode');
    expect(ruleOf('a1', 'allowed')).toBe('not-allowed');
  });

  it('keeps a second unread record beside the first, and one already kept is not kept twice', () => {
    for (const raw of ['{"noAi":tru', '{"noAi":true,"x":1', '{"noAi":tru']) {
      localStorage.setItem(POLICY_KEY, raw);
      resetPolicyCache();
      expect(setUnitAi('stat2020', false)).toBe(true);
    }
    expect([localStorage.getItem(`${POLICY_KEY}.unread`), localStorage.getItem(`${POLICY_KEY}.unread.2`), localStorage.getItem(`${POLICY_KEY}.unread.3`)]).toEqual([
      '{"noAi":tru',
      '{"noAi":true,"x":1',
      null,
    ]);
    expect(said).toHaveBeenCalledTimes(2);
  });

  it('writes nothing over a record it could not set aside', () => {
    const raw = cases[0][1];
    localStorage.setItem(POLICY_KEY, raw);
    const original = Storage.prototype.setItem;
    const setItem = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function (this: Storage, key: string, value: string) {
      if (key.startsWith(`${POLICY_KEY}.unread`)) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      original.call(this, key, value);
    });
    try {
      expect(setUnitAi('stat2020', false)).toBe(false);
    } finally {
      setItem.mockRestore();
    }
    expect(localStorage.getItem(POLICY_KEY)).toBe(raw);
    expect(readPolicy().noAi).toBe(true);
    expect(said).not.toHaveBeenCalled();
  });
});

describe('send confirmation', () => {
  const preview = (extra: Partial<Parameters<typeof sendPreview>[0]> = {}) =>
    sendPreview({ model: 'claude-sonnet-5', unit: 'COMP1010', ...extra }, [
      { kind: 'question', label: 'Your question', chars: 12.4 },
      { kind: 'context', label: 'Earlier in this chat', chars: -3 },
    ]);

  it('sums rounded, never negative sizes', () => {
    expect(preview()).toMatchObject({ totalChars: 12, destination: 'Anthropic', items: [{ chars: 12 }, { chars: 0 }] });
  });

  it('says no without asking in No-AI mode or for a blocked unit', async () => {
    const dialog = vi.fn(async () => true);
    const stop = registerConfirmationHandler(dialog);
    setNoAi(true);
    expect(await confirmSend(preview())).toBe(false);
    setNoAi(false);
    setUnitAi('COMP1010', false);
    expect(await confirmSend(preview())).toBe(false);
    expect(dialog).not.toHaveBeenCalled();
    stop();
  });

  it('asks the dialog, skips a unit until quit, and says no without a dialog', async () => {
    expect(await confirmSend(preview())).toBe(false);
    const answers = [false, true];
    const dialog = vi.fn(async () => answers.shift() ?? true);
    const stop = registerConfirmationHandler(dialog);
    expect(await confirmSend(preview())).toBe(false);
    expect(await confirmSend(preview())).toBe(true);
    skipAskingFor('comp1010');
    expect(await confirmSend(preview())).toBe(true);
    expect(dialog).toHaveBeenCalledTimes(2);
    // A Pim project asks every time, skip list or not.
    await confirmSend(preview({ askEveryTime: true }));
    expect(dialog).toHaveBeenCalledTimes(3);
    const failing = registerConfirmationHandler(async () => {
      throw new Error('gone');
    });
    expect(await confirmSend(preview({ unit: 'STAT2020' }))).toBe(false);
    stop(); // not the registered one any more: leaves the newer one in place
    failing();
    expect(await confirmSend(preview({ unit: 'STAT2020' }))).toBe(false);
  });
});

describe('AI-use statement', () => {
  const entry = (when: string, purpose: string, model = 'claude-sonnet-5', excerpt?: string): AiUseEntry => ({
    when,
    tool: 'Claude',
    model,
    publisher: 'Anthropic',
    url: 'https://www.anthropic.com/claude',
    purpose,
    ...(excerpt ? { excerpt } : {}),
  });

  it('names models the way people read them', () => {
    const cases: Array<[string, string]> = [
      ['claude-sonnet-5-5', 'Claude Sonnet 5.5'],
      ['claude-opus-5', 'Claude Opus 5'],
      ['claude-3-5-sonnet-20241022', 'Claude 3.5 Sonnet'],
      ['claude', 'Claude'],
      ['claudette-1', 'claudette-1'],
      ['  gpt-9 ', 'gpt-9'],
    ];
    for (const [id, want] of cases) expect(modelDisplayName(id), id).toBe(want);
  });

  it('writes dates by month and year across boundaries', () => {
    const cases: Array<[string[], string]> = [
      [['2026-05-03T02:00:00Z', '2026-05-05T02:00:00Z'], '3 and 5 May 2026'],
      [['2026-05-09T02:00:00Z', '2026-05-03T02:00:00Z', '2026-05-05T02:00:00Z', '2026-05-05T03:00:00Z'], '3, 5 and 9 May 2026'],
      [['2026-04-30T02:00:00Z', '2026-05-02T02:00:00Z'], '30 April and 2 May 2026'],
      [['2025-12-30T02:00:00Z', '2026-01-02T02:00:00Z'], '30 December 2025 and 2 January 2026'],
      // 14:30 UTC on 30 April is already 1 May at the university.
      [['2026-04-30T14:30:00Z'], '1 May 2026'],
    ];
    for (const [times, want] of cases) expect(dateList(times)).toBe(want);
  });

  it('builds the statement with its uses and the appendix', () => {
    const entries = [
      entry('2026-05-03T02:00:00Z', 'To explain the brief.'),
      entry('2026-05-05T02:00:00Z', 'explain the brief'),
      entry('2026-05-06T02:00:00Z', 'A check of my references', 'claude-opus-5', 'List the sources'),
    ];
    expect(statementText({ name: 'Essay 1', unit: 'COMP1010' }, entries, { appendix: true })).toBe(
      'I acknowledge the use of Claude, versions Claude Sonnet 5 (claude-sonnet-5) and Claude Opus 5 (claude-opus-5), published by Anthropic (https://www.anthropic.com/claude), in preparing Essay 1 (COMP1010). ' +
        'I used it to explain the brief (3 and 5 May 2026) and to a check of my references (6 May 2026).\n\n' +
        'Appendix: record of AI use\n\n' +
        '1. 3 May 2026, 12:00. Claude Sonnet 5: To explain the brief.\n' +
        '2. 5 May 2026, 12:00. Claude Sonnet 5: explain the brief.\n' +
        '3. 6 May 2026, 12:00. Claude Opus 5: A check of my references.\n' +
        '   Excerpt: "List the sources"',
    );
    expect(statementText({}, [entries[0]])).toBe(
      'I acknowledge the use of Claude, version Claude Sonnet 5 (claude-sonnet-5), published by Anthropic (https://www.anthropic.com/claude). I used it to explain the brief (3 May 2026).',
    );
    expect(statementText({ name: 'X' }, [])).toBe('');
  });

  it('keeps comment terminators in the note line from ending the comment', () => {
    const line = entryLine(entry('2026-05-03T02:00:00Z', 'check <!-- this --> part'));
    expect(line.match(/-->/g)).toHaveLength(2);
    expect(line).toContain('check &lt;!-- this --> part.');
    expect(parseNoteEntries(line)[0].purpose).toBe('check <!-- this --> part');
  });
});

describe('AI-use log files', () => {
  let env: TestEnv;
  const APP = '/home/s/.local/share/com.fernwick.tessel';
  const WS = 'COMP1010/Assignments/Essay 1';
  beforeEach(() => {
    env = installTestEnv();
    env.files.dir(APP);
    setAiUseAppData(async () => APP);
    resetAiUseMemory();
  });
  afterEach(() => {
    setNotesEnv(null);
    setAiUseAppData(null);
  });

  it('lands two uses logged at the same moment, in order, in the workspace note', async () => {
    const ref = { id: '123:456', name: 'Essay 1', workspaceDir: WS };
    const results = await Promise.all([
      addAiUseEntry(ref, { model: 'claude-sonnet-5', purpose: 'first use', when: '2026-05-03T02:00:00Z' }),
      addAiUseEntry(ref, { model: 'claude-sonnet-5', purpose: 'second use', when: '2026-05-03T02:01:00Z', excerpt: 'quoted\nbit' }),
    ]);
    expect(results.map((r) => r.where)).toEqual(['vault', 'vault']);
    const text = env.files.text(`${ROOT}/${WS}/ai-use.md`) ?? '';
    expect(text.startsWith('---\ntags: [tessel, ai-use]\n---\n\n# AI use: Essay 1\n\nTessel adds a line here')).toBe(true);
    expect(text).toMatch(/- 3 May 2026, 12:00\. Claude Sonnet 5\. first use\. <!-- tessel-ai-use \{.*\} -->\n- 3 May 2026, 12:01\. Claude Sonnet 5\. second use\. <!-- .* -->\n {2}> quoted bit\n$/);
    expect((await readAiUseEntries(ref)).map((e) => e.purpose)).toEqual(['first use', 'second use']);
  });

  it('lands two app-data appends at the same moment, in order', async () => {
    const ref = { id: 'course/7 a' };
    await Promise.all([addAiUseEntry(ref, { model: 'm', purpose: 'one' }), addAiUseEntry(ref, { model: 'm', purpose: 'two' })]);
    const text = env.files.text(`${APP}/ai-use/${logFileName('course/7 a')}`) ?? '';
    expect(logFileName('course/7 a')).toBe('course_7_a.json');
    expect(logFileName('')).toBe('assessment.json');
    expect(text.endsWith('\n')).toBe(true);
    expect(JSON.parse(text)).toMatchObject({ v: 1, assessment: 'course/7 a', entries: [{ purpose: 'one' }, { purpose: 'two' }] });
  });

  it('falls back to app-data without a notes folder, refuses bad input, merges both logs on read', async () => {
    const ref = { id: 'a1', workspaceDir: WS };
    await expect(addAiUseEntry({ id: 'a1', workspaceDir: '../outside' }, { model: 'm', purpose: 'p' })).rejects.toThrow('That path is not inside your notes folder');
    await expect(addAiUseEntry(ref, { model: 'm', purpose: ' \u0007 ' })).rejects.toThrow('Say what the AI was used for');
    await expect(addAiUseEntry(ref, { model: '', purpose: 'p' })).rejects.toThrow('Say which model was used');
    env.settings.vaultPath = '/nowhere';
    expect((await addAiUseEntry(ref, { model: 'm', purpose: 'later', when: '2026-05-04T00:00:00Z' })).where).toBe('app-data');
    env.settings.vaultPath = ROOT;
    await addAiUseEntry(ref, { model: 'm', purpose: 'earlier', when: '2026-05-01T00:00:00Z' });
    await addAiUseEntry({ id: 'a1' }, { model: 'm', purpose: 'EARLIER', when: '2026-05-01T00:00:00Z' });
    expect((await readAiUseEntries(ref)).map((e) => e.purpose)).toEqual(['EARLIER', 'later']);
  });

  it('never writes over an app-data log it cannot parse', async () => {
    env.files.put(`${APP}/ai-use/a2.json`, '{"v": 1, "entries": [');
    await addAiUseEntry({ id: 'a2' }, { model: 'm', purpose: 'p' });
    const kept = env.files.tree(`${APP}/ai-use`).filter((n) => n.includes('unreadable'));
    expect(kept).toHaveLength(1);
    expect(env.files.text(`${APP}/ai-use/${kept[0]}`)).toBe('{"v": 1, "entries": [');
  });

  it('writes, updates, and goes beside a statement the student changed', async () => {
    const e1 = { when: '2026-05-03T02:00:00Z', tool: 'Claude', model: 'claude-sonnet-5', publisher: 'Anthropic', url: 'u', purpose: 'plan' } as AiUseEntry;
    const e2 = { ...e1, when: '2026-05-05T02:00:00Z', purpose: 'check' };
    const about = { name: 'Essay 1', unit: 'COMP1010' };
    expect(await writeStatementFile(WS, about, [e1])).toMatchObject({ file: 'ai-statement.md', how: 'written' });
    const path = `${ROOT}/${WS}/ai-statement.md`;
    env.files.put(path, `My own preface.\n\n${env.files.text(path)}`);
    expect(await writeStatementFile(WS, about, [e1, e2])).toMatchObject({ file: 'ai-statement.md', how: 'updated' });
    const updated = env.files.text(path) ?? '';
    expect(updated.startsWith('My own preface.\n\n# AI acknowledgement\n\n<!-- Tessel writes')).toBe(true);
    expect(updated).toContain(`\n${statementText(about, [e1, e2])}\n<!-- End of what Tessel writes -->\n`);
    env.files.put(path, updated.replace('I used it', 'I used it carefully'));
    expect(await writeStatementFile(WS, about, [e1, e2])).toMatchObject({ file: 'ai-statement 2.md', how: 'beside', path: `${WS}/ai-statement 2.md` });
    expect(env.files.text(path)).toContain('carefully');
    expect(await writeStatementFile(WS, about, [])).toBeNull();
  });

  it('keeps the log in memory outside the desktop app', async () => {
    env.desktop = false;
    await addAiUseEntry({ id: 'a3', workspaceDir: WS }, { model: 'm', purpose: 'p' });
    expect(await readAiUseEntries({ id: 'a3' })).toHaveLength(1);
    expect(env.files.tree(APP)).toEqual([]);
  });
});
