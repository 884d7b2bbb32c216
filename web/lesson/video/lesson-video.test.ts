// @vitest-environment node
// The page's video actions over the real lesson database: numbering that resumes above the stored segments,
// no recorder for a paused session or a course that does not record, and "本节不录像" with its preference.
import { IDBFactory } from 'fake-indexeddb';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { courseAt } from '../clock/fixtures';
import {
  getLessonPreference,
  getLocalSession,
  listSegments,
  putLessonPreference,
  putLocalSession,
  putSegment,
} from '../db/operations';
import { buildSegmentRecord } from '../db/segments';
import { keepNoVideoMark, readNoVideoMark } from '../db/no-video-mark';
import { MemoryStorage } from '../../test/memory-storage';
import { loadLesson, type LessonLoadDeps } from '../recovery/load-lesson';
import { listLocalSessions, latestOpenSessionForCourse } from '../db/operations';
import { newLocalSession } from '../db/sessions';
import type { LocalLessonSession } from '../db/records';
import {
  BROWSER_CHUNK_MS,
  createLessonVideoActions,
  DESKTOP_STOP_LIMIT_MS,
  NOT_RECORDING_NOTICE_MS,
  VIDEO_LOG,
  VIDEO_TEXT,
  WATCH_TICK_MS,
  type DesktopChunkSink,
  type LessonVideoDeps,
} from './lesson-video';
import { lessonPreferenceExpiry, type SegmentedRecording, type SegmentedRecordingOptions } from './recorder';

const globals = globalThis as { indexedDB?: IDBFactory };
let session: LocalLessonSession;
const PUPIL_A = 'pupil-a';
const PUPIL_B = 'pupil-b';
/** The page's key-value stores (session and local storage), where a choice the database refused is kept. */
let marks: MemoryStorage[];

beforeEach(async () => {
  globals.indexedDB = new IDBFactory();
  marks = [new MemoryStorage(), new MemoryStorage()];
  session = newLocalSession({ courseId: 'course-1', now: Date.parse('2025-03-01T08:00:00Z') });
  await putLocalSession(session);
});

/** A camera stream with one video and one audio track, each of which records whether it was stopped. */
function cameraStream() {
  const track = (kind: string) => ({ kind, enabled: true, readyState: 'live', stop: vi.fn() });
  const video = track('video');
  const audio = track('audio');
  const media = {
    getTracks: () => [video, audio],
    getVideoTracks: () => [video],
    getAudioTracks: () => [audio],
  } as unknown as MediaStream;
  return { media, tracks: [video, audio], stopped: () => [video, audio].filter((t) => t.stop.mock.calls.length > 0) };
}

const stream = () => cameraStream().media;

