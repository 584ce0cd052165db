// The "AI use" section of a deadline's details: the assessment's AI rule with
// its explanation and picker, how many uses the log holds, and the statement
// written from them.
import { useEffect, useState } from 'react';
import { AiUseBadge } from './AiUseBadge';
import { RULE_EXPLANATION, RULE_PICKER, keepRule, ruleOf, useNoAi, usePolicy, type RuleLevel } from '@/domain/ai/policy/aiPolicy';
import { NOT_SAVED } from '@/platform/shell/keep';
import { readAiUseEntries, statementText, writeStatementFile, type AiUseEntry } from '@/domain/ai/policy/aiUse';
import { Button, SegmentedControl } from '@/ui';
import type { Assessment } from '@/domain/study';

export function AiUseSection({ assessment, workspaceDir }: { assessment: Assessment; workspaceDir: string | null }) {
  usePolicy();
  const noAi = useNoAi();
  const rule = ruleOf(assessment.id, assessment.ai);
  const [picking, setPicking] = useState(false);
  const [entries, setEntries] = useState<AiUseEntry[] | null>(null);
  const [report, setReport] = useState<string | null>(null);
  const [refused, setRefused] = useState(false);

  useEffect(() => {
    let live = true;
    setEntries(null);
    setReport(null);
    readAiUseEntries({ id: assessment.id, name: assessment.name, workspaceDir }).then(
      (list) => live && setEntries(list),
      () => live && setEntries([]),
    );
    return () => {
      live = false;
    };
  }, [assessment.id, assessment.name, workspaceDir]);

  const count = entries?.length ?? 0;
  const showPicker = picking || rule === 'unknown';
  const canWrite = count > 0 || (!noAi && rule !== 'not-allowed' && rule !== 'unknown');

  const write = async () => {
    const list = entries ?? [];
    if (list.length === 0) {
      setReport('Nothing is logged for this task yet, so there is nothing to acknowledge. Each AI request you make for it is logged as you go.');
      return;
    }
    const about = { name: assessment.name, unit: assessment.unit };
    const statement = statementText(about, list, { appendix: true });
    let copied = false;
    try {
      await navigator.clipboard.writeText(statement);
      copied = true;
    } catch {
      copied = false;
    }
    const first = copied ? 'Copied.' : 'Select the statement to copy it.';
    if (!workspaceDir) {
      setReport(`${first} Start a workspace to keep a copy beside your work.`);
      return;
    }
    try {
      const saved = await writeStatementFile(workspaceDir, about, list, { appendix: true });
      if (!saved) setReport(first);
      else if (saved.how === 'written') setReport(`${first} Saved as ${saved.file} in your workspace, with the record of each use.`);
      else if (saved.how === 'updated') setReport(`${first} Updated ${saved.file} in your workspace. Anything you wrote outside Tessel's part is kept.`);
      else setReport(`${first} Your ai-statement.md has your own changes, so this one is saved beside it as ${saved.file}.`);
    } catch (error) {
      setReport(`${first} ${error instanceof Error ? error.message : String(error)}`);
    }
  };

  return (
    <section aria-label="AI use" className="flex flex-col gap-2">
      <div className="flex items-center justify-between gap-2">
        <h3 className="text-small font-semibold text-[var(--ink)]">AI use</h3>
        {rule !== 'unknown' && (
          <Button size="xs" variant="ghost" onClick={() => setPicking((p) => !p)}>
            {picking ? 'Cancel' : 'Change'}
          </Button>
        )}
      </div>
      <div className="flex items-start gap-2">
        <span className="shrink-0">
          <AiUseBadge assessment={assessment} />
        </span>
        <p className="text-small text-[var(--text-2)]">{RULE_EXPLANATION[rule]}</p>
      </div>
      {showPicker && (
        <div className="flex flex-col gap-1">
          <span className="text-small text-[var(--text-3)]">The rule in your unit outline</span>
          <SegmentedControl<RuleLevel>
            label="The rule in your unit outline"
            size="sm"
            value={rule}
            options={RULE_PICKER.map((o) => ({ value: o.rule, label: o.label }))}
            onChange={(value) => {
              setRefused(false);
              // The picker stays open on the rule that is stored when the new one was not kept.
              void keepRule(assessment.id, value, 'student').then((kept) => {
                if (kept) setPicking(false);
                else setRefused(true);
              });
            }}
          />
        </div>
      )}
      {refused && showPicker && (
        <p role="alert" className="text-small text-[var(--urgent-text)]">
          {NOT_SAVED}
        </p>
      )}
      {entries !== null && (
        <p className="text-small text-[var(--text-2)]">
          Your AI-use log has {count} {count === 1 ? 'entry' : 'entries'} for this task.
        </p>
      )}
      {entries !== null && canWrite && (
        <div className="flex flex-col gap-1">
          <div>
            <Button size="sm" variant="secondary" onClick={() => void write()}>
              Write my AI statement
            </Button>
          </div>
          {report && (
            <p role="status" className="text-small text-[var(--text-2)]">
              {report}
            </p>
          )}
        </div>
      )}
    </section>
  );
}
