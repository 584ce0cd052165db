// "Dump notes": notes the student already has, read, given a unit and a week,
// and filed into the notes folder in one go.
import { useRef, useState } from 'react';
import { BLOCK_TEXT, blockReason, useNoAi, usePolicy } from '@/domain/ai/policy/aiPolicy';
import { draftSet } from '@/domain/assistant/studySets/draftSet';
import { fileSet, invalidateReviseSources } from '@/domain/revision';
import { isSetupMessage } from '@/domain/ai/setupCheck';
import type { Live } from '@/domain/study';
import { BusyButton, Button, Card, SectionHeader, TextField, cn } from '@/ui';
import { useFileDrop } from '@/ui/useFileDrop';
import { extractFile } from '@/domain/documents/extractClient';
import { importExists, importFile, noteExists, writeNote } from '@/domain/notes';
import {
  ACCEPT_ATTR,
  LOOSE,
  extensionOf,
  importOne,
  unitVerdict,
  weekOfFile,
  type Accepted,
  type ImportOps,
} from './notesImport';
import { plural } from '@/domain/units/rules';
import { messageOf } from './useUnitData';

type Stage = 'reading' | 'read' | 'failed' | 'skipped' | 'filing' | 'filed';

interface Row {
  id: string;
  file: File;
  name: string;
  ext: Accepted | null;
  stage: Stage;
  text: string;
  note: string;
  unit: string | null;
  week: string;
  paths: string[];
  message: string;
}

const OPS: ImportOps = { writeNote, importFile, noteExists, importExists };
/** A file's bytes; through a reader where the file has no arrayBuffer of its own. */
function bytesOf(file: File): Promise<Uint8Array> {
  if (typeof file.arrayBuffer === 'function') return file.arrayBuffer().then((b) => new Uint8Array(b));
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(new Error(`${file.name} could not be read`));
    reader.readAsArrayBuffer(file);
  });
}

type ModelLive = Pick<Live, 'desktop' | 'ai' | 'models'>;