function page(
  overrides: {
    recordEnabled?: boolean;
    halted?: boolean;
    status?: LocalLessonSession['status'];
    desktopSink?: DesktopChunkSink;
    now?: () => number;
    /** The database's writes of the choice and of the lesson, e.g. refused by a full disk. */
    putLessonPreference?: LessonVideoDeps['putLessonPreference'];
    putLocalSession?: LessonVideoDeps['putLocalSession'];
  } = {},
) {
  const started: SegmentedRecordingOptions[] = [];
  const handle = {
    pause: vi.fn(),
    resume: vi.fn(),
    flush: vi.fn(),
    stop: vi.fn(async () => new Blob()),
    mime: 'video/webm',
  };
  let disabled = false;
  let active = false;
  let streamReady = false;
  let timers: Array<[() => void, number]> = [];
  let current: LocalLessonSession = { ...session, status: overrides.status ?? 'draft' };
  const media = {
    lessonStream: { current: null as MediaStream | null },
    lessonRecorder: { current: null as unknown },
    recordingPaused: { current: false },
    recordingStopped: { current: false },
    recordingHalted: { current: overrides.halted ?? false },
    recordingSilent: { current: false },
    videoOffRequested: { current: null as Promise<void> | null },
  };
  const course = courseAt(0, { course_id: 'course-1', record_enabled: overrides.recordEnabled ?? true });
  const deps: LessonVideoDeps = {
    isDesktop: () => overrides.desktopSink !== undefined,
    course: () => course,
    localSession: () => current,
    setLocalSession: (s) => (current = s),
    media: () => ({
      ...media,
      recordingActive: () => active,
      setRecordingActive: (a) => (active = a),
      recordingDisabled: () => disabled,
      setRecordingDisabled: (d) => (disabled = d),
      setCameraOverlayHidden: () => undefined,
      setLessonStreamReady: (ready) => (streamReady = ready),
      cameraOn: () => true,
      micOn: () => true,
      touch: () => undefined,
    }),
    startRecording: (_s, options) => {
      started.push(options);
      return handle as unknown as SegmentedRecording;
    },
    desktopChunkSink: overrides.desktopSink ? () => overrides.desktopSink ?? null : null,
    listSegments,
    putSegment,
    buildSegmentRecord,
    pupil: () => PUPIL_A,
    putLessonPreference: overrides.putLessonPreference ?? ((p) => putLessonPreference(p)),
    keepNoVideoMark: (choice) => void keepNoVideoMark(choice, Date.parse('2025-03-01T08:10:00Z'), marks),
    putLocalSession: overrides.putLocalSession ?? putLocalSession,
    preferenceExpiry: lessonPreferenceExpiry,
    markDirty: vi.fn(),
    setStatus: vi.fn(),
    statusText: () => '',
    showClassNotice: vi.fn(),
    showAlert: vi.fn(async () => undefined),
    now: overrides.now ?? (() => Date.parse('2025-03-01T08:10:00Z')),
    setTimeout: (fn, ms) => void timers.push([fn, ms]),
    log: vi.fn(),
  };
  return {
    actions: createLessonVideoActions(deps),
    deps,
    started,
    media,
    handle,
    course,
    isActive: () => active,
    isDisabled: () => disabled,
    isStreamReady: () => streamReady,
    /** Runs, once, the timers set for `ms` so far. */
    fire: (ms: number) => {
      const due = timers.filter(([, at]) => at === ms);
      timers = timers.filter(([, at]) => at !== ms);
      due.forEach(([fn]) => fn());
    },
  };
}

it('a lesson resumed after a reload numbers its segments on from the highest stored one', async () => {
  for (const sequence of [0, 1, 3]) {
    await putSegment(
      buildSegmentRecord({
        sessionId: session.id,
        sequence,
        mimeType: 'video/webm',
        durationMs: 30_000,
        blob: new Blob(['x']),
      }),
    );
  }
  const { actions, started, isActive } = page();
  await actions.startLessonRecording(stream());
  expect(started[0]).toMatchObject({ segmentDurationMs: BROWSER_CHUNK_MS, retainFullRecording: false });
  // The recorder of a new run counts its chunks from 0 again; the stored numbering is the writer's to go on with.
  await started[0].onSegment?.({
    blob: new Blob(['new']),
    mimeType: 'video/webm;codecs=vp8',
    sequence: 0,
    durationMs: 30_000,
  });
  expect((await listSegments(session.id)).map((s) => [s.sequence, s.mimeType])).toEqual([
    [0, 'video/webm'],
    [1, 'video/webm'],
    [3, 'video/webm'],
    [4, 'video/webm'],
  ]);
  expect(isActive()).toBe(true);
});

it('the stored segments are read as the recorder starts, so its first chunk (asked for as the page hides) waits for no read', async () => {
  await putSegment(
    buildSegmentRecord({
      sessionId: session.id,
      sequence: 0,
      mimeType: 'video/webm',
      durationMs: 30_000,
      blob: new Blob(['x']),
    }),
  );
  const { actions, started, deps } = page();
  // Reading the stored video takes a while (a lesson's segments run to hundreds of MB): a read ends only once the
  // recorder has run for a while, and nothing is read while the page hides.
  const reads: (() => void)[] = [];
  deps.listSegments = (id) =>
    new Promise((resolve, reject) => reads.push(() => void listSegments(id).then(resolve, reject)));
  await actions.startLessonRecording(stream());
  for (const read of reads.splice(0)) read();

  const firstChunk = { blob: new Blob(['new']), mimeType: 'video/webm', sequence: 0, durationMs: 1000 };
  void started[0].onSegment?.(firstChunk);
  await vi.waitFor(async () => expect((await listSegments(session.id)).map((s) => s.sequence)).toEqual([0, 1]), {
    timeout: 10_000,
  });
});

