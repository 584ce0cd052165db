// The Canvas stand-in: a local HTTPS server on 127.0.0.1, signed by a test
// authority, serving a small fixture institution (or a large one for the
// benchmark) the way Canvas answers: pages joined by Link headers, some
// bodies behind "while(1);", a bearer token on every API call, file
// downloads that leave the API host, the student's calendar feed, and the
// institution's timetable feed for a student's classes.
//
// The front end's tests, the benchmark and the end-to-end tests start this
// one server. Driven runs of the app reach it through the test network (see
// `appEnv`), so the app still talks to its configured Canvas host.
import { createServer } from 'node:https';
import { request as httpsRequest } from 'node:https';
import { makeAuthority } from './authority.mjs';

export const CANVAS_HOST = 'canvas.harbourside.edu.au';
/** Where file downloads are redirected: a host of the object store's domain. */
export const FILE_HOST = 'tessel-standin.s3.amazonaws.com';
export const TOKEN = '7~standin-token-Jq2Lm9';
/** The institution's timetable system, whose feed the stand-in also serves. */
export const TIMETABLE_HOST = 'mytimetable.harbourside.edu.au';
/** The student's feed paths on either host. */
export const FEED_PATH = '/feeds/calendars/user_Ada7Lovelace.ics';
export const TIMETABLE_PATH = '/ical/student/Ada7Lovelace.ics';

const DAY = 86_400_000;
const iso = (ms) => new Date(ms).toISOString().replace(/\.\d{3}Z$/, 'Z');

// ------------------------------------------------------------ fixture

function fileBytes(id, name, size) {
  const line = `Stand-in file ${id}: ${name}\n`;
  return Buffer.from(line.repeat(Math.ceil(size / line.length)).slice(0, size));
}

function addFile(files, id, display_name, { size = 96, locked = false, contentType = 'application/pdf' } = {}) {
  files.set(String(id), { id, display_name, size, locked, 'content-type': contentType, bytes: fileBytes(id, display_name, size) });
}

function fileItem(id, title, contentId, position) {
  return { id, title, type: 'File', content_id: contentId, position, indent: 0, html_url: `https://${CANVAS_HOST}/courses/x/modules/items/${id}` };
}

function submission(fields) {
  return { workflow_state: 'unsubmitted', score: null, grade: null, submitted_at: null, late: false, missing: false, ...fields };
}

