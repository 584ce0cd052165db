import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startCanvasStandin, type CanvasStandin } from '../../../../e2e/standins/canvas.mjs';
import { installStandin, type TestCanvas } from './testing';
import {
  CanvasError,
  TOKEN_REJECTED,
  assessmentsOf,
  cleanUnitName,
  courseIdOf,
  currentUnits,
  forgetSnapshot,
  getAnnouncements,
  getAssessmentDetails,
  htmlToText,
  isTokenRejected,
  listAssessments,
  announcementsFetch,
  nextPage,
  pagedGet,
  pageFileIds,
  roundHalfEven,
  snapshot,
  submission,
  unitCodeIn,
} from './index';

const NOW = Date.UTC(2025, 3, 10, 1, 0, 0);
let standin: CanvasStandin;
let t: TestCanvas;

beforeAll(async () => {
  standin = await startCanvasStandin({ now: NOW, pageSize: 3 });
});
afterAll(async () => {
  await standin?.close();
});
beforeEach(() => {
  standin.foreignNext = null;
  standin.failures.clear();
  standin.clientToken = null;
  t = installStandin(standin, NOW);
});

const messageOf = async (promise: Promise<unknown>) => promise.then(() => 'resolved', (e: unknown) => (e instanceof Error ? `${e.name}: ${e.message}` : String(e)));

describe('paged GET', () => {
  it('follows the Link header across pages, keeping the query and gathering every item', async () => {
    const courses = (await pagedGet('/courses', { 'include[]': ['term', 'total_scores'], per_page: 100 })) as Array<{ id: number }>;
    expect(courses.map((c) => c.id)).toEqual([101, 102, 103, 104, 105, 106, 107]);
    expect(t.requests.map((r) => r.path)).toEqual(['/api/v1/courses', '/api/v1/courses', '/api/v1/courses']);
    expect(t.requests[0].query).toEqual([['include[]', 'term'], ['include[]', 'total_scores'], ['per_page', '100']]);
    expect(t.requests[2].query).toEqual([['include[]', 'term'], ['include[]', 'total_scores'], ['per_page', '100'], ['page', '3']]);
  });

  it('gives an empty list for an empty page', async () => {
    expect(await pagedGet('courses/103/modules', { 'include[]': 'items' })).toEqual([]);
  });

  it('stops quietly at the page limit', async () => {
    const courses = (await pagedGet('courses', {}, { maxPages: 2 })) as unknown[];
    expect(courses).toHaveLength(6);
    expect(t.requests).toHaveLength(2);
  });

  it('does not follow a next link that points off the Canvas host', async () => {
    standin.foreignNext = 'evil.example.com';
    const courses = (await pagedGet('courses')) as unknown[];
    expect(courses).toHaveLength(3);
    expect(t.requests).toHaveLength(1);
    expect(standin.requests.filter((r) => r.host === 'evil.example.com')).toEqual([]);
  });

  it.each([
    ['<https://canvas.harbourside.edu.au/api/v1/courses?page=2&per_page=3>; rel="next"', '/api/v1/courses', [['page', '2'], ['per_page', '3']]],
    ['<https://x.instructure.com/api/v1/a?include%5B%5D=term>;rel="next"', '/api/v1/a', [['include[]', 'term']]],
    ['<https://lms.harbourside.edu.au/api/v1/a>; rel="current",<https://lms.harbourside.edu.au/api/v1/b>; rel="next"', '/api/v1/b', []],
    ['<https://harbourside.edu.au/api/v1/a>; rel="next"', null, null],
    ['<https://instructure.com.evil.net/api/v1/a>; rel="next"', null, null],
    ['<http://canvas.harbourside.edu.au/api/v1/a>; rel="next"', null, null],
    ['<https://me:pw@canvas.harbourside.edu.au/api/v1/a>; rel="next"', null, null],
    ['<https://canvas.harbourside.edu.au/login?next=/api/v1/a>; rel="next"', null, null],
    ['<https://canvas.harbourside.edu.au/api/v1/a>; rel="last"', null, null],
    ['<not a url>; rel="next"', null, null],
  ])('next link %s', (link, path, query) => {
    const next = nextPage(link);
    expect(next ? next.path : null).toBe(path);
    if (next) expect(next.query).toEqual(query);
  });

  it.each([
    ['a rejected token', () => { standin.clientToken = 'other'; }, 'courses', `CanvasError: ${TOKEN_REJECTED}`, 401],
    ['an HTML error page', () => standin.failures.set('/api/v1/courses/101/modules', 503), 'courses/101/modules', 'CanvasError: Canvas returned 503 for courses/101/modules', 503],
    ['a course numbered 401 that is not there', () => {}, 'courses/401/modules', 'CanvasError: Canvas returned 404 for courses/401/modules', 404],
    ['an HTML page with a 200', () => standin.failures.set('/api/v1/courses/101/modules', 200), 'courses/101/modules', 'CanvasError: Canvas returned non-JSON for courses/101/modules', null],
  ])('%s gives the sentence and the status as a field', async (_name, arrange, path, message, status) => {
    arrange();
    const error = await pagedGet(path).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(CanvasError);
    expect(`CanvasError: ${(error as CanvasError).message}`).toBe(message);
    expect((error as CanvasError).status).toBe(status);
    expect(isTokenRejected(error)).toBe(status === 401);
  });

  it('turns a native refusal into a CanvasError with its text, and refuses outside the desktop app', async () => {
    t.request = async () => {
      throw "Couldn't reach canvas.harbourside.edu.au (timed out)";
    };
    expect(await messageOf(pagedGet('courses'))).toBe("CanvasError: Couldn't reach canvas.harbourside.edu.au (timed out)");
    t.request = async () => {
      throw { message: 'Invalid Canvas base URL in Settings' };
    };
    expect(await messageOf(pagedGet('courses'))).toBe('CanvasError: Invalid Canvas base URL in Settings');
    t.desktop = false;
    expect(await messageOf(snapshot())).toBe('CanvasError: Canvas is only available in the Tessel desktop app');
  });
});

