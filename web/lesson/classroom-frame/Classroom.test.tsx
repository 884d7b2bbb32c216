// The classroom page with its real lesson database (fake-indexeddb) and mocked cloud facades: which lesson
// opens, what it resumes, what it saves, and what it leaves behind when the route changes or the page goes.
import { IDBFactory } from 'fake-indexeddb';
import { act } from 'react';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CourseInfo } from '../../courses/types';
import { ToastProvider } from '../../core/toast';
import { useAppStore } from '../../core/useAppStore';
import { mountEachTest } from '../../test/mount';
import { stubCanvasContexts } from '../../whiteboard/canvas-stub';
import { strokeOf } from '../../whiteboard/test-strokes';
import type { LessonCheckpoint } from '../checkpoint/records';
import { courseAt, MIN, T0 } from '../clock/fixtures';
import { runLessonOperation } from '../db/connection';
import { putLocalSession } from '../db/operations';
import type { LocalLessonSession } from '../db/records';
import { newLocalSession } from '../db/sessions';
import type { DraftSyncOutcome, SyncDraftInput } from '../drafts/records';
import { createFakeLocks } from '../../test/fake-locks';
import { createLessonOwnership, lessonLockName, type LessonOwnership } from '../recovery/lesson-ownership';
import { lessonOwner } from '../recovery/owner';

const loadTodayCourses = vi.fn<() => Promise<CourseInfo[]>>();
vi.mock('../../courses/api', () => ({ loadTodayCourses }));
const syncClassroomDraft = vi.fn<(input: SyncDraftInput) => Promise<DraftSyncOutcome>>();
vi.mock('../drafts/sync', () => ({ syncClassroomDraft }));
// Each test is a page of its own: it owns every lesson unless a test shares Web Locks with another page.
const ownsEverything = () => createLessonOwnership({ locks: () => null, log: () => undefined });
let ownership: LessonOwnership = ownsEverything();
vi.mock('../recovery/page-ownership', () => ({ pageLessonOwnership: () => ownership }));
// The real board, counting its renders: every render of the lesson renders it again.
let boardRenders = 0;
vi.mock('../../whiteboard/Whiteboard', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../whiteboard/Whiteboard')>();
  return {
    ...real,
    Whiteboard: (props: Parameters<typeof real.Whiteboard>[0]) => {
      boardRenders++;
      return <real.Whiteboard {...props} />;
    },
  };
});
const { Classroom } = await import('./Classroom');

const ui = mountEachTest();
const inClass = courseAt(-10, { course_id: 'c-now', status: 'in-class', persona: '小澄' });
const later = courseAt(60, { course_id: 'c-later' });

beforeEach(() => {
  (globalThis as { indexedDB?: IDBFactory }).indexedDB = new IDBFactory();
  // setImmediate stays real: the lesson database schedules its work with it.
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'], now: T0 });
  stubCanvasContexts();
  loadTodayCourses.mockResolvedValue([inClass, later]);
  syncClassroomDraft.mockImplementation(async (input) => ({
    recordId: 'r-1',
    revision: (input.revision ?? 0) + 1,
    submitted: false,
  }));
  useAppStore.setState({ todayCourses: [], persona: '小穗' });
  ownership = ownsEverything();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  loadTodayCourses.mockReset();
  syncClassroomDraft.mockReset();
});

/** Lets the database, the promises and React settle until `check` passes. */
async function until(check: () => void, rounds = 300) {
  for (let i = 0; ; i++) {
    await act(async () => {
      await new Promise<void>((resolve) => setImmediate(resolve));
    });
    try {
      check();
      return;
    } catch (err) {
      if (i >= rounds) throw err;
    }
  }
}

const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

function open(path: string) {
  const router = createMemoryRouter(
    [
      { path: '/classroom', element: <Classroom /> },
      { path: '/classroom/:courseId', element: <Classroom /> },
    ],
    { initialEntries: [path] },
  );
  act(() =>
    ui.root.render(
      <ToastProvider>
        <RouterProvider router={router} />
      </ToastProvider>,
    ),
  );
  return router;
}

const byTestId = (id: string) => ui.container.querySelector(`[data-testid="${id}"]`);
const timeChip = () => byTestId('time-chip')?.textContent;

function storedSessions(): Promise<LocalLessonSession[]> {
  return runLessonOperation<LocalLessonSession[]>('sessions', 'readonly', (store, op) =>
    op.request(store.getAll(), (all) => op.result(all as LocalLessonSession[])),
  );
}

async function sessionsNow(): Promise<LocalLessonSession[]> {
  let sessions: LocalLessonSession[] = [];
  await act(async () => {
    sessions = await storedSessions();
  });
  return sessions;
}