function small(now) {
  const current = { id: 1, name: 'Semester 1', start_at: iso(now - 30 * DAY), end_at: iso(now + 60 * DAY) };
  const past = { id: 2, name: 'Semester 2 last year', start_at: iso(now - 200 * DAY), end_at: iso(now - 100 * DAY) };
  const undated = { id: 3, name: 'Default Term', start_at: null, end_at: null };
  const student = (score) => [{ type: 'student', computed_current_score: score }];
  const courses = [
    { id: 101, name: 'ABCD1234 - Foundations of Computing (2025)', course_code: 'ABCD1234', term: current, enrollments: student(78.5), apply_assignment_group_weights: true },
    { id: 102, name: 'BIOL2001 | Cell Biology', course_code: 'Cell Bio', term: current, enrollments: [{ type: 'teacher' }, { type: 'student' }], apply_assignment_group_weights: false },
    { id: 103, name: 'ABCD1234 Foundations sandbox', course_code: 'ABCD1234', term: undated, enrollments: student(null), apply_assignment_group_weights: false },
    { id: 104, name: 'HIDD1000 Not yet open', course_code: 'HIDD1000', access_restricted_by_date: true },
    { id: 105, name: 'Library Orientation', course_code: 'LIB-ORIENT', term: current, enrollments: student(null) },
    { id: 106, name: 'CHEM1001 Chemistry', course_code: 'CHEM1001', term: past, enrollments: student(64) },
    { id: 107, name: 'MATH1010 Maths sandbox', course_code: 'MATH1010', term: undated, enrollments: student(null) },
  ];
  const a = (id, course, name, fields = {}) => ({
    id, name, published: true, points_possible: 20, due_at: iso(now + ((id % 7) + 1) * DAY),
    html_url: `https://${CANVAS_HOST}/courses/${course}/assignments/${id}`, description: `<p>Brief for ${name}.</p>`, ...fields,
  });
  const groups = new Map([
    ['101', [
      { id: 11, name: 'Assignments', group_weight: 30, assignments: [
        a(1001, 101, 'Essay 1', { submission: submission({ workflow_state: 'graded', score: 17, grade: '17' }) }),
        a(1002, 101, 'Essay 2', { submission: submission({ workflow_state: 'graded', score: 17.5, grade: '17.5' }) }),
        a(1003, 101, 'Participation', { points_possible: 0, submission: submission({ workflow_state: 'graded', score: 0, grade: 'complete' }) }),
        a(1004, 101, 'Group project', { points_possible: 50, group_category_id: 55, submission: submission({ workflow_state: 'submitted', submitted_at: iso(now - DAY) }) }),
        a(1005, 101, 'Draft task', { published: false }),
      ] },
      { id: 12, name: 'Final exam', group_weight: 70, assignments: [
        a(1006, 101, 'Final exam', { due_at: null, points_possible: 100, submission: submission({}),
          description: '<h2>Final&nbsp;exam</h2><p>Covers weeks 1&ndash;12.</p><ul><li>Closed book</li><li>2 hours</li></ul>',
          rubric: [{ id: 'c1', description: 'Answers', long_description: '<p>All questions</p>', points: 100, ratings: [{ id: 'r1', description: 'Full', points: 100 }] }] }),
      ] },
      { id: 13, name: 'Practice', group_weight: 0, assignments: [a(1007, 101, 'Practice quiz', { submission: submission({}) })] },
    ]],
    ['102', [
      { id: 21, name: 'Labs', group_weight: 50, assignments: [
        a(2001, 102, 'Lab report', { points_possible: 10, submission: submission({ submitted_at: iso(now - 2 * DAY) }) }),
        a(2002, 102, '', { points_possible: 10 }),
      ] },
    ]],
    ['103', [{ id: 31, name: 'Sandbox', group_weight: 100, assignments: [a(3001, 103, 'Sandbox task', { submission: submission({}) })] }]],
  ]);
  const files = new Map();
  addFile(files, 210, 'unit-guide.pdf');
  addFile(files, 201, 'slides.pdf', { size: 300 });
  addFile(files, 202, 'tutorial-1.pdf');
  addFile(files, 203, 'reading-week1.pdf');
  addFile(files, 204, 'slides.pdf', { size: 200 });
  addFile(files, 205, 'workshop-notes.docx', { contentType: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document' });
  addFile(files, 206, 'solutions.pdf', { locked: true });
  addFile(files, 207, 'assignment-brief.pdf');
  addFile(files, 301, 'reading-a.pdf');
  addFile(files, 302, 'pbl-slides.pdf');
  const modules = new Map([
    ['101', [
      { id: 501, name: 'Unit information', position: 1, items_count: 1, items: [fileItem(5011, 'Unit guide', 210, 1)] },
      { id: 502, name: 'Week 1', position: 2, items_count: 5, items: [
        fileItem(5021, 'Lecture 1 slides', 201, 1),
        fileItem(5022, 'Tutorial sheet', 202, 2),
        { id: 5023, title: 'Week 1 reading', type: 'Page', page_url: 'week-1-reading', position: 3, indent: 1, html_url: `https://${CANVAS_HOST}/courses/101/pages/week-1-reading` },
        { id: 5024, title: 'Extras', type: 'SubHeader', position: 4 },
        { id: 5025, title: 'Simulator', type: 'ExternalUrl', external_url: 'https://example.org/sim', position: 5 },
      ] },
      { id: 503, name: 'Week 2', position: 3, items_count: 2, items: [
        fileItem(5031, 'Lecture 2 slides', 204, 1),
        { id: 5032, title: 'Orphan page', type: 'Page', position: 2 },
      ] },
      // Canvas leaves out the items of a module with many of them.
      { id: 504, name: 'Week 3', position: 4, items_count: 2, lazyItems: [fileItem(5041, 'Workshop notes', 205, 1), fileItem(5042, 'Solutions', 206, 2)] },
      { id: 505, name: 'Assessment hub', position: 5, items_count: 1, items: [fileItem(5051, 'Assignment brief', 207, 1)] },
    ]],
    ['102', [
      { id: 601, name: 'Topic A', position: 1, items_count: 1, items: [fileItem(6011, 'Reading A', 301, 1)] },
      { id: 602, name: 'Topic B', position: 2, items_count: 0, items: [] },
      { id: 603, name: 'Readings', position: 3, items_count: 0, items: [] },
      { id: 604, name: 'PBL Workshop', position: 4, items_count: 1, items: [fileItem(6041, 'Slides', 302, 1)] },
    ]],
    ['103', []],
  ]);
  const pages = new Map([
    ['101/week-1-reading', { url: 'week-1-reading', title: 'Week 1 reading',
      body: `<p>Read <a href="https://${CANVAS_HOST}/courses/101/files/203/download">the reading</a>, the <a href="/courses/101/files/201?wrap=1">slides</a> and again /courses/101/files/203.</p>` }],
  ]);
  const announcements = new Map([
    ['101', [
      { id: 901, title: 'Welcome to week 3', posted_at: iso(now - 2 * DAY), message: '<p>Hello all,</p><p>Tutorials start <b>this</b> week.</p>' },
      { id: 902, title: 'Assignment 1 released', posted_at: iso(now - 9 * DAY), message: '<p>See the brief.</p>' },
      { id: 903, title: '  ', posted_at: iso(now - 20 * DAY), message: 'Room change' },
    ]],
    ['102', [{ id: 904, title: 'Lab safety', posted_at: iso(now - DAY), message: '<p>Wear shoes.</p>' }]],
  ]);
  return { self: { id: 7, name: 'Ada Lovelace', short_name: 'Ada' }, courses, groups, modules, files, pages, announcements };
}

function large(now) {
  const term = { id: 1, name: 'Semester 1', start_at: iso(now - 30 * DAY), end_at: iso(now + 60 * DAY) };
  const courses = [];
  const groups = new Map();
  const modules = new Map();
  const files = new Map();
  let fileId = 100_000;
  for (let c = 1; c <= 8; c += 1) {
    const id = 1000 + c;
    const code = `LRGE${1000 + c}`;
    courses.push({ id, name: `${code} - Large course ${c} (2025)`, course_code: code, term, enrollments: [{ type: 'student', computed_current_score: 60 + c }], apply_assignment_group_weights: true });
    const gs = [];
    for (let g = 0; g < 5; g += 1) {
      const assignments = [];
      for (let k = 0; k < 10; k += 1) {
        const aid = id * 1000 + g * 10 + k;
        assignments.push({
          id: aid, name: `Task ${g}.${k}`, published: true, points_possible: 20, due_at: iso(now + (k - 5) * DAY),
          html_url: `https://${CANVAS_HOST}/courses/${id}/assignments/${aid}`,
          submission: submission(k % 3 === 0 ? { workflow_state: 'graded', score: 13 + (k % 7) } : {}),
        });
      }
      gs.push({ id: id * 10 + g, name: `Group ${g}`, group_weight: 20, assignments });
    }
    groups.set(String(id), gs);
    const ms = [];
    for (let m = 0; m < 25; m += 1) {
      const items = [];
      for (let k = 0; k < 10; k += 1) {
        fileId += 1;
        addFile(files, fileId, `week-${(m % 13) + 1}-file-${k}.pdf`, { size: 64 });
        items.push(fileItem(fileId * 10, k % 2 ? `Lecture slides ${k}` : `Tutorial sheet ${k}`, fileId, k + 1));
      }
      ms.push({ id: id * 100 + m, name: m === 0 ? 'Unit information' : `Week ${(m % 13) + 1}`, position: m + 1, items_count: items.length, items });
    }
    modules.set(String(id), ms);
  }
  return { self: { id: 7, name: 'Ada Lovelace', short_name: 'Ada' }, courses, groups, modules, files, pages: new Map(), announcements: new Map() };
}

function calendarFeed(data) {
  const lines = ['BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//Canvas stand-in//EN', 'X-WR-CALNAME:Ada Calendar (Canvas)'];
  const stamp = (s) => s.replace(/[-:]/g, '');
  for (const [course, gs] of data.groups) {
    // Canvas names the course in brackets after the title.
    const code = data.courses.find((c) => String(c.id) === course)?.course_code ?? `course_${course}`;
    for (const g of gs) {
      for (const a of g.assignments) {
        if (!a.due_at) continue;
        lines.push('BEGIN:VEVENT', `DTSTAMP:${stamp(a.due_at)}`, `DTSTART:${stamp(a.due_at)}`, `DTEND:${stamp(a.due_at)}`,
          `UID:event-assignment-${a.id}`, `SUMMARY:${a.name || 'Untitled'} [${code}]`, `URL:${a.html_url}`, 'END:VEVENT');
      }
    }
  }
  lines.push('BEGIN:VEVENT', 'DTSTAMP:20250301T000000Z', 'DTSTART:20250301T000000Z', 'UID:event-calendar-event-1', 'SUMMARY:Census date', 'END:VEVENT');
  lines.push('END:VCALENDAR');
  return lines.join('\r\n') + '\r\n';
}

// The week's classes as a timetable export writes them: weekly rules in the
// institution's zone (which the app reads as the machine's), a cancelled
// class, and one week's lecture moved to another room.
function timetableFeed(now) {
  const pad = (n) => String(n).padStart(2, '0');
  const local = (d, h, m = 0) => `${d.getFullYear()}${pad(d.getMonth() + 1)}${pad(d.getDate())}T${pad(h)}${pad(m)}00`;
  const today = new Date(now);
  const monday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - ((today.getDay() + 6) % 7) - 7);
  const day = (n) => new Date(monday.getFullYear(), monday.getMonth(), monday.getDate() + n);
  const zone = 'TZID=Australia/Sydney';
  const lines = ['BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//MyTimetable stand-in//EN', 'X-WR-CALNAME:Ada Lovelace timetable'];
  const series = (uid, summary, where, dayOffset, hour, minutes, extra = []) => {
    lines.push('BEGIN:VEVENT', `UID:${uid}`, `DTSTAMP:${local(day(0), 0)}Z`, `DTSTART;${zone}:${local(day(dayOffset), hour)}`,
      `DTEND;${zone}:${local(day(dayOffset), hour + Math.floor(minutes / 60), minutes % 60)}`, `SUMMARY:${summary}`,
      `LOCATION:${where}`, 'RRULE:FREQ=WEEKLY;COUNT=8', ...extra, 'END:VEVENT');
  };
  series('abcd-lec', 'ABCD1234-S1C-ND-CC Lecture/01', 'Building 12\\, Room 3', 0, 9, 110);
  series('abcd-tut', 'ABCD1234-S1C-ND-CC Tutorial/03', 'Building 4 Room 210', 2, 14, 60, [`EXDATE;${zone}:${local(day(9), 14)}`]);
  series('biol-lab', 'BIOL2001 Laboratory', 'Science Lab 2', 3, 10, 120);
  lines.push('BEGIN:VEVENT', 'UID:abcd-lec', `RECURRENCE-ID;${zone}:${local(day(7), 9)}`, `DTSTART;${zone}:${local(day(7), 11)}`,
    `DTEND;${zone}:${local(day(7), 12, 50)}`, 'SUMMARY:ABCD1234-S1C-ND-CC Lecture/01', 'LOCATION:Great Hall', 'END:VEVENT');
  lines.push('BEGIN:VEVENT', 'UID:chem-cancelled', `DTSTART;${zone}:${local(day(4), 9)}`, 'SUMMARY:CHEM1001 Lecture', 'STATUS:CANCELLED', 'END:VEVENT');
  lines.push('END:VCALENDAR');
  return lines.join('\r\n') + '\r\n';
}

// ------------------------------------------------------------ server

/**
 * Starts the stand-in. Options: institution ("small" or "large"), pageSize
 * (the most items one page holds, whatever per_page asks), token, now (the
 * moment the fixture's dates are counted from), fileHost (where downloads are
 * redirected; none serves them from the Canvas host itself).
 */
export async function startCanvasStandin(options = {}) {
  const { institution = 'small', pageSize = 3, token = TOKEN, now = Date.now(), fileHost = FILE_HOST } = options;
  const data = institution === 'large' ? large(now) : small(now);
  const authority = options.authority ?? makeAuthority('Tessel Canvas Stand-in Authority');
  const identity = authority.issue([CANVAS_HOST, FILE_HOST, TIMETABLE_HOST]);
  const requests = [];
  const standin = {
    data,
    token,
    requests,
    caFile: authority.caFile,
    ca: authority.ca,
    /** The token the Node proxy sends, when it should differ from the one accepted. */
    clientToken: null,
    /** When set, every next-page link points at this host instead. */
    foreignNext: null,
    /** API paths (without query) answered with this status and an HTML page. */
    failures: new Map(),
    /** Web pages (by path, on every host) served as HTML, for links a student copies. */
    pages: new Map(),
    /** API paths answered with a JSON array of about this many bytes, sent in pieces with no length announced. */
    oversized: new Map(),
    /** Calendar paths whose answers wait until this promise settles. */
    holds: new Map(),
    /** File ids whose bytes stop halfway and hang there, as a download cut short. */
    stalls: new Set(),
    /** Calendar answers sent in full, by path. */
    calendarsSent: new Map(),
    pageSize,
    port: 0,
    origin: '',
    close: async () => {},
  };

  const server = createServer({ key: identity.key, cert: identity.cert }, (req, res) => {
    const url = new URL(req.url, `https://${req.headers.host ?? CANVAS_HOST}`);
    const record = { method: req.method, path: url.pathname, query: [...url.searchParams], host: req.headers.host, authorization: req.headers.authorization ?? null };
    requests.push(record);
    try {
      answer(standin, data, req, url, res);
    } catch (error) {
      res.writeHead(500, { 'content-type': 'text/plain' });
      res.end(String(error?.stack ?? error));
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  standin.port = server.address().port;
  standin.origin = `https://127.0.0.1:${standin.port}`;
  standin.close = async () => {
    server.closeAllConnections?.();
    await new Promise((resolve) => server.close(resolve));
    if (!options.authority) authority.dispose();
  };
  /** The environment under which a driven app reaches this stand-in as its Canvas host. */
  standin.appEnv = () => ({
    TESSEL_E2E_CANVAS: standin.origin,
    TESSEL_E2E_CANVAS_CA: authority.caFile,
    TESSEL_E2E_CANVAS_HOSTS: `${CANVAS_HOST},${fileHost ?? CANVAS_HOST},${TIMETABLE_HOST}`,
  });
  /** What "canvas_request" does, done from Node against this stand-in. */
  standin.request = (args) => proxyRequest(standin, args);
  standin.fetchBytes = (url) => fetchBytes(standin, url);
  standin.fetchCalendar = (url) => fetchCalendar(standin, url);
  standin.now = now;
  standin.fileHost = fileHost;
  return standin;
}

function send(res, status, body, headers = {}) {
  res.writeHead(status, { 'content-type': 'application/json; charset=utf-8', ...headers });
  res.end(body);
}

function json(res, value, { status = 200, guard = false, headers = {} } = {}) {
  send(res, status, (guard ? 'while(1);' : '') + JSON.stringify(value), headers);
}

function notFound(res) {
  send(res, 404, '<!DOCTYPE html><html><head><title>Page Not Found</title></head><body><h1>Page Not Found</h1><p>Oops, we couldn\'t find that page.</p></body></html>', { 'content-type': 'text/html; charset=utf-8' });
}

/** One page of `items` with Canvas's Link header. */
function paged(standin, url, res, items, { guard = false } = {}) {
  const asked = Number(url.searchParams.get('per_page') ?? 10);
  const perPage = Math.max(1, Math.min(Number.isFinite(asked) && asked > 0 ? asked : 10, standin.pageSize ?? Infinity));
  const page = Math.max(1, Number(url.searchParams.get('page') ?? 1) || 1);
  const last = Math.max(1, Math.ceil(items.length / perPage));
  const linkTo = (n, host = url.host) => {
    const next = new URL(url.pathname, `https://${host}`);
    for (const [k, v] of url.searchParams) if (k !== 'page') next.searchParams.append(k, v);
    next.searchParams.set('page', String(n));
    return next.href;
  };
  const links = [`<${linkTo(page)}>; rel="current"`];
  if (page < last) links.push(`<${linkTo(page + 1, standin.foreignNext ?? url.host)}>; rel="next"`);
  if (page > 1) links.push(`<${linkTo(page - 1)}>; rel="prev"`);
  links.push(`<${linkTo(1)}>; rel="first"`, `<${linkTo(last)}>; rel="last"`);
  json(res, items.slice((page - 1) * perPage, page * perPage), { guard, headers: { link: links.join(',') } });
}

/** A JSON array of about `bytes` bytes, written piece by piece as the client takes it, until it leaves. */
function sendOversized(res, bytes) {
  res.writeHead(200, { 'content-type': 'application/json; charset=utf-8' });
  const record = Buffer.from(`${JSON.stringify({ id: 1, name: 'x'.repeat(1000) })},`);
  const piece = Buffer.concat(Array.from({ length: 1024 }, () => record));
  let sent = 0;
  res.write('[');
  const more = () => {
    while (!res.destroyed && sent < bytes) {
      sent += piece.length;
      if (!res.write(piece)) return res.once('drain', more);
    }
    if (!res.destroyed) res.end(`${JSON.stringify({ id: 2 })}]`);
  };
  res.on('error', () => {});
  more();
}

function sendFile(standin, res, id, file) {
  res.writeHead(200, { 'content-type': file['content-type'], 'content-length': String(file.bytes.length) });
  if (!standin.stalls.has(id)) return res.end(file.bytes);
  // Half the bytes, then nothing until the client goes away.
  res.on('error', () => {});
  res.write(file.bytes.subarray(0, Math.ceil(file.bytes.length / 2)));
}

function answer(standin, data, req, url, res) {
  const path = url.pathname;
  const host = req.headers.host ?? CANVAS_HOST;

  const page = standin.pages.get(path);
  if (page !== undefined) {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    return res.end(page);
  }

  // File bytes: never behind the token, as on Canvas's file hosts.
  let m = path.match(/^\/files\/(\d+)\/download$/);
  if (m) {
    const file = data.files.get(m[1]);
    if (!file) return notFound(res);
    if (standin.fileHost && !host.startsWith(standin.fileHost)) {
      res.writeHead(302, { location: `https://${standin.fileHost}/bucket/${m[1]}?X-Amz-Signature=s${m[1]}` });
      return res.end();
    }
    return sendFile(standin, res, m[1], file);
  }
  m = path.match(/^\/bucket\/(\d+)$/);
  if (m) {
    const file = data.files.get(m[1]);
    if (!file) return notFound(res);
    return sendFile(standin, res, m[1], file);
  }
  const feed = /^\/feeds\/calendars\/user_[A-Za-z0-9]+\.ics$/.test(path);
  const timetable = /^\/ical\/student\/[A-Za-z0-9]+\.ics$/.test(path);
  if (feed || timetable) {
    const failure = standin.failures.get(path);
    if (failure) return send(res, failure, `<html><body><h1>Error ${failure}</h1></body></html>`, { 'content-type': 'text/html' });
    const reply = () => {
      res.writeHead(200, { 'content-type': 'text/calendar; charset=utf-8' });
      res.end(feed ? calendarFeed(data) : timetableFeed(standin.now), () => standin.calendarsSent.set(path, (standin.calendarsSent.get(path) ?? 0) + 1));
    };
    const hold = standin.holds.get(path);
    if (hold) return void hold.then(reply, reply);
    return reply();
  }

  if (!path.startsWith('/api/v1/')) return notFound(res);
  if (req.method !== 'GET') return json(res, { errors: [{ message: 'The stand-in answers GET only' }] }, { status: 405 });
  if (req.headers.authorization !== `Bearer ${standin.token}`) {
    return json(res, { errors: [{ message: 'Invalid access token.' }] }, { status: 401, headers: { 'www-authenticate': 'Bearer realm="canvas-lms"' } });
  }
  const failure = standin.failures.get(path);
  if (failure) return send(res, failure, `<html><body><h1>Error ${failure}</h1></body></html>`, { 'content-type': 'text/html' });
  const oversized = standin.oversized.get(path);
  if (oversized !== undefined) return sendOversized(res, oversized);

  const rest = path.slice('/api/v1/'.length);
  const includes = url.searchParams.getAll('include[]');
  if (rest === 'users/self') return json(res, data.self, { guard: true });
  if (rest === 'courses') return paged(standin, url, res, data.courses, { guard: true });
  if ((m = rest.match(/^courses\/(\d+)\/assignment_groups$/))) {
    const groups = data.groups.get(m[1]);
    if (!groups) return notFound(res);
    const excluded = url.searchParams.getAll('exclude_response_fields[]');
    const shaped = groups.map((g) => ({
      id: g.id, name: g.name, group_weight: g.group_weight, position: 1,
      ...(includes.includes('assignments') ? {
        assignments: g.assignments.map((a) => {
          const { submission, ...rest2 } = a;
          const out = { ...rest2 };
          for (const field of excluded) delete out[field];
          if (includes.includes('submission') && submission) out.submission = submission;
          return out;
        }),
      } : {}),
    }));
    return paged(standin, url, res, shaped, { guard: true });
  }
  if ((m = rest.match(/^courses\/(\d+)\/assignments\/(\d+)(\/submissions\/self)?$/))) {
    const a = (data.groups.get(m[1]) ?? []).flatMap((g) => g.assignments).find((x) => String(x.id) === m[2]);
    if (!a) return notFound(res);
    const { submission, ...assignment } = a;
    const sub = { assignment_id: a.id, ...(submission ?? { workflow_state: 'unsubmitted', score: null, grade: null, submitted_at: null }) };
    if (m[3]) {
      return json(res, {
        ...sub,
        ...(includes.includes('submission_comments') ? { submission_comments: [{ id: 1, author_name: 'Tutor', created_at: sub.submitted_at, comment: 'Well argued.' }] } : {}),
        ...(includes.includes('rubric_assessment') ? { rubric_assessment: { c1: { points: 80, rating_id: 'r1', comments: 'Good' } } } : {}),
      });
    }
    return json(res, { ...assignment, submission_types: ['online_upload'], ...(includes.includes('submission') ? { submission: sub } : {}) });
  }
  if ((m = rest.match(/^courses\/(\d+)\/modules$/))) {
    const modules = data.modules.get(m[1]);
    if (!modules) return notFound(res);
    const shaped = modules.map(({ lazyItems, items, ...mod }) => ({ ...mod, ...(includes.includes('items') && !lazyItems ? { items } : {}) }));
    return paged(standin, url, res, shaped);
  }
  if ((m = rest.match(/^courses\/(\d+)\/modules\/(\d+)\/items$/))) {
    const mod = (data.modules.get(m[1]) ?? []).find((x) => String(x.id) === m[2]);
    if (!mod) return notFound(res);
    return paged(standin, url, res, mod.lazyItems ?? mod.items ?? []);
  }
  if ((m = rest.match(/^courses\/(\d+)\/pages\/([^/]+)$/))) {
    const page = data.pages.get(`${m[1]}/${decodeURIComponent(m[2])}`);
    return page ? json(res, page) : notFound(res);
  }
  if ((m = rest.match(/^files\/(\d+)$/))) {
    const file = data.files.get(m[1]);
    if (!file) return notFound(res);
    const { bytes, locked, ...meta } = file;
    void bytes;
    return json(res, { ...meta, locked, url: locked ? '' : `https://${host}/files/${file.id}/download?download_frd=1&verifier=v${file.id}` });
  }
  if (rest === 'announcements') {
    const codes = url.searchParams.getAll('context_codes[]');
    const start = url.searchParams.get('start_date');
    const out = [];
    for (const code of codes) {
      const course = code.replace(/^course_/, '');
      for (const a of data.announcements.get(course) ?? []) {
        if (start && a.posted_at < start) continue;
        out.push({ ...a, context_code: code });
      }
    }
    out.sort((x, y) => (x.posted_at < y.posted_at ? 1 : -1));
    return paged(standin, url, res, out);
  }
  return notFound(res);
}

// ------------------------------------------------------------ the proxy's part, from Node

const NON_JSON = (path) => `Canvas returned non-JSON for ${path.replace(/^\/api\/v1\//, '')}`;

/**
 * Does what the native "canvas_request" does, against the stand-in: the same
 * path rules, the token, "while(1);" stripped, the status, body and Link
 * header returned. Rejects with the same sentences (plain strings).
 */
export function proxyRequest(standin, { method, path, query = [] }) {
  if (method !== 'GET') return Promise.reject('Unsupported Canvas method');
  if (typeof path !== 'string' || path.length < 8 || !path.startsWith('/api/v1/') || /[#?\\\s]/.test(path) || path.split('/').includes('..')) {
    return Promise.reject('Invalid Canvas API path');
  }
  const search = new URLSearchParams(query).toString();
  return new Promise((resolve, reject) => {
    const req = httpsRequest({
      host: '127.0.0.1',
      port: standin.port,
      servername: CANVAS_HOST,
      path: path + (search ? `?${search}` : ''),
      headers: { host: CANVAS_HOST, authorization: `Bearer ${standin.clientToken ?? standin.token}`, accept: 'application/json' },
      ca: standin.ca,
      timeout: 25_000,
    }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const raw = Buffer.concat(chunks).toString('utf8');
        const text = raw.length >= 9 && raw.startsWith('while(1);') ? raw.slice(9) : raw;
        const link = typeof res.headers.link === 'string' && /^[\t\x20-\x7e]*$/.test(res.headers.link) ? res.headers.link : null;
        let body;
        try {
          body = JSON.parse(text);
        } catch {
          if (res.statusCode >= 200 && res.statusCode < 300) return reject(NON_JSON(path));
          body = [...raw].slice(0, 2000).join('');
        }
        resolve({ status: res.statusCode, body, link });
      });
      res.on('error', (e) => reject(`Couldn't reach ${CANVAS_HOST} (${e.message})`));
    });
    req.on('timeout', () => req.destroy(new Error('timed out')));
    req.on('error', (e) => reject(`Couldn't reach ${CANVAS_HOST} (${e.message})`));
    req.end();
  });
}

/**
 * GET of a calendar link as the native feed fetch makes it: no token, the
 * host reached on the stand-in. Resolves to {text, content_type} or rejects
 * with the native sentence for a status other than 200.
 */
export async function fetchCalendar(standin, link) {
  const url = new URL(link.replace(/^webcal:/i, 'https:'));
  const reply = await new Promise((resolve, reject) => {
    const req = httpsRequest({
      host: '127.0.0.1', port: standin.port, servername: url.hostname, path: url.pathname + url.search,
      headers: { host: url.hostname }, ca: standin.ca, timeout: 20_000,
    }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text: Buffer.concat(chunks).toString('utf8') }));
      res.on('error', (e) => reject(`Couldn't reach the calendar server (${e.message})`));
    });
    req.on('timeout', () => req.destroy(new Error('timed out')));
    req.on('error', (e) => reject(`Couldn't reach the calendar server (${e.message})`));
    req.end();
  });
  if (reply.status !== 200) throw `The calendar server returned ${reply.status}`;
  return { text: reply.text, content_type: reply.headers['content-type'] ?? '' };
}

