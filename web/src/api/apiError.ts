/** A refusal by the back-end (or a code the page raises itself); every other failure is a network failure. */
export class ApiError extends Error {
  readonly code: string;
  readonly statusCode: number;

  constructor(code: string, statusCode: number) {
    super(`[${code}] HTTP ${statusCode}`);
    this.name = "ApiError";
    this.code = code;
    this.statusCode = statusCode;
  }
}

export function isApiError(failure: unknown): failure is ApiError {
  return failure instanceof ApiError;
}