describe('opening a lesson', () => {
  it('"/classroom" opens the course in class with a new session, its clock counting from the course start', async () => {
    open('/classroom');
    expect(byTestId('classroom-loading')?.textContent).toContain('正在恢复课堂草稿…');
    await until(() => expect(syncClassroomDraft).toHaveBeenCalled());

    const [session, ...others] = await sessionsNow();
    expect(others).toEqual([]);
    expect(session).toMatchObject({ courseId: 'c-now', title: inClass.chapter });
    const sync = syncClassroomDraft.mock.calls[0][0];
    expect(sync).toMatchObject({ courseId: 'c-now', idempotencyKey: session.id });
    expect(sync.checkpoint).toMatchObject({ startedAt: inClass.start_time, elapsedMs: 10 * MIN });
    expect(useAppStore.getState().persona).toBe('小澄');
    expect(timeChip()).toBe(' 剩余 35:00');
    await advance(1000);
    expect(timeChip()).toBe(' 剩余 34:59');
    expect(byTestId('autosave-status')?.getAttribute('title')).toBe('课堂草稿已同步');
    // In class: the talk button under the notice, the switcher holding the course's persona.
    expect(byTestId('talk-button')?.getAttribute('aria-label')).toBe('按住说话');
    const pressed = ui.container.querySelector('[aria-label="选择 AI 角色"] [aria-pressed="true"]');
    expect(pressed?.getAttribute('aria-label')).toBe('小澄老师');
  });

  it('"/classroom/:id" resumes the newest unclosed session: its own time and every list', async () => {
    const saved: LessonCheckpoint = {
      startedAt: '2025-03-01T07:40:00.000Z',
      elapsedMs: 3 * MIN,
      strokes: [
        strokeOf('pen', [
          [1, 1],
          [30, 30],
        ]),
      ],
      assets: [],
      aiItems: [
        { role: 'user', content: '分数是什么？', t: 1000 },
        { role: 'assistant', content: '把一个整体平均分。', t: 1500 },
      ],
      transcript: [{ t: 1000, text: '分数是什么？', speaker: 'student' }],
      hints: [{ t: 1000, type: 'speaking' }],
      speakingMs: 1800,
      longSilenceCount: 2,
    };
    const older = { ...newLocalSession({ course: inClass, now: T0 - 30 * MIN }), checkpoint: saved };
    const newest = { ...older, id: 'local-newest', updatedAt: new Date(T0 - 20 * MIN).toISOString() };
    const closed = { ...older, id: 'local-closed', status: 'closed' as const, updatedAt: new Date(T0).toISOString() };
    await act(async () => {
      for (const s of [older, newest, closed]) await putLocalSession(s);
    });

    open('/classroom/c-now');
    await until(() => expect(syncClassroomDraft).toHaveBeenCalled());
    const sync = syncClassroomDraft.mock.calls[0][0];
    expect(sync.idempotencyKey).toBe('local-newest');
    // The hours since the page was closed do not count: the clock goes on from the saved 3 minutes.
    expect(sync.checkpoint).toEqual(saved);
    expect((await sessionsNow()).map((s) => s.id).sort()).toEqual([older.id, 'local-closed', 'local-newest'].sort());
  });

  it('a course with a record opens ended: no session, nothing saved, no talk area', async () => {
    loadTodayCourses.mockResolvedValue([courseAt(-10, { course_id: 'c-rec', has_record: true, status: 'ended' })]);
    open('/classroom/c-rec');
    await until(() => expect(timeChip()).toBe('课程已结束'));
    await advance(12_000);
    expect(await sessionsNow()).toEqual([]);
    expect(syncClassroomDraft).not.toHaveBeenCalled();
    expect(byTestId('autosave-status')).toBeNull();
    expect(ui.container.querySelector('[aria-live="polite"]')).toBeNull();
    expect(byTestId('talk-button')).toBeNull();
  });
});

it('a lesson at rest changes only its time chip: the clock renders the chip alone, and quick saves nothing', async () => {
  open('/classroom');
  await until(() => expect(byTestId('autosave-status')?.getAttribute('title')).toBe('课堂草稿已同步'));
  await advance(1000);
  const renders = boardRenders;
  const syncs = syncClassroomDraft.mock.calls.length;
  const changed = new Set<string>();
  const observer = new MutationObserver((records) => {
    for (const record of records) {
      const element = record.target instanceof Element ? record.target : record.target.parentElement;
      changed.add(element?.closest('[data-testid]')?.getAttribute('data-testid') ?? element?.tagName ?? '?');
    }
  });
  observer.observe(ui.container, { subtree: true, childList: true, attributes: true, characterData: true });
  // The lesson database works on real immediates: time goes on in small steps that let a save finish, as the
  // saves of a lesson at rest finish within a few milliseconds.
  const chips: string[] = [];
  for (let i = 0; i < 12; i++) {
    for (let step = 0; step < 20; step++) {
      await advance(50);
      for (let round = 0; round < 10; round++) {
        await act(async () => {
          await new Promise<void>((resolve) => setImmediate(resolve));
        });
      }
    }
    chips.push(timeChip() ?? '');
  }
  observer.disconnect();
  expect([...changed]).toEqual(['time-chip']);
  // Every second the chip counts down, and two periodic saves went to the cloud meanwhile.
  expect(chips).toHaveLength(12);
  expect(new Set(chips).size).toBe(12);
  expect(chips.at(-1)).toBe(' 剩余 34:47');
  expect(syncClassroomDraft.mock.calls.length).toBeGreaterThanOrEqual(syncs + 2);
  expect(byTestId('autosave-status')?.getAttribute('title')).toBe('课堂草稿已同步');
  expect(boardRenders).toBe(renders);
});

