import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CourseInfo } from '../../courses/types';
import { completeCheckpoint } from '../checkpoint/complete';
import type { LessonCheckpoint } from '../checkpoint/records';
import type { LocalLessonSession } from '../db/records';
import { newLocalSession } from '../db/sessions';
import type { DraftSyncOutcome, SyncDraftInput } from '../drafts/records';
import { DRAFT_LOST_TEXT, draftLostError } from '../drafts/lost-draft';
import { createDraftAutosave, type DraftAutosaveInputs } from './engine';
import { browserEnvironment, saveBeforeReload, windowTimers } from './environment';
import { DRAFT_SYNC_STALL_MS } from './phases';

const START = Date.UTC(2025, 2, 1, 8, 0, 0);

const course = { course_id: 'c1', chapter: '分数的加法' } as CourseInfo;

interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (err: unknown) => void;
}
function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (err: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

beforeEach(() => {
  // IndexedDB stand-ins in other suites run on setImmediate; only the timers the autosave uses are faked.
  vi.useFakeTimers({ now: START, toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
});
afterEach(() => vi.useRealTimers());

function harness(initial: Partial<LocalLessonSession> = {}) {
  const puts: LocalLessonSession[] = [];
  const syncs: SyncDraftInput[] = [];
  const phases: string[] = [];
  let online = true;
  let penDown = false;
  let urgent: (() => void | Promise<void>) | null = null;
  let unsaved: (() => boolean) | null = null;
  let revision = 0;
  let elapsed = 0;
  let putGate: Promise<void> | null = null;
  let putFailure: Error | null = null;
  let afterPut: (s: LocalLessonSession) => void = () => undefined;
  let sync: (input: SyncDraftInput) => Promise<DraftSyncOutcome> = async () => ({
    recordId: 'r1',
    revision: ++revision,
    submitted: false,
  });
  const page = { session: { ...newLocalSession({ course, now: START }), ...initial } as LocalLessonSession };
  const afterLocalSave = vi.fn();

  const engine = createDraftAutosave({
    putLocalSession: async (s) => {
      if (putGate) await putGate;
      if (putFailure) throw putFailure;
      puts.push(structuredClone(s));
      afterPut(s);
    },
    syncClassroomDraft: (input) => {
      syncs.push(input);
      return sync(input);
    },
    signedInPupil: () => 's1',
    afterLocalSave,
    now: () => Date.now(),
    timers: windowTimers,
    environment: {
      isOnline: () => online,
      penIsDown: () => penDown,
      onUrgentSave: (listener, hasUnsaved) => {
        urgent = listener;
        unsaved = hasUnsaved ?? null;
        return () => {
          urgent = null;
          unsaved = null;
        };
      },
    },
  });
  engine.subscribe(() => phases.push(engine.getState().phase));

  const inputs = (overrides: Partial<DraftAutosaveInputs> = {}): DraftAutosaveInputs => ({
    enabled: true,
    session: page.session,
    course,
    recording: false,
    getCheckpoint: (): LessonCheckpoint => ({ ...completeCheckpoint({}, 'start'), elapsedMs: ++elapsed }),
    onSessionChange: (s) => {
      page.session = s;
    },
    ...overrides,
  });
  /** What a render of the page does: fresh inputs from the page's current state. */
  const render = (overrides: Partial<DraftAutosaveInputs> = {}) => engine.setInputs(inputs(overrides));
  render();

  return {
    engine,
    page,
    afterLocalSave,
    puts,
    syncs,
    phases,
    render,
    setOnline: (value: boolean) => {
      online = value;
    },
    setPenDown: (value: boolean) => {
      penDown = value;
    },
    fireUrgent: () => urgent?.(),
    unsaved: () => unsaved?.() ?? false,
    holdPuts: (gate: Promise<void> | null) => {
      putGate = gate;
    },
    onPut: (fn: (s: LocalLessonSession) => void) => {
      afterPut = fn;
    },
    failPuts: (err: Error | null) => {
      putFailure = err;
    },
    syncWith: (fn: (input: SyncDraftInput) => Promise<DraftSyncOutcome>) => {
      sync = fn;
    },
  };
}

describe('debounce, interval and the sync gap', () => {
  it('ten changes within 400 ms give one save 500 ms after the last', async () => {
    const h = harness();
    for (let i = 0; i < 10; i++) {
      h.engine.markDirty();
      await vi.advanceTimersByTimeAsync(40);
    }
    expect(h.engine.getState().phase).toBe('pending');
    await vi.advanceTimersByTimeAsync(499 - 40);
    expect(h.puts).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.puts.filter((s) => s.serverSyncStatus === 'pending')).toHaveLength(1);
  });

  it.each([
    ['a save 1 s later stays local', 1000, false, 1],
    ['a forced save 1 s later syncs', 1000, true, 2],
    ['a save 2 s after the last sync start syncs', 2000, false, 2],
  ])('the first save syncs; %s', async (_name, gapMs, forced, syncs) => {
    const h = harness();
    await h.engine.flush();
    expect(h.syncs).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(gapMs);
    if (forced) await h.engine.flush();
    else {
      h.engine.markDirty();
      await vi.advanceTimersByTimeAsync(500);
    }
    expect(h.puts.filter((s) => s.serverSyncStatus === 'pending')).toHaveLength(2);
    expect(h.syncs).toHaveLength(syncs);
  });

  it('once enabled it saves and syncs at once, then saves every 5 s', async () => {
    const h = harness();
    h.engine.start(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(h.syncs).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(h.puts.filter((s) => s.serverSyncStatus === 'pending')).toHaveLength(3);
    expect(h.syncs).toHaveLength(3);
    h.engine.stop();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(h.syncs).toHaveLength(3);
  });

  it.each([['hidden page, page hide or back online'], ['the same event again']])(
    'an urgent moment forces a sync inside the gap (%s)',
    async () => {
      const h = harness();
      h.engine.start(true);
      await vi.advanceTimersByTimeAsync(100);
      h.fireUrgent();
      await vi.advanceTimersByTimeAsync(0);
      expect(h.syncs).toHaveLength(2);
    },
  );

  it('a tick while the pen is down is left out, for at most 15 s after the last save; a change still saves', async () => {
    const h = harness();
    h.engine.start(true);
    await vi.advanceTimersByTimeAsync(0);
    const saves = () => h.puts.filter((s) => s.serverSyncStatus === 'pending').length;
    expect(saves()).toBe(1);
    h.setPenDown(true);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(saves()).toBe(1); // the ticks at 5 s and 10 s waited for the pen
    await vi.advanceTimersByTimeAsync(5000);
    expect(saves()).toBe(2); // 15 s without a save: the tick saves, pen or not
    await vi.advanceTimersByTimeAsync(5000);
    expect(saves()).toBe(2);
    h.engine.markDirty(); // a committed stroke asks for its own save, pen down again or not
    await vi.advanceTimersByTimeAsync(500);
    expect(saves()).toBe(3);
    h.setPenDown(false);
    await vi.advanceTimersByTimeAsync(4500);
    expect(saves()).toBe(4); // the tick at 25 s
  });

  it('an urgent save takes the change waiting for its debounce; a change during that save is reported as unsaved', async () => {
    const h = harness();
    h.engine.start(true);
    await vi.advanceTimersByTimeAsync(100);
    const before = h.puts.length;
    h.engine.markDirty();
    expect(h.unsaved()).toBe(true);
    const gate = deferred<void>();
    h.holdPuts(gate.promise);
    const urgent = h.fireUrgent();
    await vi.advanceTimersByTimeAsync(0);
    // The forced save took the change and replaces the debounce: nothing is left waiting for it.
    expect(h.unsaved()).toBe(false);
    // The pupil draws while that save is stored: the reload must save once more.
    h.engine.markDirty();
    expect(h.unsaved()).toBe(true);
    gate.resolve();
    await urgent;
    expect(h.puts.length).toBeGreaterThan(before);
    expect(h.unsaved()).toBe(true);
    await h.fireUrgent();
    expect(h.unsaved()).toBe(false);
    await vi.advanceTimersByTimeAsync(1000);
    h.engine.stop();
  });

  it('a lesson that closes while a save is stored has nothing left for a reload to wait for', async () => {
    const h = harness();
    h.engine.start(true);
    await vi.advanceTimersByTimeAsync(100);
    const gate = deferred<void>();
    h.holdPuts(gate.promise);
    h.engine.markDirty();
    await vi.advanceTimersByTimeAsync(500);
    // A second change is queued behind the save being stored, then the lesson closes.
    void h.fireUrgent();
    const closing = h.engine.close();
    expect(h.unsaved()).toBe(false);
    const stop = browserEnvironment.onUrgentSave(() => h.fireUrgent(), h.unsaved);
    let finished = false;
    const reload = saveBeforeReload(3000).then(() => (finished = true));
    await vi.advanceTimersByTimeAsync(10);
    expect(finished).toBe(true);
    await reload;
    stop();
    gate.resolve();
    await closing;
    expect(h.page.session.status).toBe('closed');
    h.engine.stop();
  });

  it('a disabled hook ignores changes and its triggers', async () => {
    const h = harness();
    h.render({ enabled: false });
    h.engine.start(false);
    h.engine.markDirty();
    h.fireUrgent();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(h.puts).toHaveLength(0);
    expect(h.engine.getState().phase).toBe('idle');
  });
});

describe('one run in flight', () => {
  it('flush during a running save shares its promise, and that run syncs inside the gap', async () => {
    const h = harness();
    await h.engine.flush();
    const gate = deferred<void>();
    h.holdPuts(gate.promise);
    h.engine.markDirty();
    await vi.advanceTimersByTimeAsync(500);
    const first = h.engine.flush();
    const second = h.engine.flush();
    expect(second).toBe(first);
    expect(h.syncs).toHaveLength(1);
    h.holdPuts(null);
    gate.resolve();
    await first;
    const checkpoints = [...new Set(h.puts.map((s) => s.checkpoint.elapsedMs))];
    // The round that was running when flush came syncs although the last sync began only 500 ms ago; the
    // round flush asked for stores the newest state.
    expect(checkpoints).toEqual([1, 2, 3]);
    expect(h.syncs.map((s) => s.checkpoint.elapsedMs)).toEqual([1, 2]);
    expect(h.page.session).toMatchObject({ serverRevision: 2, serverSyncStatus: 'pending' });
  });

  it.each([
    ['draft', false, 'draft'],
    ['draft', true, 'recording'],
    ['recording', false, 'draft'],
    ['paused', false, 'paused'],
    ['paused', true, 'paused'],
  ] as const)('a %s session saved while recording=%s is stored as %s', async (status, recording, stored) => {
    const h = harness({ status });
    h.render({ recording });
    await h.engine.flush();
    await h.engine.flush();
    expect(h.puts.length).toBeGreaterThanOrEqual(2);
    expect(new Set(h.puts.map((s) => s.status))).toEqual(new Set([stored]));
  });
});

describe('a lesson whose end is still open', () => {
  it('saves every change locally and sends no draft, forced or not', async () => {
    const h = harness({ status: 'paused', serverSubmissionStatus: 'failed' });
    h.engine.start(true);
    await vi.advanceTimersByTimeAsync(0);
    h.engine.markDirty();
    await vi.advanceTimersByTimeAsync(10_000);
    h.fireUrgent();
    await h.engine.flush();
    expect(h.puts.length).toBeGreaterThanOrEqual(4);
    expect(h.puts.every((s) => s.status === 'paused' && s.serverSubmissionStatus === 'failed')).toBe(true);
    expect(h.syncs).toEqual([]);
  });

  it('after a failed end, resume lets the saves store again', async () => {
    const h = harness();
    h.engine.start(true);
    await vi.advanceTimersByTimeAsync(0);
    await h.engine.suspend();
    // The end marked the session as paused and then failed.
    h.page.session = { ...h.page.session, status: 'paused', serverSubmissionStatus: 'failed' };
    h.render();
    const before = h.puts.length;
    h.engine.markDirty();
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.puts).toHaveLength(before);

    // The end's marks reach the page's ref only: the page does not render for them.
    const failed = {
      ...h.page.session,
      serverSubmissionError: 'Failed to fetch',
      mediaUpload: {
        idempotencyKey: 'k',
        mimeType: 'video/webm',
        status: 'completed' as const,
        serverSessionId: 'ms-1',
        serverAssetId: 'a-1',
      },
    };
    h.engine.resume(failed);
    h.engine.markDirty();
    await vi.advanceTimersByTimeAsync(600);
    await vi.advanceTimersByTimeAsync(5000);
    expect(h.puts.length).toBeGreaterThanOrEqual(before + 2);
    expect(h.puts.slice(before).every((s) => s.status === 'paused')).toBe(true);
    expect(h.puts.at(-1)).toMatchObject({ serverSubmissionError: 'Failed to fetch', mediaUpload: failed.mediaUpload });
    expect(h.puts.at(-1)?.checkpoint.elapsedMs).toBeGreaterThan(h.puts[before - 1].checkpoint.elapsedMs);
  });
});

describe('suspend', () => {
  it('runs one last forced save, after which nothing stores', async () => {
    const h = harness();
    h.engine.start(true);
    await vi.advanceTimersByTimeAsync(0);
    const before = h.puts.length;
    await h.engine.suspend();
    expect(h.puts).toHaveLength(before + 2);
    h.engine.markDirty();
    h.fireUrgent();
    await h.engine.flush();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(h.puts).toHaveLength(before + 2);
  });
});

describe('close', () => {
  // Should the page render with the triggers on and the session it still holds, the open one, while the
  // session closes, the triggers force a save of their own.
  it.each(['at once', 'after the save of close', 'after the closing write'])(
    'triggers coming back %s never store the closed session as open again',
    async (when) => {
      const h = harness();
      const open = h.page.session;
      h.render({ enabled: false });
      let reEnabled = false;
      const reEnable = () => {
        if (reEnabled) return;
        reEnabled = true;
        h.render({ enabled: true, session: open });
        h.engine.start(true);
      };
      h.onPut((s) => {
        if (when === 'after the save of close' && s.status === 'draft') reEnable();
        if (when === 'after the closing write' && s.status === 'closed') reEnable();
      });
      const closing = h.engine.close();
      if (when === 'at once') reEnable();
      await closing;
      h.fireUrgent();
      h.engine.markDirty();
      await vi.advanceTimersByTimeAsync(30_000);
      expect(reEnabled).toBe(true);
      // Close's own save (and its sync mark) first, the closing write last, nothing after it.
      const statuses = h.puts.map((s) => s.status);
      expect(statuses.indexOf('closed')).toBe(statuses.length - 1);
      expect(statuses.length).toBeGreaterThan(1);
      expect(h.page.session.status).toBe('closed');
    },
  );

  it('of a submitted lesson saves locally and sends no draft, not even one queued before', async () => {
    const h = harness();
    await h.engine.flush();
    await vi.advanceTimersByTimeAsync(2000);
    // A sync still running when the record is submitted, and a save that queued one more behind it.
    const running = deferred<DraftSyncOutcome>();
    h.syncWith(() => running.promise);
    void h.engine.flush();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.syncs).toHaveLength(2);
    void h.engine.flush();
    const closing = h.engine.close({ syncDraft: false });
    running.resolve({ recordId: 'r1', revision: 2, submitted: false });
    await closing;
    h.fireUrgent();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(h.syncs).toHaveLength(2);
    expect(h.page.session.status).toBe('closed');
    expect(h.puts.at(-1)?.status).toBe('closed');
  });

  it('of a lesson not submitted still sends its last draft', async () => {
    const h = harness();
    await h.engine.close({ syncDraft: true });
    expect(h.syncs).toHaveLength(1);
    expect(h.page.session.status).toBe('closed');
  });

  it('a storage failure reaches the caller', async () => {
    const h = harness();
    await h.engine.flush();
    h.failPuts(new Error('QuotaExceededError'));
    await expect(h.engine.close()).rejects.toThrow('QuotaExceededError');
  });
});

describe('phases of a sync', () => {
  it('a successful save and sync pass through every phase and keep the record id', async () => {
    const h = harness();
    await h.engine.flush();
    expect(h.phases).toEqual(['saving', 'saved', 'syncing', 'synced']);
    expect(h.page.session).toMatchObject({ serverRecordId: 'r1', serverRevision: 1, serverSyncStatus: 'synced' });
    const savedAt = h.puts[0].updatedAt;
    expect(h.engine.getState()).toEqual({ phase: 'synced', message: '课堂草稿已同步', savedAt });
    await vi.advanceTimersByTimeAsync(2000);
    await h.engine.flush();
    const key = h.page.session.id;
    expect(h.syncs[1]).toMatchObject({ courseId: 'c1', idempotencyKey: key, recordId: 'r1', revision: 1 });
  });

  it('a render that hands back the session it last handed in keeps the newer one that the saves made', async () => {
    const h = harness();
    const shown = h.page.session;
    await h.engine.flush();
    // The page kept showing its first session (nothing it renders changed) and renders it again.
    h.render({ session: shown });
    await vi.advanceTimersByTimeAsync(2000);
    await h.engine.flush();
    expect(h.syncs[1]).toMatchObject({ recordId: 'r1', revision: 1 });
    expect(h.puts.at(-1)).toMatchObject({ serverRecordId: 'r1', serverRevision: 2 });
  });

  const CONFLICT = '同步版本冲突，本地草稿已保留';
  const WAITING = '课堂草稿已保存在本地，等待网络恢复';
  it.each<[string, unknown, string, string, string]>([
    ["the cloud's stale-revision words", '课堂草稿版本已更新', 'conflict', 'conflict', CONFLICT],
    ['a bare 409', new Error('请求失败（409）'), 'conflict', 'conflict', CONFLICT],
    ['a network failure', new TypeError('Failed to fetch'), 'pending', 'saved', WAITING],
    ['a server failure', new Error('请求失败（502）'), 'pending', 'saved', WAITING],
  ])('a sync failing with %s', async (_name, failure, syncStatus, phase, message) => {
    const h = harness();
    h.syncWith(() => Promise.reject(failure));
    await h.engine.flush();
    expect(h.page.session.serverSyncStatus).toBe(syncStatus);
    expect(h.puts[h.puts.length - 1].serverSyncStatus).toBe(syncStatus);
    expect(h.engine.getState()).toMatchObject({ phase, message });
  });

  it('offline: local saves go on, the sync waits for the network to come back', async () => {
    const h = harness();
    h.setOnline(false);
    h.engine.start(true);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(h.puts).toHaveLength(3);
    expect(h.syncs).toHaveLength(0);
    expect(h.engine.getState()).toMatchObject({ phase: 'saved', message: '课堂草稿已保存到本地' });
    h.setOnline(true);
    h.fireUrgent();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.syncs).toHaveLength(1);
  });

  it("a full disk never stops the draft: each save sends the page's checkpoint at the revision last answered", async () => {
    const h = harness();
    h.failPuts(new DOMException('', 'QuotaExceededError'));
    await h.engine.flush();
    await vi.advanceTimersByTimeAsync(2000);
    await h.engine.flush();
    // Nothing was stored, and the cloud has every checkpoint, each sent on top of the last.
    expect(h.puts).toHaveLength(0);
    expect(h.syncs.map((s) => [s.checkpoint.elapsedMs, s.revision])).toEqual([
      [1, undefined],
      [2, 1],
    ]);
    // The end goes on from the page's session, which holds what the cloud answered.
    expect(h.page.session).toMatchObject({ serverRecordId: 'r1', serverRevision: 2 });
    expect(h.page.session.checkpoint.elapsedMs).toBe(2);
    expect(h.engine.getState()).toMatchObject({
      phase: 'error',
      message: '本地保存失败：这台电脑的浏览器存储空间已满；课堂草稿已同步到云端，没有保存在这台电脑上',
      savedAt: null,
    });
    expect(h.afterLocalSave).not.toHaveBeenCalled();
    h.failPuts(null);
    await h.engine.flush();
    expect(h.engine.getState().phase).toBe('synced');
    expect(h.puts.at(-1)).toMatchObject({ serverRevision: 3 });
    // Writes that waited for space (a lesson closed on the full disk) may go now.
    expect(h.afterLocalSave).toHaveBeenCalled();
  });

  it('a full disk while offline: the badge says the lesson is kept nowhere but in the page', async () => {
    const h = harness();
    h.setOnline(false);
    h.failPuts(new DOMException('', 'QuotaExceededError'));
    await h.engine.flush();
    expect(h.syncs).toHaveLength(0);
    expect(h.engine.getState()).toMatchObject({
      phase: 'error',
      message: '本地保存失败：这台电脑的浏览器存储空间已满',
    });
  });

  // A sync of the last stored session that finishes after a newer save must not speak for that save.
  it.each<[string, string, 'resolve' | 'reject', boolean, string, string]>([
    ['succeeds', 'a failed save', 'resolve', true, 'error', '本地保存失败：磁盘已满'],
    ['fails', 'a failed save', 'reject', true, 'error', '本地保存失败：磁盘已满'],
    ['succeeds', 'a newer local save', 'resolve', false, 'saved', '课堂草稿已保存到本地'],
  ])(
    'a sync that %s after %s shows no better state than that save had',
    async (_s, _n, settle, failNext, phase, message) => {
      const h = harness();
      const answer = deferred<DraftSyncOutcome>();
      h.syncWith(() => answer.promise);
      const flushing = h.engine.flush();
      await vi.advanceTimersByTimeAsync(0);
      expect(h.engine.getState().phase).toBe('syncing');
      if (failNext) h.failPuts(new Error('磁盘已满'));
      h.engine.markDirty();
      await vi.advanceTimersByTimeAsync(500);
      if (settle === 'resolve') answer.resolve({ recordId: 'r1', revision: 1, submitted: false });
      else answer.reject(new Error('无法连接澄穗云服务，请检查网络连接后重试。'));
      await flushing;
      expect(h.engine.getState()).toMatchObject({ phase, message });
      // The next successful save shows its own state again.
      h.failPuts(null);
      h.syncWith(async () => ({ recordId: 'r1', revision: 2, submitted: false }));
      await h.engine.flush();
      expect(h.engine.getState().phase).toBe('synced');
    },
  );
});

