// The browser end of lesson's test for a submission refused because the draft moved on. It is narrower
// than the draft synchronisation's own test: a submitted record is not a version conflict there.

function textOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function isDraftVersionConflict(error: unknown): boolean {
  const text = textOf(error).toLowerCase();
  return text.includes('课堂草稿版本') || text.includes('版本已更新') || /\b409\b/.test(text);
}