describe('coming back to a lesson', () => {
  it('"/classroom" resumes the unclosed session of the course in class under its own route', async () => {
    const saved: LessonCheckpoint = {
      ...newLocalSession({ course: inClass, now: T0 - 5 * MIN }).checkpoint,
      startedAt: inClass.start_time,
      elapsedMs: 4 * MIN,
      strokes: [
        strokeOf('pen', [
          [2, 2],
          [20, 20],
        ]),
      ],
      aiItems: [{ role: 'user', content: '分数是什么？', t: 1000 }],
      transcript: [{ t: 1000, text: '分数是什么？', speaker: 'student' }],
    };
    const left = { ...newLocalSession({ course: inClass, now: T0 - 5 * MIN }), checkpoint: saved };
    await act(async () => putLocalSession(left));

    const router = open('/classroom');
    await until(() => expect(router.state.location.pathname).toBe('/classroom/c-now'));
    expect(router.state.historyAction).toBe('REPLACE');
    await until(() => expect(syncClassroomDraft).toHaveBeenCalled());
    const sync = syncClassroomDraft.mock.calls[0][0];
    expect(sync.idempotencyKey).toBe(left.id);
    expect(sync.checkpoint).toEqual(saved);
    // The clock goes on from the saved 4 minutes, not from the course start 10 minutes ago.
    expect((await sessionsNow()).map((s) => s.id)).toEqual([left.id]);
  });

  it('a course page that waited for its course loads the lesson when the poll finds it, keeping the ink', async () => {
    const soon = courseAt(-1, { course_id: 'c-soon', status: 'in-class' });
    loadTodayCourses.mockResolvedValue([later]);
    open('/classroom/c-soon');
    await until(() => expect(byTestId('classroom-waiting')).not.toBeNull());
    const canvas = byTestId('whiteboard-canvas')!;
    act(() => {
      for (const [type, x] of [
        ['pointerdown', 10],
        ['pointermove', 40],
        ['pointerup', 40],
      ] as const) {
        canvas.dispatchEvent(
          new PointerEvent(type, { bubbles: true, clientX: x, clientY: x, button: 0, pointerId: 1 }),
        );
      }
    });
    expect(await sessionsNow()).toEqual([]);

    loadTodayCourses.mockResolvedValue([soon, later]);
    await advance(30_000);
    await until(() => expect(syncClassroomDraft).toHaveBeenCalled());
    expect(byTestId('classroom-lesson')).not.toBeNull();
    const [session, ...others] = await sessionsNow();
    expect(others).toEqual([]);
    expect(session.courseId).toBe('c-soon');
    const sync = syncClassroomDraft.mock.calls[0][0];
    expect(sync.idempotencyKey).toBe(session.id);
    expect(sync.checkpoint.strokes).toHaveLength(1);
    // A fresh lesson: its clock counts from the course start (1 minute before the page opened, plus the wait).
    expect(sync.checkpoint).toMatchObject({ startedAt: soon.start_time });
    expect(sync.checkpoint.elapsedMs).toBeGreaterThanOrEqual(31 * 1000 + MIN - 1000);
    expect(timeChip()).toMatch(/^ 剩余 4[34]:\d\d$/);
  });
});

