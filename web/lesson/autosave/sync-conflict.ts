// The autosave's reading of a failed synchronisation: a conflict is shown as such (the local draft is
// kept and the cloud is behind); anything else counts as "waiting for the network".

function textOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Plain substrings on purpose: the desktop passes the cloud's own words, the browser a status text. */
export function isSyncConflict(error: unknown): boolean {
  const text = textOf(error);
  return text.includes('冲突') || text.includes('版本') || text.includes('409');
}