it('a read of the stored segments that fails as the recorder starts is tried again: no chunk is lost', async () => {
  const { actions, started, deps, handle } = page();
  handle.mime = 'video/mp4';
  let lists = 0;
  deps.listSegments = (id) => (++lists === 1 ? Promise.reject(new Error('UnknownError')) : listSegments(id));
  await actions.startLessonRecording(stream());
  for (const text of ['one ', 'two ', 'three']) {
    const chunk = { blob: new Blob([text]), mimeType: 'video/mp4', sequence: 0, durationMs: BROWSER_CHUNK_MS };
    // A write that fails is the recorder's to note; the chunk is held all the same.
    await Promise.resolve(started[0].onSegment?.(chunk)).catch(() => undefined);
  }
  const stored = await listSegments(session.id);
  expect(await new Blob(stored.map((s) => s.blob)).text()).toBe('one two three');
  expect(lists).toBe(2);
});

it.each([
  ['a session an unfinished end left paused', { status: 'paused' as const }, true],
  ['a session halted at load (its first save may have stored it as a draft)', { halted: true }, true],
  ['a course that does not record (preview only)', { recordEnabled: false }, false],
])('%s starts no recorder', async (_name, overrides, stopped) => {
  const { actions, started, media } = page(overrides);
  const given = stream();
  await actions.startLessonRecording(given);
  expect(started).toEqual([]);
  expect(media.lessonStream.current).toBe(given);
  expect(media.recordingStopped.current).toBe(stopped);
});

it('"本节不录像" stops the recorder, stores the preference until class end + 30 min and marks the session', async () => {
  const { actions, handle, media, course } = page();
  await actions.startLessonRecording(stream());
  await actions.disableRecordingForLesson();
  expect(handle.stop).toHaveBeenCalled();
  expect(media.recordingHalted.current).toBe(true);
  const expiry = lessonPreferenceExpiry(course) as string;
  expect(await getLessonPreference('course-1', PUPIL_A, Date.parse(expiry) - 1)).toMatchObject({
    recordingDisabledForLesson: true,
    expiresAt: expiry,
    studentId: PUPIL_A,
  });
  expect(await getLessonPreference('course-1', PUPIL_A, Date.parse(expiry))).toBeNull();
  expect((await getLocalSession(session.id))?.recordingDisabledForLesson).toBe(true);
  // Switched off is final for the lesson: a second press changes nothing.
  await actions.disableRecordingForLesson();
  expect(handle.stop).toHaveBeenCalledTimes(1);
});

it('"本节不录像" has the recorder stopped before video goes off and the overlay takes the camera tracks with it', async () => {
  const { actions, handle, isDisabled, media } = page();
  const camera = cameraStream();
  await actions.startLessonRecording(camera.media);
  let finishStop: (blob: Blob) => void = () => undefined;
  const disabledAtStop: boolean[] = [];
  const tracksStoppedAtStop: number[] = [];
  handle.stop.mockImplementation(() => {
    disabledAtStop.push(isDisabled());
    tracksStoppedAtStop.push(camera.stopped().length);
    return new Promise<Blob>((resolve) => (finishStop = resolve));
  });
  const switching = actions.disableRecordingForLesson();
  expect(disabledAtStop).toEqual([false]);
  // The recorder is asked to stop while every camera track is still live, and they stay live while it stops.
  expect(tracksStoppedAtStop).toEqual([0]);
  // The end of the lesson sees the switch from the moment it was pressed.
  expect(media.videoOffRequested.current).not.toBeNull();
  // A second press while the recorder stops does nothing.
  await actions.disableRecordingForLesson();
  await new Promise((r) => setTimeout(r, 20));
  expect(isDisabled()).toBe(false);
  expect(camera.stopped()).toEqual([]);
  finishStop(new Blob());
  await switching;
  expect(isDisabled()).toBe(true);
  expect(handle.stop).toHaveBeenCalledTimes(1);
  // Once the recorder has stopped, the camera and the microphone are let go.
  expect(camera.stopped()).toEqual(camera.tracks);
});

it('pausing twice pauses once: the second press finds no running recording', async () => {
  const { actions, handle } = page();
  await actions.startLessonRecording(stream());
  await actions.pauseLessonRecording();
  await actions.pauseLessonRecording();
  expect(handle.pause).toHaveBeenCalledTimes(1);
  await actions.resumeLessonRecording();
  expect(handle.resume).toHaveBeenCalledTimes(1);
});

