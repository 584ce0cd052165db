// The tools the model is offered in an ask, with the descriptions and input
// schemas sent to the API, in the order they are offered.
import { UNIVERSITY_CITY } from '@/domain/notes/time';
import type { ToolSpec } from '@/domain/ai/prompt/builder';
import { artifactToolSpecs, projectToolSpecs, type AskScope } from '../ask/neighbours';

type Props = Record<string, Record<string, unknown>>;

function schema(properties: Props = {}, required: string[] = []): Record<string, unknown> {
  const out: Record<string, unknown> = { type: 'object', properties, additionalProperties: false };
  if (required.length) out.required = required;
  return out;
}

const str = (description?: string) => (description ? { type: 'string', description } : { type: 'string' });

export const CANVAS_TOOLS: ToolSpec[] = [
  {
    name: 'list_units',
    description: "List the student's current Canvas units: unit code, name, term and current Canvas score (percent, may be null).",
    input_schema: schema(),
  },
  {
    name: 'list_assessments',
    description:
      'List assessments from Canvas with id, due date (ISO 8601, UTC), approximate weight (percent, null if unknown), status (todo, submitted, marked) and mark (percent). Filter by unit and status.',
    input_schema: schema({
      unit_code: str('Unit code as returned by list_units. Omit for every unit.'),
      status: { type: 'string', enum: ['open', 'submitted', 'marked', 'all'], description: 'open = not yet submitted. Defaults to all.' },
    }),
  },
  {
    name: 'get_assessment_details',
    description: "Get one assessment's full instructions, rubric criteria, points and submission state. Use an id from list_assessments.",
    input_schema: schema({ assessment_id: str() }, ['assessment_id']),
  },
  {
    name: 'get_announcements',
    description: "Get a unit's Canvas announcements from roughly the last four months, newest first.",
    input_schema: schema({ unit_code: str(), limit: { type: 'integer', minimum: 1, maximum: 20 } }, ['unit_code']),
  },
  {
    name: 'list_modules',
    description: "List a unit's Canvas modules and the items in each (lecture slides, readings, quizzes, pages).",
    input_schema: schema({ unit_code: str() }, ['unit_code']),
  },
];

export const NOTES_TOOLS: ToolSpec[] = [
  {
    name: 'search_notes',
    description:
      "Search the student's own notes (lecture notes, unit outlines, study notes, their knowledge base) for words or phrases. Returns note paths, titles and a snippet.",
    input_schema: schema({ query: str("Words to look for, e.g. 'prospect theory' or a unit code plus 'oral'") }, ['query']),
  },
  {
    name: 'read_note',
    description: "Read one note from the student's notes folder by its path (from search_notes), including the notes it links to.",
    input_schema: schema({ path: str() }, ['path']),
  },
];

const SEES_A_CARD = 'This creates nothing: the student sees a card and presses Yes or Not now.';

export const STUDY_BLOCK_TOOL: ToolSpec = {
  name: 'propose_study_block',
  description: `Offer to put one study block on the student's plan for a unit. ${SEES_A_CARD} Use it when a deadline is close and nothing is set aside for it.`,
  input_schema: schema(
    {
      unit_code: str(),
      start: str(`Local start, 'YYYY-MM-DDTHH:MM' in ${UNIVERSITY_CITY} time. No timezone suffix.`),
      minutes: { type: 'integer', minimum: 15, maximum: 240, description: 'How long the block runs.' },
      why: str("One short line saying what you noticed, e.g. 'the quiz closes on Friday'."),
    },
    ['unit_code', 'start', 'minutes', 'why'],
  ),
};

export const PROPOSAL_TOOLS: ToolSpec[] = [
  {
    name: 'propose_assignment_session',
    description: `Offer to open an assignment workspace (brief, rubric, plan and draft in the student's notes folder). ${SEES_A_CARD} Use it when they are asking about an assignment that has no workspace yet. Give assessment_id from list_assessments when you have one, so the brief and rubric come across; otherwise give name.`,
    input_schema: schema(
      {
        unit_code: str('Unit code as returned by list_units.'),
        name: str("What to call the workspace. Use the assessment's own name."),
        assessment_id: str('Id from list_assessments, when the assessment is a real Canvas one.'),
        why: str("One short line saying what you noticed, e.g. 'Brief 2 is due in 9 days and has no workspace'."),
      },
      ['unit_code', 'why'],
    ),
  },
  {
    name: 'propose_notes_session',
    description: `Offer to open a notes session folder for one teaching week of a unit. ${SEES_A_CARD} Use it when they are asking about a lecture or tutorial they have no notes for.`,
    input_schema: schema(
      {
        unit_code: str(),
        week: { type: 'integer', minimum: 0, maximum: 99, description: 'Teaching week number.' },
        stream: { type: 'string', enum: ['lecture', 'tutorial'], description: 'Which of the two streams the session is for.' },
        why: str('One short line saying what you noticed.'),
      },
      ['unit_code', 'week', 'stream', 'why'],
    ),
  },
  {
    name: 'propose_file_note',
    description:
      "Offer to file a new, empty note in the student's notes folder for them to write in. This creates nothing and writes no text of yours: the student sees a card and presses Yes or Not now, and the note opens empty under the title given.",
    input_schema: schema(
      {
        title: str('What the note should be called.'),
        unit_code: str('Unit code the note belongs to. Omit for a note that belongs to no unit.'),
        why: str(),
      },
      ['title', 'why'],
    ),
  },
  STUDY_BLOCK_TOOL,
];

export const PROPOSAL_TOOL_NAMES = new Set(PROPOSAL_TOOLS.map((t) => t.name));
export const ARTIFACT_TOOL_NAMES = new Set(['create_artifact', 'update_artifact']);

export interface ToolSituation {
  hasCanvas: boolean;
  hasVault: boolean;
  scope?: AskScope | null;
  artifacts?: boolean;
}

/** The tools offered, in order: Canvas, notes, proposals, artifacts, then project tools not yet listed. */
export function toolList({ hasCanvas, hasVault, scope, artifacts }: ToolSituation): ToolSpec[] {
  const out: ToolSpec[] = [];
  if (hasCanvas) out.push(...CANVAS_TOOLS);
  if (hasVault) out.push(...NOTES_TOOLS, ...PROPOSAL_TOOLS);
  else if (hasCanvas) out.push(STUDY_BLOCK_TOOL);
  if (artifacts) out.push(...artifactToolSpecs());
  if (scope?.kind === 'project' && hasVault) {
    for (const tool of projectToolSpecs()) if (!out.some((t) => t.name === tool.name)) out.push(tool);
  }
  return out;
}