describe('a lesson open in another page', () => {
  it('says so, stores and sends nothing, and takes the lesson over afresh once that page closes', async () => {
    const locks = createFakeLocks();
    const other = locks.page('other');
    const here = locks.page('here');
    ownership = createLessonOwnership({ locks: () => here.locks, log: () => undefined });
    void other.locks.request(
      lessonLockName(lessonOwner(useAppStore.getState().student), 'c-now'),
      {},
      () => new Promise(() => undefined),
    );
    const stroke = (dy: number) =>
      strokeOf('pen', [
        [2, 2 + dy],
        [20, 20 + dy],
      ]);
    const running = newLocalSession({ course: inClass, now: T0 - 5 * MIN });
    const asLeft = (strokes: number, at: number): LocalLessonSession => ({
      ...running,
      status: 'recording',
      updatedAt: new Date(at).toISOString(),
      checkpoint: { ...running.checkpoint, elapsedMs: 4 * MIN, strokes: [0, 1, 2].slice(0, strokes).map(stroke) },
    });
    await act(async () => putLocalSession(asLeft(1, T0)));

    const router = open('/classroom');
    await until(() => expect(byTestId('classroom-elsewhere')?.textContent).toContain('本节课已在其他窗口打开'));
    expect(router.state.location.pathname).toBe('/classroom/c-now');
    await advance(12_000);
    // The other page's lesson stays as that page stored it: no save, no draft, no camera, no "结束".
    expect(await sessionsNow()).toEqual([asLeft(1, T0)]);
    expect(syncClassroomDraft).not.toHaveBeenCalled();
    for (const id of ['classroom-lesson', 'camera-overlay', 'end-lesson', 'talk-button', 'whiteboard-canvas'])
      expect(byTestId(id)).toBeNull();

    // The other page draws on and then closes: this one goes on from what it stored last.
    await act(async () => putLocalSession(asLeft(3, T0 + 13_000)));
    other.close();
    await until(() => expect(syncClassroomDraft).toHaveBeenCalled());
    expect(byTestId('classroom-lesson')).not.toBeNull();
    const sync = syncClassroomDraft.mock.calls[0][0];
    expect(sync.idempotencyKey).toBe(running.id);
    expect(sync.checkpoint.strokes).toEqual([0, 1, 2].map(stroke));
    expect((await sessionsNow()).map((s) => s.id)).toEqual([running.id]);
    expect(locks.holder(lessonLockName(lessonOwner(useAppStore.getState().student), 'c-now'))).toBe('here');
  });
});

it('a route change while loading lets the new course win: the old answer neither stores nor chooses', async () => {
  const first = [
    courseAt(-10, { course_id: 'c1', persona: '小澄' }),
    courseAt(-10, { course_id: 'c2', persona: '小穗' }),
  ];
  const second = first.map((c) => ({ ...c }));
  let answerFirst!: (courses: CourseInfo[]) => void;
  loadTodayCourses.mockReturnValueOnce(new Promise((resolve) => (answerFirst = resolve))).mockResolvedValue(second);
  const router = open('/classroom/c1');
  await until(() => expect(loadTodayCourses).toHaveBeenCalledTimes(1));
  await act(async () => router.navigate('/classroom/c2'));
  await until(() => expect(syncClassroomDraft).toHaveBeenCalled());
  await act(async () => answerFirst(first));
  await advance(1000);

  expect((await sessionsNow()).map((s) => s.courseId)).toEqual(['c2']);
  expect(syncClassroomDraft.mock.calls.every(([input]) => input.courseId === 'c2')).toBe(true);
  expect(useAppStore.getState().todayCourses).toBe(second);
  expect(useAppStore.getState().persona).toBe('小穗');
});

it('a waiting page opens a lesson within 30 s of its start, replacing itself in the history', async () => {
  const soon = courseAt(0.25, { course_id: 'c-soon' });
  loadTodayCourses.mockResolvedValue([soon]);
  const router = open('/classroom');
  await until(() => expect(byTestId('classroom-waiting')).not.toBeNull());
  expect(byTestId('countdown-banner')?.textContent).toBe('下节课还有 1 分钟');
  expect(router.state.location.pathname).toBe('/classroom');

  await advance(30_000);
  await until(() => expect(router.state.location.pathname).toBe('/classroom/c-soon'));
  expect(router.state.historyAction).toBe('REPLACE');
  await until(() => expect(byTestId('classroom-lesson')).not.toBeNull());
});

describe('leaving the page', () => {
  const draw = () => {
    const canvas = byTestId('whiteboard-canvas')!;
    act(() => {
      for (const [type, x] of [
        ['pointerdown', 10],
        ['pointermove', 40],
        ['pointerup', 40],
      ] as const) {
        canvas.dispatchEvent(
          new PointerEvent(type, { bubbles: true, clientX: x, clientY: x, button: 0, pointerId: 1 }),
        );
      }
    });
  };

  it.each<[string, CourseInfo[], string]>([
    ['a lesson in class, just drawn on', [inClass], 'classroom-lesson'],
    ['the waiting page', [later], 'classroom-waiting'],
  ])('%s leaves no timer behind', async (_name, courses, layout) => {
    loadTodayCourses.mockResolvedValue(courses);
    open('/classroom');
    await until(() => expect(byTestId(layout)).not.toBeNull());
    draw();
    expect(vi.getTimerCount()).toBeGreaterThan(0);
    act(() => ui.root.render(null));
    await until(() => expect(vi.getTimerCount()).toBe(0));
    const polls = loadTodayCourses.mock.calls.length;
    await advance(120_000);
    expect(loadTodayCourses).toHaveBeenCalledTimes(polls);
  });
});
