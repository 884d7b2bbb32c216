// The page's actions on the lesson video: start recording the overlay's stream, pause, resume, and switch
// video off for the lesson. The desktop keeps 1-second chunks and writes them to the course folder as they
// come; the browser stores a chunk every few seconds into segments of about 30 seconds in the lesson database,
// numbered on from the stored ones, a resumed lesson's run joined on to the stored video.
import type { CourseInfo } from '../../courses/types';
import { endLiveStream } from '../../core/live-video';
import { withTimeLimit } from '../../tutor/timing';
import type { LessonPreference, LocalLessonSession, VideoSegment } from '../db/records';
import type { CourseVideoSink } from './course-video-sink';
import type { RecordedSegment, SegmentedRecording, SegmentedRecordingOptions } from './recorder';
import { createSegmentWriter, type SegmentWriter } from './segment-writer';
import { createRecordingWatch, type RecordingWatch, type WatchChange } from './recording-watch';

export const VIDEO_TEXT = {
  noSession: '本地课堂草稿不可用，录像分段未保存。',
  segmentSaveFailed: '录像分段保存失败，结束课程时将保留错误状态',
  unexpectedStop: '录像意外停止，请检查摄像头驱动；课程可继续',
  encoderError: '录像编码异常，正在保留课堂数据',
  pausing: '正在暂停视频录制…',
  pauseFailed: '视频录制暂停失败，课程仍可继续。',
  pauseFailedTitle: '暂停录制失败',
  resumeFailed: '视频录制恢复失败，课程仍可继续。',
  resumeFailedTitle: '恢复录制失败',
  disabled: '本节课已关闭录像',
  disabledNotice: '本节课已关闭录像，提交时不会上传视频。',
  notRecordingNotice: '没有录到画面和声音，本节课目前未在录像。',
} as const;

export const VIDEO_LOG = {
  startFailed: '录制启动失败：',
  pauseFailed: '暂停录制失败：',
  resumeFailed: '恢复录制失败：',
  preferenceFailed: '保存本节录像偏好失败：',
  stopFailed: '关闭本节录像失败，继续按无录像提交：',
  sessionFailed: '保存本节不录像状态失败：',
  diskFailed: '录像写入课程文件夹失败，保留已写入部分：',
  removeFailed: '删除本节录像文件失败：',
  joinFailed: '合并本节各段录像失败，各段保留在课程文件夹，不上传视频：',
  notRecording: '录像没有收到数据：',
} as const;

/** How often a running recording is looked at for bytes. */
export const WATCH_TICK_MS = 1000;
/** How long the notice that the lesson is not being recorded stays. */
export const NOT_RECORDING_NOTICE_MS = 6000;
const DESKTOP_SLICE_MS = 1000;

export const BROWSER_SEGMENT_MS = 30_000;
/**
 * The browser recorder's time slice: each chunk is stored as it comes, so a page that is reloaded, closed or
 * crashes loses at most this much of the video (the recorder's data asked for at page hide may never arrive).
 */
export const BROWSER_CHUNK_MS = 3000;
export const DISABLED_NOTICE_MS = 2600;

/** The page's recording state as the actions see it. */
export interface LessonVideoMedia {
  lessonStream: { current: MediaStream | null };
  lessonRecorder: { current: unknown };
  recordingPaused: { current: boolean };
  recordingStopped: { current: boolean };
  recordingHalted: { current: boolean };
  /** Set while a running recorder has delivered no bytes for a while: the lesson is not being recorded. */
  recordingSilent: { current: boolean };
  /** Set when "本节不录像" is pressed, to the switch's run; the end of the lesson waits for it. */
  videoOffRequested: { current: Promise<void> | null };
  recordingActive: () => boolean;
  setRecordingActive: (active: boolean) => void;
  recordingDisabled: () => boolean;
  setRecordingDisabled: (disabled: boolean) => void;
  setCameraOverlayHidden: (hidden: boolean) => void;
  /** The header's camera and microphone switches act on the stream: they show while the page holds one. */
  setLessonStreamReady: (ready: boolean) => void;
  cameraOn: () => boolean;
  micOn: () => boolean;
  touch: () => void;
}

