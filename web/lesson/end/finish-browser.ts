// The browser form's end of a lesson: stop the recorder so its last segment is stored, save the lesson one
// last time, then submit it with its stored video segments. The lesson leaves for the course list only once
// the record is in the cloud; any failure leaves everything stored for the next "结束".
import type { CourseInfo } from '../../courses/types';
import type { LessonCheckpoint } from '../checkpoint/records';
import type { LocalLessonSession, VideoSegment } from '../db/records';
import { SUBMISSION_TEXT, type SubmitBrowserLessonInput, type SubmissionProgress } from '../media/submission';
import type { SummaryReport } from '../report/summary-report';
import { localWriteFailureText } from '../db/write-failure';

export const FINISH_TEXT = {
  noSession: '本地课堂草稿不可用，暂时不能提交。',
  savingLastSegment: '正在保存最后一个录像分段…',
  savingDraft: '正在保存课堂草稿…',
  submitted: '课程已结束，课堂记录已提交',
  notKeptTitle: '没能保存在这台电脑上',
  /** The record is in the cloud, but this computer could not store the lesson's last state. */
  submittedNotKept: (why: string) =>
    `课堂记录已提交到云端。但${why}，本节课堂没能完整保存在这台电脑上（录像只有存下的部分会上传）。请清理这台电脑的存储空间。`,
} as const;

/**
 * The end did not reach the cloud, and the lesson as the page holds it is not stored on this computer either: the
 * page is its only copy until the next "结束" or the next draft goes through.
 */
export class LessonNotKeptError extends Error {
  constructor(
    readonly why: string,
    readonly cause: unknown,
  ) {
    super(cause instanceof Error ? cause.message : String(cause));
    this.name = 'LessonNotKeptError';
  }
}

export const FINISH_LOG = {
  flushFailed: '结束课程前同步课堂草稿失败，继续使用内存快照提交：',
  stopFailedNoSegments: '录像停止失败且没有可提交分段，改为本节未录像提交：',
  stopFailed: '录像停止失败，继续提交已保存分段：',
  noSegments: '未找到可提交录像分段，改为本节未录像提交。',
  segmentsUnreadable: '读取本地录像分段失败，本次先不带录像提交，各段录像保留在本机：',
  sessionUnreadable: '读取本地课堂草稿失败，按页面中的课堂继续提交：',
  notKept: '本机没能保存课堂状态，按页面中的课堂继续提交：',
  coursesFailed: '结束课程后刷新今日课程失败：',
} as const;

/** How long the recorder may take to deliver its last segment before the end goes on without it. */
export const RECORDER_STOP_LIMIT_MS = 15_000;
export const RECORDER_STOP_TIMEOUT_TEXT = '录像停止超时';

export interface FinishRecorder {
  stop: () => Promise<Blob>;
}

/** The page as the browser end sees it; every field is read at the moment it is needed. */
export interface FinishBrowserDeps {
  course: CourseInfo;
  localSession: () => LocalLessonSession | null;
  setLocalSession: (session: LocalLessonSession) => void;
  recordingDisabled: () => boolean;
  /** Video off for the lesson: disabled, stopped and halted. */
  switchVideoOff: () => void;
  recorder: () => FinishRecorder | null;
  recordingActive: () => boolean;
  recordingPaused: () => boolean;
  recordingHalted: () => boolean;
  /** Drops the recorder, clears active and paused, stops and drops the stream; `halt` also sets halted. */
  releaseRecording: (halt: boolean) => void;
  setHalted: () => void;
  setStatus: (text: string) => void;
  flush: () => Promise<void>;
  suspend: () => Promise<void>;
  buildCheckpoint: () => LessonCheckpoint;
  buildReport: (endedAt: string) => SummaryReport;
  getLocalSession: (id: string) => Promise<LocalLessonSession | null>;
  putLocalSession: (session: LocalLessonSession) => Promise<void>;
  listSegments: (sessionId: string) => Promise<VideoSegment[]>;
  submitBrowserLesson: (input: SubmitBrowserLessonInput) => Promise<LocalLessonSession>;
  loadTodayCourses: () => Promise<CourseInfo[]>;
  todayCourses: () => CourseInfo[];
  setTodayCourses: (courses: CourseInfo[]) => void;
  markCourseEnded: () => void;
  /** Tells the pupil, and resolves once they have read it. */
  tellPupil: (message: string, title: string) => Promise<void>;
  now: () => number;
  sleep: (ms: number) => Promise<void>;
  /** Rejects when the promise has not settled within ms. */
  withTimeLimit: <T>(promise: Promise<T>, ms: number, text: string) => Promise<T>;
  log: (message: string, error: unknown) => void;
  leaveToCourses: () => void;
}

export const LEAVE_DELAY_MS = 1200;

/** The course as it is once this lesson's record is in: recorded and ended. */
export function endedCourse(course: CourseInfo): CourseInfo {
  return { ...course, has_record: true, status: 'ended' };
}