describe('units', () => {
  it.each([
    ['ABCD1234 - Foundations of Computing (2025)', 'ABCD1234', 'Foundations of Computing'],
    ['ABCD1234', 'ABCD1234', 'ABCD1234'],
    ['Foundations [S1 2024] | ABCD1234', 'ABCD1234', 'Foundations'],
    ['ABCD1234: Data (Online) (2031)', 'ABCD1234', 'Data (Online)'],
    ['Intro ABCD1234 (1999)', 'ABCD1234', 'Intro  (1999)'],
  ])('the name %s reads as %s', (name, code, cleaned) => {
    expect(cleanUnitName(name, code)).toBe(cleaned);
  });

  it.each([
    ['ABCD1234', 'ABCD1234'],
    ['xABCD1234', null],
    ['ABCD12345', null],
    ['abcd1234', null],
    ['BIOL2001 | Cell Biology', 'BIOL2001'],
    [42, null],
  ])('the code in %s is %s', (value, code) => {
    expect(unitCodeIn(value)).toBe(code);
  });

  it('keeps the courses in term with a code, from the name when the course code has none', async () => {
    const units = await currentUnits();
    expect(units.map(({ id, code, name, term, score, dated }) => ({ id, code, name, term, score, dated }))).toEqual([
      { id: '101', code: 'ABCD1234', name: 'Foundations of Computing', term: 'Semester 1', score: 78.5, dated: true },
      { id: '102', code: 'BIOL2001', name: 'Cell Biology', term: 'Semester 1', score: null, dated: true },
      // Undated, but sharing its code with a dated course: kept for its assessments.
      { id: '103', code: 'ABCD1234', name: 'Foundations sandbox', term: 'Default Term', score: null, dated: false },
    ]);
  });
});

describe('marks and weights', () => {
  it.each([
    [85, 0, 85],
    [87.5, 0, 88],
    [86.5, 0, 86],
    [7.5, 1, 7.5],
    [100 / 3, 1, 33.3],
    [2.25, 1, 2.2],
  ])('half-even rounding of %s to %s places is %s', (value, decimals, result) => {
    expect(roundHalfEven(value, decimals)).toBe(result);
  });

  it('gives marks from scores, spreads a group weight over its assignments and leaves zero-weight groups unweighted', async () => {
    const [unit] = await currentUnits();
    const list = await assessmentsOf(unit);
    const rows = list.map(({ id, name, status, mark, weight, group, groupWork, due }) => ({ id, name, status, mark, weight, group, groupWork, due }));
    expect(rows).toEqual([
      { id: '101:1001', name: 'Essay 1', status: 'marked', mark: 85, weight: 7.5, group: 'Assignments', groupWork: undefined, due: expect.any(String) },
      { id: '101:1002', name: 'Essay 2', status: 'marked', mark: 88, weight: 7.5, group: 'Assignments', groupWork: undefined, due: expect.any(String) },
      { id: '101:1003', name: 'Participation', status: 'marked', mark: 'complete', weight: 7.5, group: 'Assignments', groupWork: undefined, due: expect.any(String) },
      { id: '101:1004', name: 'Group project', status: 'submitted', mark: null, weight: 7.5, group: 'Assignments', groupWork: true, due: expect.any(String) },
      { id: '101:1006', name: 'Final exam', status: 'todo', mark: null, weight: 70, group: 'Final exam', groupWork: undefined, due: null },
      { id: '101:1007', name: 'Practice quiz', status: 'todo', mark: null, weight: null, group: 'Practice', groupWork: undefined, due: expect.any(String) },
    ]);
    expect(list.every((a) => a.dueText === 'No due date' && a.unit === 'ABCD1234')).toBe(true);
    expect(list[0].url).toBe('https://canvas.harbourside.edu.au/courses/101/assignments/1001');
    expect(t.requests[t.requests.length - 1].query).toEqual([
      ['include[]', 'assignments'],
      ['include[]', 'submission'],
      ['exclude_response_fields[]', 'description'],
      ['exclude_response_fields[]', 'rubric'],
      ['per_page', '100'],
    ]);
  });
});

