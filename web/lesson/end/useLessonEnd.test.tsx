// The end button on the classroom page in the desktop form, over a stand-in shell: the page's own lesson goes into
// the files and the record, the local session is closed, and the page leaves through "/courses".
import { IDBFactory } from 'fake-indexeddb';
import { act } from 'react';
import { createMemoryRouter, Navigate, RouterProvider } from 'react-router';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import type { CourseInfo } from '../../courses/types';
import { ToastProvider } from '../../core/toast';
import { useAppStore } from '../../core/useAppStore';
import { installFakeShell } from '../../test/fake-shell';
import { mountEachTest } from '../../test/mount';
import { stubCanvasContexts } from '../../whiteboard/canvas-stub';
import { courseAt, T0 } from '../clock/fixtures';
import { runLessonOperation } from '../db/connection';
import type { LocalLessonSession } from '../db/records';
import type { DraftSyncOutcome, SyncDraftInput } from '../drafts/records';
import { END_CONFIRM_MESSAGE, END_STATUS, VIDEO_NOT_SENT_MESSAGE } from './end-lesson';
import { hasUnfinishedEnd } from './unfinished-end';

const loadTodayCourses = vi.fn<() => Promise<CourseInfo[]>>();
vi.mock('../../courses/api', () => ({ loadTodayCourses }));
const syncClassroomDraft = vi.fn<(input: SyncDraftInput) => Promise<DraftSyncOutcome>>();
vi.mock('../drafts/sync', () => ({ syncClassroomDraft }));
const { Classroom } = await import('../classroom-frame/Classroom');

const ui = mountEachTest();
const inClass = courseAt(-10, { course_id: 'c-now', status: 'in-class', persona: '小澄', record_enabled: true });

beforeEach(() => {
  (globalThis as { indexedDB?: IDBFactory }).indexedDB = new IDBFactory();
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'], now: T0 });
  stubCanvasContexts();
  loadTodayCourses.mockResolvedValue([inClass]);
  syncClassroomDraft.mockImplementation(async (input) => ({
    recordId: 'r-1',
    revision: (input.revision ?? 0) + 1,
    submitted: false,
  }));
  useAppStore.setState({ todayCourses: [], persona: '小穗' });
});
afterEach(() => {
  vi.useRealTimers();
  loadTodayCourses.mockReset();
  syncClassroomDraft.mockReset();
});

async function until(check: () => void | Promise<void>, rounds = 300) {
  for (let i = 0; ; i++) {
    await act(async () => {
      await new Promise<void>((resolve) => setImmediate(resolve));
    });
    try {
      await act(async () => {
        await check();
      });
      return;
    } catch (err) {
      if (i >= rounds) throw err;
    }
  }
}

const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const byTestId = (id: string) => ui.container.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const buttonByText = (text: string) =>
  [...ui.container.querySelectorAll('button')].find((b) => b.textContent?.trim() === text) ?? null;

function storedSessions(): Promise<LocalLessonSession[]> {
  return runLessonOperation<LocalLessonSession[]>('sessions', 'readonly', (store, op) =>
    op.request(store.getAll(), (all) => op.result(all as LocalLessonSession[])),
  );
}

function draw() {
  const canvas = byTestId('whiteboard-canvas')!;
  act(() => {
    for (const [type, x] of [
      ['pointerdown', 10],
      ['pointermove', 40],
      ['pointerup', 40],
    ] as const) {
      canvas.dispatchEvent(new PointerEvent(type, { bubbles: true, clientX: x, clientY: x, button: 0, pointerId: 1 }));
    }
  });
}

