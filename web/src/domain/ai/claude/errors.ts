// The assistant engine's error classes. Each carries the one sentence the
// student sees, a numeric status and, where the API gave one, a short code.

export class ClaudeApiError extends Error {
  readonly status: number;
  readonly code?: string;

  constructor(message: string, status: number, code?: string) {
    super(message);
    this.name = 'ClaudeApiError';
    this.status = status;
    if (code !== undefined) this.code = code;
  }
}

export class AssistantError extends Error {
  readonly status: number;
  readonly code?: string;

  constructor(message: string, status: number, code?: string) {
    super(message);
    this.name = 'AssistantError';
    this.status = status;
    if (code !== undefined) this.code = code;
  }
}

export const PROPOSAL_INCOMPLETE =
  'That proposal was missing something. Give the unit code, the details it asks for and a one line why.';

export class ProposalError extends Error {
  constructor(message: string = PROPOSAL_INCOMPLETE) {
    super(message);
    this.name = 'ProposalError';
  }
}

const STATUS_OF_TYPE: Record<string, number> = {
  invalid_request_error: 400,
  authentication_error: 401,
  permission_error: 403,
  not_found_error: 404,
  rate_limit_error: 429,
  api_error: 500,
  overloaded_error: 529,
};

/** The HTTP status that goes with an API error type; unknown types read as 502. */
export function statusOfErrorType(type: string): number {
  return Object.hasOwn(STATUS_OF_TYPE, type) ? STATUS_OF_TYPE[type] : 502;
}