describe('a draft the cloud no longer finds', () => {
  it.each<[string, boolean, Partial<LocalLessonSession>]>([
    ['the pupil’s own new lesson', true, { studentId: 's1' }],
    // Stored without a pupil, drafted under someone else, then claimed by s1 when s1 opened the course.
    [
      'a lesson s1 claimed after another pupil drafted it',
      false,
      { studentId: 's1', serverRecordId: 'rA', serverRevision: 3 },
    ],
  ])('%s: the sync may make it again → %s', async (_case, remake, initial) => {
    const h = harness(initial);
    await h.engine.flush();
    expect(h.syncs[0].remakeLostDraft).toBe(remake);
    // A draft answered under s1's sign-in is s1's from then on.
    expect(h.page.session.serverRecordStudentId).toBe('s1');
    await vi.advanceTimersByTimeAsync(2000);
    await h.engine.flush();
    expect(h.syncs[1].remakeLostDraft).toBe(true);
  });

  it('one that may not be made again stops the syncs for good and shows why; the lesson still saves locally', async () => {
    const h = harness({ studentId: 's1', serverRecordId: 'rA', serverRevision: 3 });
    h.syncWith(() => Promise.reject(draftLostError(new Error('课堂记录不存在'))));
    h.engine.start(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(h.syncs).toHaveLength(1);
    expect(h.engine.getState()).toMatchObject({ phase: 'conflict', message: DRAFT_LOST_TEXT });
    expect(h.page.session.serverSyncStatus).toBe('conflict');
    const puts = h.puts.length;
    await vi.advanceTimersByTimeAsync(20_000);
    await h.engine.flush();
    expect(h.syncs).toHaveLength(1);
    expect(h.puts.length).toBeGreaterThan(puts);
    expect(h.page.session.serverRecordId).toBe('rA');
  });
});

describe('a cloud that takes the request and never answers', () => {
  it('local saves go on while the sync hangs, and flush gives up on it after the time limit', async () => {
    const h = harness();
    let signal: AbortSignal | undefined;
    h.syncWith((input) => {
      signal = input.signal;
      return new Promise(() => undefined);
    });
    let flushed = false;
    const flushing = h.engine.flush().then(() => {
      flushed = true;
    });
    await vi.advanceTimersByTimeAsync(0);
    expect(h.engine.getState().phase).toBe('syncing');

    h.engine.markDirty();
    await vi.advanceTimersByTimeAsync(500);
    expect(h.puts.map((s) => s.checkpoint.elapsedMs)).toEqual([1, 2]);
    expect(h.page.session.checkpoint.elapsedMs).toBe(2);

    await vi.advanceTimersByTimeAsync(DRAFT_SYNC_STALL_MS - 501);
    expect(flushed).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await flushing;
    expect(signal?.aborted).toBe(true);
    const waiting = { phase: 'saved', message: '课堂草稿已保存在本地，等待网络恢复' };
    expect(h.engine.getState()).toMatchObject(waiting);
    expect(h.page.session).toMatchObject({ serverSyncStatus: 'pending' });
    expect(h.page.session.checkpoint.elapsedMs).toBe(2);
  });

  it.each([
    ['reports its progress', (input: SyncDraftInput) => setInterval(() => input.watch?.progress(), 10_000)],
    [
      'stands the watch down (the desktop command watches its own connection)',
      (input: SyncDraftInput) => input.watch?.standDown(),
    ],
  ])('a slow sync that %s is waited for past the stall limit', async (_name, transport) => {
    const h = harness();
    const answer = deferred<DraftSyncOutcome>();
    let signal: AbortSignal | undefined;
    h.syncWith((input) => {
      signal = input.signal;
      transport(input);
      return answer.promise;
    });
    let flushed = false;
    const flushing = h.engine.flush().then(() => {
      flushed = true;
    });
    await vi.advanceTimersByTimeAsync(4 * DRAFT_SYNC_STALL_MS);
    expect(flushed).toBe(false);
    expect(signal?.aborted).toBe(false);
    answer.resolve({ recordId: 'r9', revision: 7, submitted: false });
    await flushing;
    expect(h.page.session).toMatchObject({ serverRecordId: 'r9', serverRevision: 7, serverSyncStatus: 'synced' });
    vi.clearAllTimers();
  });

  it('a sync answering after a newer local save keeps the newer checkpoint', async () => {
    const h = harness();
    const answer = deferred<DraftSyncOutcome>();
    h.syncWith(() => answer.promise);
    const flushing = h.engine.flush();
    await vi.advanceTimersByTimeAsync(0);
    h.engine.markDirty();
    await vi.advanceTimersByTimeAsync(500);
    answer.resolve({ recordId: 'r5', revision: 4, submitted: false });
    await flushing;
    const stored = h.puts[h.puts.length - 1];
    expect(stored.checkpoint.elapsedMs).toBe(2);
    expect(stored).toMatchObject({ serverRecordId: 'r5', serverRevision: 4, serverSyncStatus: 'pending' });
  });
});