it('"结束" confirmed: the drawn lesson is written and submitted, the session closes, the page leaves for "/courses"', async () => {
  const shell = installFakeShell();
  const saved: Record<string, string> = {};
  const commands: string[] = [];
  let draftsBeforeRecord = -1;
  const base = shell.invoke.getMockImplementation()!;
  shell.invoke.mockImplementation(async (cmd: string, args: Record<string, unknown> = {}) => {
    commands.push(cmd);
    switch (cmd) {
      case 'ensure_course_dir':
        return `/data/courses/${args.courseId as string}`;
      case 'save_course_json':
        saved[args.filename as string] = args.content as string;
        return `/data/courses/${args.courseId as string}/${args.filename as string}`;
      case 'course_video_path':
        // No run of the lesson is in its folder.
        throw `视频文件不存在: /data/courses/c-now/${args.filename as string}`;
      case 'load_settings':
        return { ai: {}, backend: { base_url: 'http://127.0.0.1:1', token: 't' } };
      case 'submit_course_record':
        saved['(payload)'] = args.payload as string;
        draftsBeforeRecord = syncClassroomDraft.mock.calls.length;
        return { record_id: 'rec-1', upload_credential: null };
      default:
        return base(cmd, args);
    }
  });
  const router = createMemoryRouter(
    [
      { path: '/classroom', element: <Classroom /> },
      { path: '/courses', element: <Navigate to="/classroom" replace /> },
    ],
    { initialEntries: ['/classroom'] },
  );
  // The page's talk button tells the pupil about microphone trouble through the app's toasts.
  act(() =>
    ui.root.render(
      <ToastProvider>
        <RouterProvider router={router} />
      </ToastProvider>,
    ),
  );
  await until(() => expect(syncClassroomDraft).toHaveBeenCalled());
  const [session] = await act(storedSessions);
  draw();

  // From the confirmation until the page leaves, the lesson stays ended: the veil never drops.
  let left = false;
  router.subscribe(() => (left = true));
  let confirmed = false;
  let veilDroppedInLesson = false;
  const watch = new MutationObserver(() => {
    if (confirmed && !left && !byTestId('lesson-ending-veil')) veilDroppedInLesson = true;
  });
  watch.observe(ui.container, { childList: true, subtree: true });

  act(() => buttonByText('结束')!.click());
  await until(() => expect(ui.container.textContent).toContain(END_CONFIRM_MESSAGE));
  act(() => buttonByText('确认')!.click());
  await until(() => expect(byTestId('lesson-ending-veil')).not.toBeNull());
  confirmed = true;
  await until(() => expect(byTestId('lesson-ending-veil')?.textContent).toContain(END_STATUS.ended));
  expect(buttonByText('提交中…')?.disabled).toBe(true);
  expect(commands.filter((c) => c !== 'event|listen')).toEqual([
    // No recorder ran in this page: the lesson's files of an earlier run are looked for, MP4 and WebM.
    'course_video_path',
    'course_video_path',
    'ensure_course_dir',
    'save_course_json',
    'save_course_json',
    'save_course_json',
    'save_course_json',
    'save_course_json',
    'save_course_json',
    'load_settings',
    'submit_course_record',
  ]);
  const board = JSON.parse(saved['whiteboard.json']) as { course_id: string; strokes: unknown[] };
  expect(board.course_id).toBe('c-now');
  expect(board.strokes).toHaveLength(1);
  expect(JSON.parse(saved['ai_dialog.json'])).toEqual({ course_id: 'c-now', persona: '小澄', items: [] });
  const payload = JSON.parse(saved['(payload)']) as Record<string, unknown>;
  // Opened ten minutes into the class: the clock counts from the course start.
  expect(payload).toMatchObject({ idempotency_key: session.id, duration_sec: 600, video_size: 0 });

  await advance(1199);
  expect(router.state.location.pathname).toBe('/classroom');
  expect(byTestId('lesson-ending-veil')).not.toBeNull();
  // The board takes no stroke once the end is confirmed.
  draw();
  expect(JSON.parse(saved['whiteboard.json']).strokes).toHaveLength(1);
  await advance(1);
  await until(async () => {
    const sessions = await storedSessions();
    expect(sessions.find((s) => s.id === session.id)?.status).toBe('closed');
  });
  await until(() => expect(left).toBe(true));
  watch.disconnect();
  expect(veilDroppedInLesson).toBe(false);
  // The cloud holds the submitted record: no draft of this lesson follows it.
  expect(draftsBeforeRecord).toBeGreaterThan(0);
  const closedSession = (await act(storedSessions)).find((s) => s.id === session.id)!;
  expect(closedSession.checkpoint.strokes).toHaveLength(1);
  expect(
    syncClassroomDraft.mock.calls.slice(draftsBeforeRecord).filter(([i]) => i.idempotencyKey === session.id),
  ).toEqual([]);
  // A fresh "/classroom" starts a new session of its own; the closed one is never written as open again.
  await until(() => expect(syncClassroomDraft.mock.calls.some(([i]) => i.idempotencyKey !== session.id)).toBe(true));
  await advance(12_000);
  const sessions = await act(storedSessions);
  expect(sessions).toHaveLength(2);
  expect(sessions.find((s) => s.id === session.id)?.status).toBe('closed');
});