/** What the actions read and change of the page; read at the moment of use. */
export interface LessonVideoDeps {
  isDesktop: () => boolean;
  course: () => CourseInfo | null;
  localSession: () => LocalLessonSession | null;
  setLocalSession: (session: LocalLessonSession) => void;
  media: () => LessonVideoMedia;
  startRecording: (stream: MediaStream, options: SegmentedRecordingOptions) => SegmentedRecording;
  /** The desktop's sink for 1-second chunks (the course folder's video file); none in the browser. */
  desktopChunkSink: (() => DesktopChunkSink | null) | null;
  listSegments: (sessionId: string) => Promise<VideoSegment[]>;
  putSegment: (segment: VideoSegment) => Promise<void>;
  buildSegmentRecord: (input: {
    sessionId: string;
    sequence: number;
    mimeType: string;
    durationMs: number;
    blob: Blob;
  }) => VideoSegment;
  /** The signed-in pupil (`lessonOwner`): "本节不录像" is their choice alone. */
  pupil: () => string;
  putLessonPreference: (preference: LessonPreference & { studentId: string }) => Promise<void>;
  /** Keeps the choice outside the lesson database, for when the database takes no write (a full disk). */
  keepNoVideoMark: (choice: LessonPreference & { studentId: string }) => void;
  putLocalSession: (session: LocalLessonSession) => Promise<void>;
  preferenceExpiry: (course: CourseInfo) => string | undefined;
  markDirty: () => void;
  setStatus: (text: string) => void;
  statusText: () => string;
  showClassNotice: (text: string, ms?: number) => void;
  showAlert: (message: string, title: string) => Promise<void>;
  now: () => number;
  setTimeout: (fn: () => void, ms: number) => void;
  log: (message: string, error: unknown) => void;
}

/** Where the desktop writes its recording as it comes. */
export type DesktopChunkSink = CourseVideoSink;

function stopTracks(stream: MediaStream | null) {
  endLiveStream(stream);
}

type HeldRecording = Omit<SegmentedRecording, 'stop'> & { stop: () => Promise<unknown> };

function isRecording(value: unknown): value is HeldRecording {
  return typeof value === 'object' && value !== null && typeof (value as SegmentedRecording).pause === 'function';
}

/** How long "本节不录像" waits for the recorder's stop before it switches video off all the same. */
export const DISABLE_STOP_LIMIT_MS = 15_000;
/**
 * How long the desktop's end waits for the recorder's stop before it takes the file as written so far: shorter
 * than the end's own limit on the whole stop, so that the file on disk is still handed over.
 */
export const DESKTOP_STOP_LIMIT_MS = 10_000;