export function NotesImport({
  units,
  desktop,
  live = { desktop, ai: false, models: null },
  toast,
  onClose,
  ops = OPS,
}: {
  units: readonly string[];
  desktop: boolean;
  /** Whether Claude can be asked, for the study set made from what was filed. */
  live?: ModelLive;
  toast: (t: string) => void;
  onClose: () => void;
  ops?: ImportOps;
}) {
  const [rows, setRows] = useState<Row[]>([]);
  const [busy, setBusy] = useState(false);
  const counter = useRef(0);
  const patch = (id: string, fields: Partial<Row>) => setRows((rs) => rs.map((r) => (r.id === id ? { ...r, ...fields } : r)));

  const verdictOf = (r: Row) => unitVerdict(r.name, r.text, units);
  const unitOf = (r: Row): string | null => r.unit ?? verdictOf(r).unit;
  const importable = rows.filter((r) => (r.stage === 'read' || r.stage === 'failed') && unitOf(r) !== null);
  const weekOf = (r: Row) => {
    const n = Number(r.week.trim());
    return r.week.trim() && Number.isInteger(n) && n >= 1 && n <= 13 ? n : null;
  };

  const drop = useFileDrop((files) => add(files));
  const add = (files: FileList | File[] | null) => {
    if (!files) return;
    const added: Row[] = [...files].map((file) => {
      counter.current += 1;
      const ext = extensionOf(file.name);
      const week = weekOfFile(file.name);
      return {
        id: `d${counter.current}`,
        file,
        name: file.name,
        ext,
        stage: ext ? 'reading' : 'skipped',
        text: '',
        note: '',
        unit: null,
        week: week === null ? '' : String(week),
        paths: [],
        message: ext ? '' : 'Tessel imports md, txt, docx and pdf',
      };
    });
    setRows((rs) => [...rs, ...added]);
    for (const row of added) {
      if (row.stage !== 'reading') continue;
      void (async () => {
        try {
          const bytes = await bytesOf(row.file);
          const result = await extractFile(bytes, { name: row.name, cache: false });
          const blank = !result.text.trim();
          const note = result.truncated ? 'cut short at the extraction limit' : blank ? result.note || 'no text in it' : '';
          patch(row.id, { stage: 'read', text: result.text, note });
        } catch (error) {
          patch(row.id, { stage: 'failed', message: messageOf(error) });
        }
      })();
    }
  };

  const run = async () => {
    setBusy(true);
    let filed = 0;
    let failed = 0;
    const today = new Date();
    for (const r of importable) {
      const chosen = unitOf(r);
      const unit = chosen === LOOSE ? null : chosen;
      patch(r.id, { stage: 'filing' });
      try {
        const bytes = await bytesOf(r.file);
        const text = r.ext === 'md' ? new TextDecoder().decode(bytes) : r.text;
        const got = await importOne({ name: r.name, bytes, unit, week: unit ? weekOf(r) : null, text, today }, ops);
        patch(r.id, { stage: 'filed', paths: [got.copy, got.note].filter((p): p is string => !!p) });
        filed += 1;
      } catch (error) {
        patch(r.id, { stage: 'failed', message: messageOf(error) });
        failed += 1;
      }
    }
    setBusy(false);
    toast(failed > 0 ? `${filed} filed, ${failed} failed` : `${plural(filed, 'note')} filed`);
  };

  const status = (r: Row): string => {
    if (r.stage === 'filed') return `Filed at ${r.paths[r.paths.length - 1]}`;
    if (r.stage === 'failed' || r.stage === 'skipped') return r.message || 'Could not be read';
    if (r.stage === 'filing') return 'Filing';
    if (r.stage === 'reading') return r.ext ?? '';
    const v = verdictOf(r);
    const parts: string[] = [r.ext ?? ''];
    if (v.reason === 'several') parts.push('more than one unit in it');
    else if (v.reason === 'unknown') parts.push(`${v.found[0]} is not one of your units`);
    else if (v.reason === 'none') parts.push('no unit code in it');
    else parts.push(v.source === 'name' ? 'from the file name' : 'from the text');
    const unit = unitOf(r);
    const week = weekOf(r);
    if (unit && unit !== LOOSE) parts.push(week !== null ? `goes with week ${week} notes` : 'no week, so Revise and Exams will not see it');
    if (r.note) parts.push(r.note);
    return parts.filter(Boolean).join(', ');
  };

  const filedCount = rows.filter((r) => r.stage === 'filed').length;
  const needUnit = rows.filter((r) => r.stage !== 'skipped' && unitOf(r) === null).length;
  const meta = busy ? `${filedCount} of ${rows.length} filed` : needUnit > 0 ? `${needUnit} need a unit` : plural(rows.length, 'file');

  return (
    <div className="flex flex-col gap-[var(--gap-card)]">
      <div className="flex items-center justify-between gap-2">
        <h2 className="text-title text-[var(--ink)]">Dump notes</h2>
        <div className="flex gap-2">
          <Button size="sm" variant="ghost" onClick={onClose}>
            Close
          </Button>
          <Button size="sm" variant="primary" disabled={busy || importable.length === 0} onClick={() => void run()}>
            {busy ? 'Importing' : importable.length > 0 ? `Import ${importable.length}` : 'Import'}
          </Button>
        </div>
      </div>
      <Card
        tier="well"
        className="flex flex-col items-center gap-2 text-center"
        {...drop.handlers}
      >
        <p className="text-body text-[var(--ink)]">Drop notes you already have, and they are filed by unit.</p>
        <p className="text-small text-[var(--text-2)]">md, txt, docx and pdf. Not photos and not handwriting.</p>
        <label className="cursor-pointer text-small text-[var(--link)] hover:underline">
          Choose files
          <input
            type="file"
            multiple
            accept={ACCEPT_ATTR}
            aria-label="Notes to import"
            className="sr-only"
            onChange={(e) => {
              add(e.target.files);
              e.target.value = '';
            }}
          />
        </label>
      </Card>
      {rows.length > 0 && (
        <Card className="flex flex-col gap-2" aria-label="Files">
          <SectionHeader title="Files" meta={meta} />
          <ul className="flex flex-col">
            {rows.map((r) => {
              const v = verdictOf(r);
              const locked = r.stage === 'filed' || r.stage === 'skipped';
              return (
                <li key={r.id} data-row={r.id} className="flex flex-wrap items-center gap-3 border-t border-[var(--line)] py-2">
                  <span className="flex min-w-0 flex-1 flex-col">
                    <span className="truncate text-body text-[var(--ink)]">{r.name}</span>
                    <span className={cn('text-small', r.stage === 'failed' ? 'text-[var(--urgent)]' : 'text-[var(--text-2)]')}>{status(r)}</span>
                  </span>
                  <span className="text-small text-[var(--text-3)]">{v.found.length > 0 ? v.found.join(', ') : 'Nothing'}</span>
                  <select
                    aria-label={`Unit for ${r.name}`}
                    disabled={locked}
                    value={unitOf(r) ?? ''}
                    onChange={(e) => patch(r.id, { unit: e.target.value || null })}
                    className="rounded border border-[var(--line)] bg-transparent px-2 py-1 text-small"
                  >
                    <option value="">Choose</option>
                    {units.map((u) => (
                      <option key={u} value={u}>
                        {u}
                      </option>
                    ))}
                    <option value={LOOSE}>{LOOSE}</option>
                  </select>
                  <span className="w-16 shrink-0">
                    <TextField
                      aria-label={`Week for ${r.name}`}
                      inputMode="numeric"
                      disabled={locked}
                      value={r.week}
                      onChange={(e) => patch(r.id, { week: e.target.value })}
                    />
                  </span>
                </li>
              );
            })}
          </ul>
          <p className="text-small text-[var(--text-3)]">
            {desktop
              ? "A note with a week is filed with that week's notes, where Revise and Exams read it. Without one it goes in Notes/Imported, where Brain and search do."
              : 'In the desktop app these are written into your notes folder. Here they are read only.'}
          </p>
        </Card>
      )}
      {filedCount > 0 && (
        <ImportStudySet
          filed={rows.filter((r) => r.stage === 'filed').map((r) => ({ name: r.name, text: r.text, unit: unitOf(r) === LOOSE ? null : unitOf(r) }))}
          live={live}
          toast={toast}
        />
      )}
    </div>
  );
}

