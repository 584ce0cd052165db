// Paths of earlier layouts of the workspace, mapped onto current ones so that
// stored tabs, old links and the persona's intents keep working.
import {
  deadlines,
  isSettingsSection,
  isStream,
  isUnitCode,
  revise,
  settings,
  teachingWeek,
  unit,
  unitAssessments,
  units,
  unitWeeks,
  type Stream,
} from './routes';

export interface CurrentClass {
  unit: string;
  week: number | null;
  stream: Stream;
}

export interface StudyTarget {
  tab?: string | null;
  unit?: string | null;
  week?: number | null;
  stream?: Stream | null;
  workspace?: string | null;
}

export function studyTargetPath({ tab, unit: code, week, stream, workspace }: StudyTarget): string {
  switch (tab ?? 'home') {
    case 'exams':
      return revise(code);
    case 'notes':
      return code ? unitWeeks(code, week, stream) : units();
    case 'assignments': {
      const first = workspace ? workspace.split('/')[0] : '';
      const target = code || (isUnitCode(first) ? first : '');
      return target ? unitAssessments(target.toUpperCase(), workspace) : deadlines();
    }
    default:
      return code ? unit(code) : units();
  }
}

function carry(target: string, query: URLSearchParams, drop: string[] = []): string {
  const [path, own = ''] = target.split('?');
  const result = new URLSearchParams(own);
  const ownKeys = new Set(result.keys());
  for (const [key, value] of query) {
    if (drop.includes(key) || ownKeys.has(key)) continue;
    result.append(key, value);
  }
  const text = result.toString();
  return text ? `${path}?${text}` : path;
}

/** The current form of an old path, or null when the path is current or unknown. */
export function legacyPath(input: string, context: { currentClass?: CurrentClass | null } = {}): string | null {
  const at = input.indexOf('?');
  let path = at < 0 ? input : input.slice(0, at);
  const query = new URLSearchParams(at < 0 ? '' : input.slice(at + 1));
  if (path.length > 1) path = path.replace(/\/+$/, '');
  if (path === '') path = '/';

  switch (path) {
    case '/':
    case '/inbox':
      return carry('/today', query);
    case '/assignments':
      return carry('/deadlines', query);
    case '/marks':
    case '/library':
      return carry('/units', query);
    case '/assistant':
    case '/ask':
      return carry('/pim', query);
    case '/privacy':
      return carry(settings('privacy'), query);
    case '/settings':
      return carry(settings(), query);
    case '/study/revise':
      return carry(revise(query.get('unit')), query, ['unit']);
    case '/study': {
      const raw = query.get('tab');
      const tab = raw === 'revise' ? 'exams' : raw && ['notes', 'assignments', 'exams', 'home'].includes(raw) ? raw : 'home';
      const code = query.get('unit');
      const stream = query.get('stream');
      const target = studyTargetPath({
        tab,
        unit: isUnitCode(code) ? code : null,
        workspace: query.get('workspace'),
        week: teachingWeek(query.get('week')),
        stream: isStream(stream) ? stream : null,
      });
      return carry(target, query, ['tab', 'unit', 'workspace', 'week', 'stream']);
    }
  }
  if (path === '/lecture' || path.startsWith('/lecture/')) {
    const week = teachingWeek(query.get('week'));
    const s = query.get('stream');
    const stream: Stream = isStream(s) ? s : 'lecture';
    const code = query.get('unit');
    let target: string;
    if (isUnitCode(code)) target = unitWeeks(code, week, stream);
    else if (context.currentClass && isUnitCode(context.currentClass.unit)) {
      const cls = context.currentClass;
      target = unitWeeks(cls.unit, cls.week, cls.stream);
    } else target = units();
    return carry(target, query, ['unit', 'week', 'stream']);
  }
  if (path.startsWith('/settings/')) {
    return isSettingsSection(path.slice('/settings/'.length)) ? null : carry(settings(), query);
  }
  return null;
}

export function mappedOrSame(input: string, context: { currentClass?: CurrentClass | null } = {}): string {
  return legacyPath(input, context) ?? input;
}