it('the header switches show once the stream is there and go when video is switched off', async () => {
  const { actions, isStreamReady } = page({ recordEnabled: false });
  expect(isStreamReady()).toBe(false);
  await actions.startLessonRecording(stream());
  expect(isStreamReady()).toBe(true);
  await actions.disableRecordingForLesson();
  expect(isStreamReady()).toBe(false);
});

it('desktop: a recorder whose stop never answers still hands over the file written so far', async () => {
  const saved = { filename: 'video-s.mp4', extension: 'mp4' as const, size: 4096 };
  const sink: DesktopChunkSink = {
    open: vi.fn(),
    write: vi.fn(async () => undefined),
    settle: vi.fn(async () => ({ saved, error: null })),
    discard: vi.fn(async () => undefined),
  };
  const { actions, handle, media, fire } = page({ desktopSink: sink });
  handle.stop.mockImplementation(() => new Promise<Blob>(() => undefined));
  await actions.startLessonRecording(stream());
  const recorder = media.lessonRecorder.current as { stop: () => Promise<unknown> };
  const stopping = recorder.stop();
  await new Promise((r) => setTimeout(r, 0));
  expect(sink.settle).not.toHaveBeenCalled();
  fire(DESKTOP_STOP_LIMIT_MS);
  expect(await stopping).toEqual(saved);
});

function desktopSink(): DesktopChunkSink {
  return {
    open: vi.fn(),
    write: vi.fn(async () => undefined),
    settle: vi.fn(async () => ({ saved: null, error: null })),
    discard: vi.fn(async () => undefined),
  };
}

it.each([
  ['desktop', true],
  ['browser', false],
])(
  '%s: a recorder that delivers no bytes is shown as not recording, and as recording once bytes come',
  async (_f, desk) => {
    let t = Date.parse('2025-03-01T08:10:00Z');
    const { actions, started, media, deps, fire } = page({
      desktopSink: desk ? desktopSink() : undefined,
      now: () => t,
    });
    await actions.startLessonRecording(stream());
    const slice = started[0].segmentDurationMs ?? 1000;
    const windowMs = Math.max(8000, 3 * slice);
    const lookFor = (ms: number) => {
      for (let waited = 0; waited < ms; waited += WATCH_TICK_MS) {
        t += WATCH_TICK_MS;
        fire(WATCH_TICK_MS);
      }
    };
    lookFor(windowMs - WATCH_TICK_MS);
    expect(media.recordingSilent.current).toBe(false);
    expect(deps.showClassNotice).not.toHaveBeenCalled();
    lookFor(WATCH_TICK_MS);
    expect(media.recordingSilent.current).toBe(true);
    expect(deps.showClassNotice).toHaveBeenCalledExactlyOnceWith(
      VIDEO_TEXT.notRecordingNotice,
      NOT_RECORDING_NOTICE_MS,
    );
    await started[0].onSegment?.({ blob: new Blob(['bytes']), mimeType: 'video/mp4', sequence: 0, durationMs: slice });
    expect(media.recordingSilent.current).toBe(false);
  },
);

it('a paused recording is not taken for a silent one', async () => {
  let t = Date.parse('2025-03-01T08:10:00Z');
  const { actions, media, deps, fire } = page({ desktopSink: desktopSink(), now: () => t });
  await actions.startLessonRecording(stream());
  await actions.pauseLessonRecording();
  for (let i = 0; i < 30; i++) {
    t += WATCH_TICK_MS;
    fire(WATCH_TICK_MS);
  }
  expect(media.recordingSilent.current).toBe(false);
  expect(deps.showClassNotice).not.toHaveBeenCalled();
});

it('desktop: "本节不录像" takes away what was written of the lesson', async () => {
  const sink = desktopSink();
  const { actions, handle } = page({ desktopSink: sink });
  await actions.startLessonRecording(stream());
  await actions.disableRecordingForLesson();
  expect(handle.stop).toHaveBeenCalledTimes(1);
  expect(sink.discard).toHaveBeenCalledTimes(1);
});