/**
 * GET of a download link as the native download makes it: without the token,
 * following up to five redirects; every host is reached on the stand-in.
 * Resolves to {bytes, contentType, host} or rejects with a sentence.
 */
export async function fetchBytes(standin, link, hops = 0) {
  const url = new URL(link);
  const reply = await new Promise((resolve, reject) => {
    const req = httpsRequest({
      host: '127.0.0.1',
      port: standin.port,
      servername: url.hostname,
      path: url.pathname + url.search,
      headers: { host: url.hostname },
      ca: standin.ca,
      timeout: 25_000,
    }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, bytes: Buffer.concat(chunks) }));
      res.on('error', (e) => reject(`Couldn't reach ${url.hostname} (${e.message})`));
    });
    req.on('timeout', () => req.destroy(new Error('timed out')));
    req.on('error', (e) => reject(`Couldn't reach ${url.hostname} (${e.message})`));
    req.end();
  });
  if (reply.status >= 300 && reply.status < 400 && reply.headers.location) {
    if (hops >= 5) throw `Canvas returned ${reply.status} for the file download`;
    return fetchBytes(standin, new URL(reply.headers.location, url).href, hops + 1);
  }
  if (reply.status < 200 || reply.status > 299) throw `Canvas returned ${reply.status} for the file download`;
  return { bytes: new Uint8Array(reply.bytes), contentType: reply.headers['content-type'] ?? '', host: url.hostname };
}