export async function finishBrowserLesson(deps: FinishBrowserDeps): Promise<void> {
  const page = deps.localSession();
  if (!page) throw new Error(FINISH_TEXT.noSession);
  const course = deps.course;

  // A read that fails says nothing about the video: it neither switches the video off nor lets anything go.
  let stored: VideoSegment[] | null;
  try {
    stored = await deps.listSegments(page.id);
  } catch {
    stored = null;
  }
  const mediaDone = page.mediaUpload?.status === 'processing' || page.mediaUpload?.status === 'completed';

  let recordVideo =
    course.record_enabled &&
    !deps.recordingDisabled() &&
    (deps.recorder() !== null ||
      deps.recordingActive() ||
      deps.recordingPaused() ||
      stored === null ||
      stored.length > 0 ||
      mediaDone);
  let skipVideo = !recordVideo;
  if (skipVideo && course.record_enabled) deps.switchVideoOff();
  const videoOffBefore = deps.recordingDisabled() || page.recordingDisabledForLesson === true;

  let stopError: { error: unknown } | null = null;
  const recorder = deps.recorder();
  if (recordVideo && !deps.recordingHalted() && recorder) {
    deps.setStatus(FINISH_TEXT.savingLastSegment);
    try {
      await deps.withTimeLimit(recorder.stop(), RECORDER_STOP_LIMIT_MS, RECORDER_STOP_TIMEOUT_TEXT);
    } catch (err) {
      stopError = { error: err };
    }
    deps.releaseRecording(true);
  } else {
    deps.releaseRecording(false);
  }

  deps.setHalted();
  deps.setStatus(FINISH_TEXT.savingDraft);
  try {
    await deps.flush();
  } catch (err) {
    deps.log(FINISH_LOG.flushFailed, err);
  }
  await deps.suspend();

  const checkpoint = deps.buildCheckpoint();
  // The page's copy is ahead of the stored one when this computer could not store the last saves.
  const inPage = deps.localSession() ?? page;
  let fromDb: LocalLessonSession | null;
  try {
    fromDb = await deps.getLocalSession(page.id);
  } catch (err) {
    deps.log(FINISH_LOG.sessionUnreadable, err);
    fromDb = inPage;
  }
  // Never stored (the disk was full when the lesson began): the page's lesson is the only one, and the cloud its
  // second copy.
  fromDb ??= inPage;
  const base = fromDb.updatedAt > inPage.updatedAt ? fromDb : inPage;
  const at = new Date(deps.now()).toISOString();
  const videoOff = deps.recordingDisabled() || videoOffBefore || base.recordingDisabledForLesson === true;
  const paused: LocalLessonSession = {
    ...base,
    status: 'paused',
    checkpoint,
    updatedAt: at,
    lastCheckpointAt: at,
    serverSubmissionStatus: 'pending',
    ...(videoOff ? { recordingDisabledForLesson: true } : {}),
  };
  delete paused.serverSubmissionError;
  // The cloud is the lesson's second copy: a full disk must not keep the lesson from it.
  let notKept: unknown = null;
  try {
    await deps.putLocalSession(paused);
  } catch (err) {
    notKept = err;
    deps.log(FINISH_LOG.notKept, err);
  }
  deps.setLocalSession(paused);

  let segmentsNow: VideoSegment[] | null;
  try {
    segmentsNow = await deps.listSegments(page.id);
  } catch (err) {
    segmentsNow = null;
    if (recordVideo && !mediaDone) {
      // The record goes without the video this time, and every segment stays for the kept-video pass; the lesson
      // is not marked as one without video.
      deps.log(FINISH_LOG.segmentsUnreadable, err);
      recordVideo = false;
      skipVideo = true;
    }
  }
  if (stopError) {
    if (segmentsNow?.length === 0 && !mediaDone) {
      deps.log(FINISH_LOG.stopFailedNoSegments, stopError.error);
      recordVideo = false;
      skipVideo = true;
      deps.switchVideoOff();
    } else {
      deps.log(FINISH_LOG.stopFailed, stopError.error);
    }
  }
  if (recordVideo && !mediaDone && segmentsNow?.length === 0) {
    deps.log(FINISH_LOG.noSegments, null);
    recordVideo = false;
    skipVideo = true;
    deps.switchVideoOff();
  }

  const endedAt = new Date(deps.now()).toISOString();
  let closing = '';
  try {
    await deps.submitBrowserLesson({
      localSessionId: page.id,
      courseId: course.course_id,
      recordVideo,
      skipVideo,
      checkpoint,
      endedAt,
      summaryReport: { ...deps.buildReport(endedAt), ended_at: endedAt },
      session: paused,
      onSessionChange: deps.setLocalSession,
      onLocalWrite: (failure) => (notKept = failure),
      onProgress: (progress: SubmissionProgress) => {
        if (progress.phase === 'completed') closing = progress.message;
        deps.setStatus(progress.message);
      },
    });
  } catch (err) {
    if (notKept) throw new LessonNotKeptError(localWriteFailureText(notKept), err);
    throw err;
  }

  // The record is in the cloud: from here on the lesson stays ended until the page leaves. A video that stayed on
  // this computer is said, not written over.
  const videoStayed = closing === SUBMISSION_TEXT.doneVideoKept || closing === SUBMISSION_TEXT.doneVideoUnconfirmed;
  deps.setStatus(videoStayed ? closing : FINISH_TEXT.submitted);
  try {
    deps.setTodayCourses(await deps.loadTodayCourses());
  } catch (err) {
    deps.log(FINISH_LOG.coursesFailed, err);
    const list = deps.todayCourses();
    const ended = endedCourse(course);
    const known = list.some((c) => c.course_id === course.course_id);
    deps.setTodayCourses(
      known ? list.map((c) => (c.course_id === course.course_id ? endedCourse(c) : c)) : [...list, ended],
    );
  }
  deps.markCourseEnded();
  if (notKept) {
    await deps.tellPupil(FINISH_TEXT.submittedNotKept(localWriteFailureText(notKept)), FINISH_TEXT.notKeptTitle);
  }
  await deps.sleep(LEAVE_DELAY_MS);
  deps.leaveToCourses();
}