it('desktop: a join of the runs that fails fails the video it hands the end, and says why', async () => {
  const sink = desktopSink();
  const thisRun = { filename: 'video-s-2.mp4', extension: 'mp4' as const, size: 10 };
  vi.mocked(sink.settle).mockResolvedValue({
    saved: { ...thisRun, whole: () => Promise.reject(new Error('合并录像失败: 第 2 段录像缺少画面或声音')) },
    error: null,
  });
  const { actions, media, deps } = page({ desktopSink: sink });
  await actions.startLessonRecording(stream());
  const recorder = media.lessonRecorder.current as { stop: () => Promise<{ whole: () => Promise<unknown> }> };
  const saved = await recorder.stop();
  await expect(saved.whole()).rejects.toThrow('合并录像失败: 第 2 段录像缺少画面或声音');
  expect(deps.log).toHaveBeenCalledWith(VIDEO_LOG.joinFailed, expect.any(Error));
});

describe('"本节不录像" is the choice of the pupil who made it', () => {
  const NOW = Date.parse('2025-03-01T08:12:00Z');

  /** A load of the course's lesson by `pupil` over the real database and the page's key-value stores. */
  function loadFor(pupil: string, course = courseAt(0, { course_id: 'course-1', record_enabled: true })) {
    const deps: LessonLoadDeps = {
      studentId: pupil,
      latestOpenSessionForCourse,
      ownLesson: async () => true,
      listLocalSessions,
      recordOfLesson: async () => null,
      getLessonPreference: (courseId, studentId) => getLessonPreference(courseId, studentId, NOW),
      noVideoMark: (courseId, studentId) => readNoVideoMark(courseId, studentId, NOW, marks),
      putLocalSession,
      loadTodayCourses: async () => [course],
      storedCourses: () => [],
      setTodayCourses: () => undefined,
      now: () => NOW,
      isCancelled: () => false,
      logWarning: () => undefined,
    };
    return loadLesson('course-1', deps);
  }

  beforeEach(async () => {
    session = { ...session, studentId: PUPIL_A };
    await putLocalSession(session);
  });

  it("pupil A's choice switches A's lesson off, and pupil B of the same course is recorded", async () => {
    const { actions } = page();
    await actions.startLessonRecording(stream());
    await actions.disableRecordingForLesson();

    const a = await loadFor(PUPIL_A);
    expect(a?.session?.id).toBe(session.id);
    expect(a?.video.recordingDisabled).toBe(true);

    const b = await loadFor(PUPIL_B);
    expect(b?.session?.id).not.toBe(session.id);
    expect(b?.video).toEqual({
      recordingDisabled: false,
      recordingStopped: false,
      cameraOverlayHidden: false,
      recordingHalted: false,
    });
    // Stored without the mark: neither this load nor the end takes B's video away.
    expect((await getLocalSession(b?.session?.id ?? ''))?.recordingDisabledForLesson).toBeUndefined();
    // B's own choice later leaves A's in place.
    await putLessonPreference({ courseId: 'course-1', recordingDisabledForLesson: true, studentId: PUPIL_B }, NOW);
    expect(await getLessonPreference('course-1', PUPIL_A, NOW)).toMatchObject({ studentId: PUPIL_A });
  });

  it('on a full disk, where the database takes neither write, a reload still has video off for that pupil only', async () => {
    const full = () => Promise.reject(new DOMException('The quota has been exceeded.', 'QuotaExceededError'));
    const { actions, deps } = page({ putLessonPreference: full, putLocalSession: full });
    await actions.startLessonRecording(stream());
    await actions.disableRecordingForLesson();
    expect(await getLessonPreference('course-1', PUPIL_A, NOW)).toBeNull();
    expect((await getLocalSession(session.id))?.recordingDisabledForLesson).toBeUndefined();
    // The page's lesson carries the mark, so the autosave's next save that succeeds stores it.
    expect(deps.localSession()?.recordingDisabledForLesson).toBe(true);

    // The reload: the pupil's open lesson resumes with video off, and gets the mark now that a write goes in.
    const a = await loadFor(PUPIL_A);
    expect(a?.session?.id).toBe(session.id);
    expect(a?.video.recordingDisabled).toBe(true);
    expect((await getLocalSession(session.id))?.recordingDisabledForLesson).toBe(true);
    // Only the tab's session storage took it (local storage full too): still enough for a reload of the tab.
    marks[1].clear();
    expect((await loadFor(PUPIL_A))?.video.recordingDisabled).toBe(true);

    expect((await loadFor(PUPIL_B))?.video.recordingDisabled).toBe(false);
  });
});