describe('snapshot', () => {
  it('lists each code once, the dated course first, with every current unit\'s assessments', async () => {
    const snap = await snapshot();
    expect(snap.me).toEqual({ name: 'Ada' });
    expect(snap.units).toEqual([
      { id: '101', code: 'ABCD1234', name: 'Foundations of Computing', term: 'Semester 1', score: 78.5 },
      { id: '102', code: 'BIOL2001', name: 'Cell Biology', term: 'Semester 1', score: null },
    ]);
    const names = snap.assessments.map((a) => `${a.unit} ${a.name} ${a.status} ${a.weight}`);
    expect(names).toEqual([
      'ABCD1234 Essay 1 marked 7.5',
      'ABCD1234 Essay 2 marked 7.5',
      'ABCD1234 Participation marked 7.5',
      'ABCD1234 Group project submitted 7.5',
      'ABCD1234 Final exam todo 70',
      'ABCD1234 Practice quiz todo null',
      'BIOL2001 Lab report submitted null',
      'BIOL2001 Untitled todo null',
      'ABCD1234 Sandbox task todo null',
    ]);
    expect(snap.syncedAt).toBe(new Date(NOW).toISOString());
  });

  it('is reused within two minutes, read again after them or with force', async () => {
    const first = await snapshot();
    const reads = t.requests.length;
    t.time += 119_999;
    expect(await snapshot()).toBe(first);
    expect(t.requests.length).toBe(reads);
    await snapshot({ force: true });
    expect(t.requests.length).toBe(reads * 2);
    t.time += 120_000;
    await snapshot();
    expect(t.requests.length).toBe(reads * 3);
  });

  it('lets a plain read join the load under way, while a forced one reads Canvas anew, until the token changes', async () => {
    const first = await snapshot();
    const reads = t.requests.length;
    t.requests.length = 0;
    t.time += 120_000;
    const running = snapshot();
    const joined = snapshot();
    // Asked while that load runs: it may have read Canvas before this ask, so
    // it is not joined.
    const forced = snapshot({ force: true });
    const [a, b, c] = await Promise.all([running, joined, forced]);
    expect(t.requests.length).toBe(reads * 2);
    expect(b).toBe(a);
    expect(c).not.toBe(a);
    expect(a).not.toBe(first);
    // A load begun with the old token is neither joined nor kept once the token changes.
    t.requests.length = 0;
    const old = snapshot({ force: true });
    forgetSnapshot();
    const fresh = snapshot();
    const [o, f] = await Promise.all([old, fresh]);
    expect(t.requests.length).toBe(reads * 2);
    expect(f).not.toBe(o);
    expect(await snapshot()).toBe(f);
  });

  it('without a token fails before asking Canvas; a failed read keeps the previous snapshot', async () => {
    t.token = false;
    expect(await messageOf(snapshot())).toBe('CanvasError: Add your Canvas token in Settings');
    t.tokenStored = async () => {
      throw 'keychain locked';
    };
    expect(await messageOf(snapshot())).toBe('CanvasError: Add your Canvas token in Settings');
    expect(t.requests).toEqual([]);
    t.tokenStored = async () => true;
    const first = await snapshot();
    standin.failures.set('/api/v1/courses/102/assignment_groups', 500);
    expect(await messageOf(snapshot({ force: true }))).toBe('CanvasError: Canvas returned 500 for courses/102/assignment_groups');
    expect(await snapshot()).toBe(first);
    forgetSnapshot();
    expect(await messageOf(snapshot())).toBe('CanvasError: Canvas returned 500 for courses/102/assignment_groups');
  });

  it('finds the course of a unit code, or says there is none', async () => {
    expect(await courseIdOf(' abcd1234 ')).toBe('101');
    expect(await messageOf(courseIdOf('CHEM1001'))).toBe('CanvasError: No current unit with code CHEM1001');
  });
});

