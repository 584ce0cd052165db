// The institution this build is made for; the native half's copy lives in
// src/core/institution.hpp and must agree.
export const UNIVERSITY_NAME = 'Harbourside University';
/** The university's own domain: its sub-domains may host Canvas. */
export const INSTITUTION_DOMAIN = 'harbourside.edu.au';
export const CANVAS_HOST = 'canvas.harbourside.edu.au';
/** Canvas as hosted by its vendor: <school>.instructure.com. */
export const CANVAS_VENDOR_DOMAIN = 'instructure.com';
