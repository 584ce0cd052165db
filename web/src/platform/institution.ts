// The institution this build is made for; the native half's copy lives in
// src/core/institution.hpp and must agree.
export const UNIVERSITY_NAME = 'Harbourside University';
/** The university's own domain: its sub-domains may host Canvas. */
export const INSTITUTION_DOMAIN = 'harbourside.edu.au';
export const CANVAS_HOST = 'canvas.harbourside.edu.au';
/** Canvas as hosted by its vendor: <school>.instructure.com. */
export const CANVAS_VENDOR_DOMAIN = 'instructure.com';
/** The short form students use in speech ("a strict Harbourside marker"). */
export const UNIVERSITY_SHORT_NAME = 'Harbourside';
/** The institution's timetable system, named in the advice on timetable links. */
export const TIMETABLE_NAME = 'MyTimetable';
/** Where students sign in to the timetable system, shown in the import steps. */
export const TIMETABLE_SIGN_IN = 'https://mytimetable.harbourside.edu.au';

/**
 * The teaching periods, in date order, as local calendar days. A term without
 * STUVAC, exam or results days takes the ones its start and break imply.
 */
export const TERMS: ReadonlyArray<{
  label: string;
  start: string;
  breakStart?: string;
  stuvac?: string;
  examStart?: string;
  examEnd?: string;
  results?: string;
}> = [
  { label: 'S1 2026', start: '2026-02-23', breakStart: '2026-04-06', stuvac: '2026-06-01', examStart: '2026-06-09', examEnd: '2026-06-27' },
  { label: 'S2 2026', start: '2026-08-03', breakStart: '2026-09-28', stuvac: '2026-11-09', examStart: '2026-11-16', examEnd: '2026-12-05', results: '2026-12-17' },
  { label: 'S1 2027', start: '2027-02-22', breakStart: '2027-04-05' },
  { label: 'S2 2027', start: '2027-08-02', breakStart: '2027-09-27' },
];