describe('readers and tools', () => {
  it.each([
    ['<p>One</p><p>Two<br/>three</p>', 100, 'One\nTwo\nthree'],
    ['<DIV class="x">A</DIV>\n\n\n<div>B</div>', 100, 'A\n\nB'],
    ['<ul><li>x &amp; y</li><li>&lt;z&gt;</li></ul>', 100, 'x & y\n<z>'],
    ['<h2>Final&nbsp;exam</h2><p>Weeks 1&ndash;12</p>', 100, 'Final\u00a0exam\nWeeks 1–12'],
    ['<p>abcdef</p>', 3, 'abc…'],
    ['&lt;script&gt;alert(1)&lt;/script&gt;', 100, '<script>alert(1)</script>'],
  ])('HTML %s as text', (html, limit, out) => {
    expect(htmlToText(html, limit)).toBe(out);
  });

  it('collects the file ids a page links to, once each, and refuses unusable page addresses', async () => {
    expect(await pageFileIds(101, 'week-1-reading')).toEqual(['203', '201']);
    for (const page of ['', '  ', 'a/b', '..', 'x..y']) expect(await messageOf(pageFileIds(101, page))).toBe('CanvasError: Unknown page');
    expect(await messageOf(pageFileIds('10a', 'p'))).toBe('CanvasError: Unknown course id');
  });

  it('reads a submission with its rubric assessment and comments', async () => {
    const s = await submission(101, 1001);
    expect(s).toMatchObject({ workflowState: 'graded', score: 17, grade: '17' });
    expect(s.rubricAssessment).toEqual([{ criterionId: 'c1', points: 80, ratingId: 'r1', comments: 'Good' }]);
    expect(s.comments).toEqual([{ id: '1', authorName: 'Tutor', createdAt: null, comment: 'Well argued.' }]);
    expect(await messageOf(submission(101, '1001x'))).toBe('CanvasError: Unknown assessment id');
  });

  it('filters assessments by unit and status for the assistant', async () => {
    const count = async (input: Record<string, unknown>) => (await listAssessments(input))[1];
    expect(await count({})).toBe('9 assessments');
    expect(await count({ unit_code: 'biol2001' })).toBe('2 assessments');
    expect(await count({ status: 'open' })).toBe('4 assessments');
    expect(await count({ status: 'marked' })).toBe('3 assessments');
    expect(await count({ status: 'late' })).toBe('0 assessments');
  });

  it('gives an assessment\'s details as text, with the rubric', async () => {
    const [content, summary] = await getAssessmentDetails({ assessment_id: '101:1006' });
    expect(summary).toBe('Final exam');
    const details = JSON.parse(content);
    expect(details.description).toBe('Final\u00a0exam\nCovers weeks 1–12.\nClosed book\n2 hours');
    expect(details.rubric).toEqual([{ criterion: 'Answers', points: 100, details: 'All questions' }]);
    expect(details.submission).toEqual({ workflow_state: 'unsubmitted', submitted_at: null, score: null, grade: null, late: false, missing: false });
    expect(await messageOf(getAssessmentDetails({ assessment_id: '1006' }))).toBe('CanvasError: Unknown assessment id');
  });

  it('reads as many announcements as the limit says, and refuses a limit that is no number', async () => {
    const [content, summary] = await getAnnouncements({ unit_code: 'ABCD1234', limit: '2' });
    expect(summary).toBe('2 announcements');
    expect(JSON.parse(content)[0]).toEqual({ title: 'Welcome to week 3', posted_at: expect.any(String), message: 'Hello all,\nTutorials start this week.' });
    const request = t.requests[t.requests.length - 1];
    expect(request.query).toEqual([['context_codes[]', 'course_101'], ['start_date', '2024-12-11'], ['per_page', '2']]);
    expect(await messageOf(getAnnouncements({ unit_code: 'ABCD1234', limit: 'five' }))).toBe(
      "CanvasError: invalid literal for int() with base 10: 'five'",
    );
  });

  it('fetches every unit\'s announcements at once, newest first, noting the units that failed', async () => {
    const { posts, failed } = await announcementsFetch(['ABCD1234', 'BIOL2001', 'ZZZZ9999']);
    expect(failed).toEqual(['ZZZZ9999']);
    expect(posts.map((p) => `${p.id} ${p.title}`)).toEqual([
      'BIOL2001-0 Lab safety',
      'ABCD1234-0 Welcome to week 3',
      'ABCD1234-1 Assignment 1 released',
      'ABCD1234-2 Untitled announcement',
    ]);
    expect(posts[1].body).toEqual(['Hello all,', 'Tutorials start this week.']);
    expect(await messageOf(announcementsFetch(['ZZZZ9999']))).toBe('CanvasError: No current unit with code ZZZZ9999');
  });
});
