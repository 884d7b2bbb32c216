// The text form of a failure as the tutor's rules read it: an error object as its name, ": " and its
// message; a text as itself (native commands fail with plain texts).
export function failureText(failure: unknown): string {
  if (failure instanceof Error) return `${failure.name}: ${failure.message}`;
  if (typeof failure === 'string') return failure;
  if (failure && typeof failure === 'object') {
    const f = failure as { name?: unknown; message?: unknown };
    if (typeof f.message === 'string') return `${typeof f.name === 'string' ? f.name : 'Error'}: ${f.message}`;
  }
  return String(failure);
}

/** The message a failure carries for the pupil: an error's message, a text as itself. */
export function failureMessage(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === 'string') return failure;
  if (failure && typeof failure === 'object' && typeof (failure as { message?: unknown }).message === 'string') {
    return (failure as { message: string }).message;
  }
  return String(failure);
}
