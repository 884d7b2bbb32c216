// The sweep as the classroom page runs it: the hook with its own page wiring (the cloud's clock, the guard while
// that clock is not known, the signed-in pupil) over the real lesson database (fake-indexeddb). The lesson aged
// here was left without "结束" long after its class, so the pass needs no cloud call; a second lesson, whose pupil
// chose no video and which the pass reaches after the first, tells that the pass went past the first.
import { IDBFactory } from 'fake-indexeddb';
import { act } from 'react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { storeSession, clearSession } from '../../account/cloud';
import { noteCloudDate, resetCloudClock } from '../../account/cloud-clock';
import type { StudentInfo } from '../../account/types';
import { useAppStore } from '../../core/useAppStore';
import { eventually, mountEachTest } from '../../test/mount';
import { courseAt, T0 } from '../clock/fixtures';
import { listSegments, putLocalSession, putSegment } from '../db/operations';
import type { LocalLessonSession } from '../db/records';
import { buildSegmentRecord } from '../db/segments';
import { newLocalSession } from '../db/sessions';
import { KEPT_VIDEO_LOG, KEPT_VIDEO_MAX_AGE_MS } from './kept-video';
import { useKeptVideoSweep } from './useKeptVideoSweep';

const DAY = 86_400_000;
const PUPIL: StudentInfo = { student_id: 'stu-1', login_name: 'demo', nickname: '小明', grade: '三年级' };
// The cloud's time when an earlier pass found the lesson's video kept.
const NOTED = T0 + DAY;

const ui = mountEachTest();
const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
const logged = (message: string) => warn.mock.calls.some(([m]) => m === message);

async function storeLesson(id: string, fields: Partial<LocalLessonSession>) {
  const session: LocalLessonSession = {
    ...newLocalSession({ course: courseAt(0), studentId: PUPIL.student_id, now: T0 }),
    ...fields,
    id,
  };
  await putLocalSession(session);
  for (const sequence of [0, 1]) {
    await putSegment(
      buildSegmentRecord({
        sessionId: id,
        sequence,
        mimeType: 'video/webm',
        durationMs: 30_000,
        blob: new Blob([new Uint8Array(8)]),
        now: T0,
      }),
    );
  }
}

function Page() {
  useKeptVideoSweep(null);
  return null;
}

beforeEach(async () => {
  (globalThis as { indexedDB?: IDBFactory }).indexedDB = new IDBFactory();
  resetCloudClock();
  warn.mockClear();
  useAppStore.setState({ student: PUPIL });
  storeSession('token-1', PUPIL);
  // Left without "结束" in its class of 45 minutes at T0, video kept since NOTED.
  await storeLesson('local-a', { keptVideoSince: new Date(NOTED).toISOString() });
  await storeLesson('local-b', {
    status: 'closed',
    serverSubmissionStatus: 'submitted',
    serverRecordId: 'rec-b',
    recordingDisabledForLesson: true,
  });
});
afterEach(() => {
  vi.useRealTimers();
  clearSession();
});

it.each<[string, { device: number; cloud: number | null }, boolean]>([
  ['a device clock 30 days ahead, the cloud 1 day on: kept', { device: NOTED + 30 * DAY, cloud: NOTED + DAY }, true],
  [
    'a device clock 30 days on before the cloud has told its time: kept',
    { device: NOTED + 30 * DAY, cloud: null },
    true,
  ],
  [
    'a device clock behind, the cloud 7 days on: deleted',
    { device: NOTED + DAY, cloud: NOTED + KEPT_VIDEO_MAX_AGE_MS + 1000 },
    false,
  ],
])('%s', async (_name, clocks, kept) => {
  vi.useFakeTimers({ toFake: ['Date'], now: clocks.device, shouldAdvanceTime: true });
  if (clocks.cloud !== null) noteCloudDate(new Date(clocks.cloud).toUTCString(), clocks.device);
  act(() => ui.root.render(<Page />));
  await eventually(() => expect(logged(KEPT_VIDEO_LOG.declined)).toBe(true));
  expect(await listSegments('local-a')).toHaveLength(kept ? 2 : 0);
  expect(logged(KEPT_VIDEO_LOG.expired)).toBe(!kept);
});

it('passes nothing while the tab holds no sign-in of its pupil', async () => {
  vi.useFakeTimers({ toFake: ['Date'], now: NOTED + 30 * DAY, shouldAdvanceTime: true });
  noteCloudDate(new Date(NOTED + 30 * DAY).toUTCString(), NOTED + 30 * DAY);
  clearSession();
  act(() => ui.root.render(<Page />));
  await eventually(() => expect(logged(KEPT_VIDEO_LOG.signedOut)).toBe(true));
  expect(await listSegments('local-a')).toHaveLength(2);
  expect(await listSegments('local-b')).toHaveLength(2);
});