/**
 * A shell whose course folder holds one run of the lesson from an earlier page run (once `lesson.id` is known), and
 * whose join answers as `join` does.
 */
function shellWithRecordedRun(join: (filename: string) => Promise<unknown>) {
  const shell = installFakeShell();
  const lesson = { id: '' };
  const base = shell.invoke.getMockImplementation()!;
  shell.invoke.mockImplementation(async (cmd: string, args: Record<string, unknown> = {}) => {
    switch (cmd) {
      case 'ensure_course_dir':
        return `/data/courses/${args.courseId as string}`;
      case 'save_course_json':
        return `/data/courses/${args.courseId as string}/${args.filename as string}`;
      case 'course_video_path':
        if (args.filename === `video-${lesson.id}.mp4`) return `/data/courses/c-now/${args.filename}`;
        throw `视频文件不存在: ${args.filename as string}`;
      case 'join_course_videos':
        return join(args.filename as string);
      default:
        return base(cmd, args);
    }
  });
  return { shell, lesson };
}

it('the end is marked on the stored lesson before its video is joined, and the page says it joins', async () => {
  // The join is cut off (the window is closed or killed during it): it never answers.
  const joins: string[] = [];
  const { lesson } = shellWithRecordedRun((filename) => {
    joins.push(filename);
    return new Promise(() => undefined);
  });
  const router = createMemoryRouter([{ path: '/classroom', element: <Classroom /> }], {
    initialEntries: ['/classroom'],
  });
  act(() =>
    ui.root.render(
      <ToastProvider>
        <RouterProvider router={router} />
      </ToastProvider>,
    ),
  );
  await until(() => expect(syncClassroomDraft).toHaveBeenCalled());
  const [session] = await act(storedSessions);
  lesson.id = session.id;
  const lessonId = session.id;
  expect(hasUnfinishedEnd(session)).toBe(false);

  act(() => buttonByText('结束')!.click());
  await until(() => expect(ui.container.textContent).toContain(END_CONFIRM_MESSAGE));
  act(() => buttonByText('确认')!.click());
  await until(() => expect(joins).toEqual([`video-${lessonId}.mp4`]));
  await until(() => expect(byTestId('lesson-ending-veil')?.textContent).toContain(END_STATUS.joining));
  // What the next start of the program finds: a lesson whose end is still to be finished, after class too.
  const stored = (await act(storedSessions)).find((s) => s.id === lessonId);
  expect(stored?.status).not.toBe('closed');
  expect(hasUnfinishedEnd(stored)).toBe(true);
});

it('an offer of the record without video declined in class: the camera is asked for again, to record on', async () => {
  const { shell, lesson } = shellWithRecordedRun(() => Promise.reject('合并录像失败: 第 2 段录像无法读取'));
  // No camera answers here; what counts is that the lesson asks for one again.
  const getUserMedia = vi.fn(() => Promise.reject(new Error('没有摄像头')));
  Object.defineProperty(navigator, 'mediaDevices', { value: { getUserMedia }, configurable: true });
  try {
    const router = createMemoryRouter([{ path: '/classroom', element: <Classroom /> }], {
      initialEntries: ['/classroom'],
    });
    act(() =>
      ui.root.render(
        <ToastProvider>
          <RouterProvider router={router} />
        </ToastProvider>,
      ),
    );
    await until(() => expect(syncClassroomDraft).toHaveBeenCalled());
    lesson.id = (await act(storedSessions))[0].id;
    // The overlay tries its three sets of constraints, each refused.
    await until(() => expect(getUserMedia).toHaveBeenCalledTimes(3));

    act(() => buttonByText('结束')!.click());
    await until(() => expect(ui.container.textContent).toContain(END_CONFIRM_MESSAGE));
    act(() => buttonByText('确认')!.click());
    await until(() => expect(ui.container.textContent).toContain(VIDEO_NOT_SENT_MESSAGE));
    act(() => buttonByText('取消')!.click());
    await until(() => expect(getUserMedia).toHaveBeenCalledTimes(6));
    expect(byTestId('lesson-ending-veil')).toBeNull();
    expect(shell.invoke.mock.calls.map(([cmd]) => cmd)).not.toContain('submit_course_record');
  } finally {
    Reflect.deleteProperty(navigator, 'mediaDevices');
  }
});