export function createLessonVideoActions(deps: LessonVideoDeps) {
  // The watch of the page's running recorder, and the desktop's file of it: "本节不录像" takes its files away.
  let watching: RecordingWatch | null = null;
  let desktopSink: DesktopChunkSink | null = null;
  // The page's clock sets the limit; a limit that passes after the stop is ignored, so it needs no clearing.
  const timers = { setTimeout: deps.setTimeout, clearTimeout: () => undefined };
  const limitStop = (stop: Promise<unknown>, ms = DISABLE_STOP_LIMIT_MS) =>
    withTimeLimit(stop, ms, '录像停止超时', timers);
  // The browser's store of the running recording's chunks; one per recorder run.
  let browserWriter: SegmentWriter | null = null;

  async function startLessonRecording(stream: MediaStream): Promise<void> {
    if (deps.media().recordingDisabled()) {
      stopTracks(stream);
      return;
    }
    deps.media().lessonStream.current = stream;
    deps.media().setLessonStreamReady(true);
    for (const track of stream.getVideoTracks()) track.enabled = deps.media().cameraOn();
    for (const track of stream.getAudioTracks()) track.enabled = deps.media().micOn();
    const course = deps.course();
    if (!course?.record_enabled) return;
    const desktop = deps.isDesktop();
    if (!desktop && (deps.media().recordingHalted.current || deps.localSession()?.status === 'paused')) {
      // An end that did not finish: the stored segments wait for the next "结束".
      deps.media().recordingHalted.current = true;
      deps.media().recordingStopped.current = true;
      deps.media().touch();
      return;
    }
    try {
      const options: SegmentedRecordingOptions = {
        onUnexpectedStop: () => {
          deps.media().setRecordingActive(false);
          deps.media().recordingPaused.current = false;
          deps.media().recordingStopped.current = true;
          deps.media().touch();
          deps.setStatus(VIDEO_TEXT.unexpectedStop);
        },
        onError: () => deps.setStatus(VIDEO_TEXT.encoderError),
      };
      if (desktop) {
        const sink = deps.desktopChunkSink?.() ?? null;
        const watch = createRecordingWatch(DESKTOP_SLICE_MS, deps.now);
        options.onSegment = (segment: RecordedSegment) => {
          noteDelivery(watch, segment.blob.size);
          return sink?.write(segment.blob);
        };
        if (sink) options.retainFullRecording = false;
        const handle = deps.startRecording(stream, options);
        if (!sink) {
          adopt(handle, watch);
          return;
        }
        desktopSink = sink;
        sink.open(handle.mime);
        adopt(
          {
            ...handle,
            // The chunks are on disk already: the end takes the file, after the last of them is written.
            stop: async () => {
              let stopError: unknown = null;
              await limitStop(handle.stop(), DESKTOP_STOP_LIMIT_MS).catch((err: unknown) => (stopError = err));
              const { saved, error } = await sink.settle();
              if (error || stopError) deps.log(VIDEO_LOG.diskFailed, error ?? stopError);
              const whole = saved?.whole;
              if (!saved || !whole) return saved;
              // A join that fails keeps every run on disk and fails the end's video: the end then asks the pupil
              // whether the record goes without it, rather than take the lesson for one not recorded.
              return {
                ...saved,
                whole: () =>
                  whole().catch((err: unknown) => {
                    deps.log(VIDEO_LOG.joinFailed, err);
                    throw err;
                  }),
              };
            },
          },
          watch,
        );
        return;
      }
      options.segmentDurationMs = BROWSER_CHUNK_MS;
      options.retainFullRecording = false;
      const watch = createRecordingWatch(options.segmentDurationMs, deps.now);
      let writer: SegmentWriter | null = null;
      const writerFor = (sessionId: string) =>
        (writer ??= browserWriter =
          createSegmentWriter({
            sessionId,
            listSegments: deps.listSegments,
            putSegment: deps.putSegment,
            buildSegmentRecord: deps.buildSegmentRecord,
            segmentMs: BROWSER_SEGMENT_MS,
            log: deps.log,
          }));
      options.onSegment = async (segment: RecordedSegment) => {
        noteDelivery(watch, segment.blob.size);
        const current = deps.localSession();
        if (!current) throw new Error(VIDEO_TEXT.noSession);
        const into = writerFor(current.id);
        try {
          await into.write(segment);
        } catch (err) {
          deps.setStatus(VIDEO_TEXT.segmentSaveFailed);
          throw err;
        }
      };
      // The camera may have answered after the lesson was switched off or ended meanwhile.
      if (
        deps.media().recordingDisabled() ||
        deps.media().recordingHalted.current ||
        deps.media().lessonStream.current !== stream
      )
        return;
      const handle = deps.startRecording(stream, options);
      const session = deps.localSession();
      if (session) writerFor(session.id).prepare(handle.mime);
      adopt(handle, watch);
    } catch (err) {
      deps.log(VIDEO_LOG.startFailed, err);
    }
  }

  /** Shows the lesson as not being recorded, or as recording again, when the watch says so. */
  function showWatch(change: WatchChange) {
    if (!change) return;
    const media = deps.media();
    media.recordingSilent.current = change === 'silent';
    media.touch();
    if (change === 'silent') {
      deps.log(VIDEO_LOG.notRecording, VIDEO_TEXT.notRecordingNotice);
      deps.showClassNotice(VIDEO_TEXT.notRecordingNotice, NOT_RECORDING_NOTICE_MS);
    }
  }

  function noteDelivery(watch: RecordingWatch, bytes: number) {
    if (watching === watch) showWatch(watch.delivered(bytes));
  }

  /** Looks at the running recording once a tick, for as long as it is the page's recorder. */
  function watchRecording(handle: unknown, watch: RecordingWatch) {
    watching = watch;
    const tick = () => {
      if (watching !== watch || deps.media().lessonRecorder.current !== handle) return;
      showWatch(watch.check());
      deps.setTimeout(tick, WATCH_TICK_MS);
    };
    deps.setTimeout(tick, WATCH_TICK_MS);
  }

  function adopt(handle: Omit<SegmentedRecording, 'stop'> & { stop: () => Promise<unknown> }, watch: RecordingWatch) {
    deps.media().lessonRecorder.current = handle;
    deps.media().recordingSilent.current = false;
    watchRecording(handle, watch);
    deps.media().setRecordingActive(true);
    deps.media().recordingPaused.current = false;
    deps.media().recordingStopped.current = false;
    deps.media().touch();
    deps.markDirty();
  }

  /** The page's state after a pause (false) or a resume (true) that the recorder took. */
  function showRecording(active: boolean) {
    const media = deps.media();
    watching?.setPaused(!active);
    media.setRecordingActive(active);
    media.recordingPaused.current = !active;
    media.recordingStopped.current = !active;
    media.touch();
    deps.setStatus('');
    deps.markDirty();
  }

  async function pauseLessonRecording(): Promise<void> {
    const recorder = deps.media().lessonRecorder.current;
    if (!isRecording(recorder) || !deps.media().recordingActive()) return;
    deps.setStatus(VIDEO_TEXT.pausing);
    try {
      recorder.pause();
      showRecording(false);
    } catch (err) {
      deps.log(VIDEO_LOG.pauseFailed, err);
      deps.setStatus('');
      await deps.showAlert(`${VIDEO_TEXT.pauseFailed}\n${String(err)}`, VIDEO_TEXT.pauseFailedTitle);
    }
  }

  async function resumeLessonRecording(): Promise<void> {
    const recorder = deps.media().lessonRecorder.current;
    if (!isRecording(recorder) || !deps.media().recordingPaused.current || deps.media().recordingDisabled()) return;
    try {
      recorder.resume();
      showRecording(true);
    } catch (err) {
      deps.log(VIDEO_LOG.resumeFailed, err);
      await deps.showAlert(`${VIDEO_TEXT.resumeFailed}\n${String(err)}`, VIDEO_TEXT.resumeFailedTitle);
    }
  }

  async function disableRecordingForLesson(): Promise<void> {
    const media = deps.media();
    // Set from the first moment of "本节不录像": a second press while the recorder stops does nothing.
    if (media.recordingDisabled() || media.videoOffRequested.current) return;
    const switching = switchVideoOff();
    media.videoOffRequested.current = switching;
    await switching;
  }

  async function switchVideoOff(): Promise<void> {
    // The recorder is asked to stop before anything can end the camera's tracks (switching video off unmounts
    // the overlay, which stops them): WebKit's recorder whose tracks end under it may hang the page.
    const recorder = deps.media().lessonRecorder.current;
    deps.media().lessonRecorder.current = null;
    watching = null;
    deps.media().recordingSilent.current = false;
    // The pupil chose not to be recorded: what was written of this lesson goes, runs before a resume included,
    // and the chunks the stopping recorder still hands over are dropped.
    const sink = desktopSink ?? (deps.isDesktop() ? (deps.desktopChunkSink?.() ?? null) : null);
    const discarding = sink
      ? sink.discard().catch((err: unknown) => deps.log(VIDEO_LOG.removeFailed, err))
      : Promise.resolve();
    const stopping = isRecording(recorder)
      ? limitStop(recorder.stop()).then(
          () => undefined,
          (err: unknown) => deps.log(VIDEO_LOG.stopFailed, err),
        )
      : Promise.resolve();
    deps.media().setCameraOverlayHidden(true);
    deps.setStatus(VIDEO_TEXT.disabled);
    deps.showClassNotice(VIDEO_TEXT.disabledNotice, DISABLED_NOTICE_MS);
    const at = new Date(deps.now()).toISOString();
    const course = deps.course();
    if (course) {
      const choice = {
        courseId: course.course_id,
        recordingDisabledForLesson: true,
        updatedAt: at,
        expiresAt: deps.preferenceExpiry(course),
        studentId: deps.pupil(),
      };
      try {
        await deps.putLessonPreference(choice);
      } catch (err) {
        deps.log(VIDEO_LOG.preferenceFailed, err);
        // A reload must not record the pupil again, nor send what was recorded before the choice.
        deps.keepNoVideoMark(choice);
      }
    }
    await stopping;
    await discarding;
    deps.media().setRecordingDisabled(true);
    stopTracks(deps.media().lessonStream.current);
    deps.media().lessonStream.current = null;
    deps.media().setLessonStreamReady(false);
    deps.media().setRecordingActive(false);
    deps.media().recordingPaused.current = false;
    deps.media().recordingStopped.current = true;
    deps.media().recordingHalted.current = true;
    deps.media().touch();
    const session = deps.localSession();
    if (session) {
      const next: LocalLessonSession = {
        ...session,
        recordingDisabledForLesson: true,
        updatedAt: at,
        lastCheckpointAt: at,
      };
      try {
        await deps.putLocalSession(next);
      } catch (err) {
        deps.log(VIDEO_LOG.sessionFailed, err);
      }
      // Stored or not, the page's lesson carries the mark: the autosave's next save that succeeds stores it.
      deps.setLocalSession(next);
    }
    deps.markDirty();
    deps.setTimeout(() => {
      if (deps.statusText() === VIDEO_TEXT.disabled) deps.setStatus('');
    }, DISABLED_NOTICE_MS);
  }

  /**
   * Browser form: store what the recorder holds now and end the running segment with it (the page is being
   * hidden, left or reloaded); ends when it is stored.
   */
  async function flushRecording(): Promise<void> {
    const recorder = deps.media().lessonRecorder.current;
    if (deps.isDesktop() || !isRecording(recorder)) return;
    await recorder.flush();
    const writer = browserWriter;
    if (!writer) return;
    writer.close();
    await writer.idle();
  }

  return {
    startLessonRecording,
    pauseLessonRecording,
    resumeLessonRecording,
    disableRecordingForLesson,
    flushRecording,
  };
}

export type LessonVideoActions = ReturnType<typeof createLessonVideoActions>;
