// The cloud's time as last seen in an answer's Date header. A device clock can be set anywhere; whatever deletes
// a pupil's data by age goes by the cloud's clock once the cloud has answered, so a clock moved forward cannot
// age a kept video into deletion.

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

/**
 * The time by which kept data ages: the earlier of the device's clock and the cloud's. Stored times were stamped by
 * the device's clock, which may have been behind then and still be, or be ahead now: either way nothing counts as
 * old unless it is by both.
 */
export function ageingNow(deviceNow: number = Date.now()): number {
  return Math.min(deviceNow, cloudNow(deviceNow));
}

/** Whether a cloud answer has told its time in this page run. */
export function cloudClockKnown(): boolean {
  return offsetMs !== null;
}

/** Forgets what was seen (tests). */
export function resetCloudClock(): void {
  offsetMs = null;
}