const messageText = (e: unknown) => (e instanceof Error && e.message ? e.message : String(e));

/** The filed notes' texts turned into study cards, which wait in Revise for the student to approve them. */
export function ImportStudySet({ filed, live, toast }: { filed: ReadonlyArray<{ name: string; text: string; unit: string | null }>; live: ModelLive; toast: (t: string) => void }) {
  const noAi = useNoAi();
  usePolicy();
  const [busy, setBusy] = useState(false);
  const [path, setPath] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const withText = filed.filter((f) => f.text.trim());
  if (withText.length === 0 || noAi) return null;
  const first = withText[0].unit;
  const unit = first !== null && withText.every((f) => f.unit === first) ? first : null;
  const block = blockReason({ unit });
  const model = live.desktop && live.ai;
  const files = plural(withText.length, 'file');
  const beside = block ? BLOCK_TEXT[block] : model ? `${files}, cards for you to approve into ${unit ? `${unit}/Revise` : 'Revise'}` : 'Add your Claude API key in Settings to use this.';

  const make = async () => {
    setError(null);
    setBusy(true);
    try {
      const request = { unit, title: unit ? `${unit} imported notes` : 'Imported notes', material: withText.map((f) => ({ name: f.name, text: f.text })), cards: 12, questions: 0 };
      const set = await draftSet(request, { models: live.models, now: Date.now(), kind: 'file' });
      if (!set) return;
      if (set.cards.length === 0) throw new Error('That reply had no cards in it.');
      const stored = await fileSet(set);
      invalidateReviseSources();
      setPath(stored.path);
      toast('Study set filed');
    } catch (e) {
      setError(messageText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Card role="region" className="flex flex-col gap-2" aria-label="Study set from these">
      <div className="flex flex-wrap items-center gap-3">
        <BusyButton variant="secondary" busy={busy} busyLabel="Generating" disabled={!model || block !== null} onClick={() => void make()}>
          Make a study set from these
        </BusyButton>
        <span className="text-small text-[var(--text-2)]">{beside}</span>
      </div>
      {path && <p className="text-small text-[var(--text-2)]">{`Filed at ${path}`}</p>}
      {error && (
        <div role="alert" className="text-small text-[var(--urgent)]">
          <p className="font-medium">{isSetupMessage(error) ? 'Pim is not set up yet' : 'That did not generate'}</p>
          <p>{error}</p>
        </div>
      )}
    </Card>
  );
}
