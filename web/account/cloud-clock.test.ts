import { afterEach, describe, expect, it } from 'vitest';
import { cloudClockKnown, cloudNow, noteCloudDate, resetCloudClock } from './cloud-clock';

const DAY = 24 * 60 * 60 * 1000;
const cloudTime = Date.parse('2026-12-18T04:00:00Z');

describe('the cloud clock', () => {
  afterEach(() => resetCloudClock());

  it('goes by the device clock until the cloud has answered', () => {
    expect(cloudNow(cloudTime + 30 * DAY)).toBe(cloudTime + 30 * DAY);
  });

  it.each([
    ['set 30 days forward', 30 * DAY],
    ['set a year back', -365 * DAY],
    ['right', 0],
  ])('reads the cloud time on a device clock %s', (_, skew) => {
    noteCloudDate(new Date(cloudTime).toUTCString(), cloudTime + skew);
    // An hour later by the device clock is an hour later by the cloud's.
    expect(cloudNow(cloudTime + skew + 3_600_000)).toBe(cloudTime + 3_600_000);
  });

  it('keeps what it knew when an answer has no readable Date', () => {
    noteCloudDate(new Date(cloudTime).toUTCString(), cloudTime + 30 * DAY);
    noteCloudDate(null, 0);
    noteCloudDate('not a date', 0);
    expect(cloudNow(cloudTime + 30 * DAY)).toBe(cloudTime);
  });

  it('is known only once an answer told its time', () => {
    expect(cloudClockKnown()).toBe(false);
    noteCloudDate('not a date', 0);
    expect(cloudClockKnown()).toBe(false);
    noteCloudDate(new Date(cloudTime).toUTCString(), cloudTime);
    expect(cloudClockKnown()).toBe(true);
  });
});
