// The cloud's time as last seen in an answer's Date header. A device clock can be set anywhere, then and now;
// whatever deletes a pupil's data by age stamps and reads its times on the cloud's clock, and only once the cloud
// has answered in this page run, so no device clock, wrong when a video was kept or wrong today, ages it early
// or keeps it for ever.

let offsetMs: number | null = null;

/** Takes the Date header of a cloud answer received at `deviceNow`; an unreadable header changes nothing. */
export function noteCloudDate(header: string | null, deviceNow: number = Date.now()): void {
  if (!header) return;
  const cloud = Date.parse(header);
  if (Number.isNaN(cloud)) return;
  offsetMs = cloud - deviceNow;
}

/** The cloud's time now, reckoned from the device clock and the last answer; the device clock before any. */
export function cloudNow(deviceNow: number = Date.now()): number {
  return offsetMs === null ? deviceNow : deviceNow + offsetMs;
}

/** Whether a cloud answer has told its time in this page run. */
export function cloudClockKnown(): boolean {
  return offsetMs !== null;
}

/** Forgets what was seen (tests). */
export function resetCloudClock(): void {
  offsetMs = null;
}
