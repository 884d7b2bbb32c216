import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { completeCheckpoint } from '../checkpoint/complete';
import { syncClassroomDraft } from './sync';

const invoke = vi.fn();
const checkpoint = { ...completeCheckpoint({}, '2025-03-01T08:00:00.000Z'), elapsedMs: 5_500 };
type Globals = { __QZ_DESKTOP__?: unknown; __qzBridge?: unknown };

beforeEach(() => {
  invoke.mockReset();
  invoke.mockResolvedValue({ record_id: 'r7', revision: 8 });
  vi.stubGlobal(
    'fetch',
    vi.fn(() => Promise.reject(new Error('the desktop form never fetches'))),
  );
});
afterEach(() => {
  delete (globalThis as Globals).__QZ_DESKTOP__;
  delete (globalThis as Globals).__qzBridge;
  vi.unstubAllGlobals();
});

function desktop(on: boolean) {
  const g = globalThis as Globals;
  if (on) {
    g.__QZ_DESKTOP__ = true;
    g.__qzBridge = { invoke, transformCallback: () => 0, unregisterListener: () => undefined };
  } else {
    delete g.__QZ_DESKTOP__;
  }
}

it.each([
  ['a first synchronisation', undefined, undefined, 0],
  ['nulls from a fresh session', null, null, 0],
  ['a held record and revision', 'r7', 3, 3],
])('%s calls the native command with its arguments', async (_name, recordId, revision, bodyRevision) => {
  desktop(true);
  const outcome = await syncClassroomDraft({ courseId: 'c1', idempotencyKey: 'k1', checkpoint, recordId, revision });
  expect(outcome).toEqual({ recordId: 'r7', revision: 8, submitted: false });
  const [command, args] = invoke.mock.calls[0] as [string, Record<string, unknown>];
  expect(command).toBe('sync_classroom_draft');
  const expected: Record<string, unknown> = { courseId: 'c1', idempotencyKey: 'k1', startedAt: checkpoint.startedAt };
  if (recordId != null) expected.recordId = recordId;
  if (revision != null) expected.revision = revision;
  const { updatePayload, ...rest } = args;
  expect(rest).toEqual(expected);
  expect(JSON.parse(updatePayload as string)).toMatchObject({ revision: bodyRevision, duration_sec: 5 });
});

it("passes the command's failure text through unchanged", async () => {
  desktop(true);
  invoke.mockRejectedValueOnce('课堂草稿版本已更新');
  await expect(syncClassroomDraft({ courseId: 'c1', idempotencyKey: 'k1', checkpoint })).rejects.toBe(
    '课堂草稿版本已更新',
  );
});

it('picks the form at the moment of each call', async () => {
  desktop(true);
  await syncClassroomDraft({ courseId: 'c1', idempotencyKey: 'k1', checkpoint, recordId: 'r7', revision: 3 });
  desktop(false);
  await expect(
    syncClassroomDraft({ courseId: 'c1', idempotencyKey: 'k1', checkpoint, recordId: 'r7', revision: 3 }),
  ).rejects.toThrow('the desktop form never fetches');
  expect(invoke).toHaveBeenCalledTimes(1);
});

it("stands the page's stall watch down: the native command watches its own connection", async () => {
  desktop(true);
  const watch = { progress: vi.fn(), standDown: vi.fn() };
  await syncClassroomDraft({ courseId: 'c1', idempotencyKey: 'k1', checkpoint, watch });
  expect(watch.standDown).toHaveBeenCalledTimes(1);
});
