// The browser form's end of a lesson: stop the recorder so its last segment is stored, save the lesson one
// last time, then submit it with its stored video segments. The lesson leaves for the course list only once
// the record is in the cloud; any failure leaves everything stored for the next "结束".
import type { CourseInfo } from '../../courses/types';
import type { LessonCheckpoint } from '../checkpoint/records';
import type { LocalLessonSession, VideoSegment } from '../db/records';
import type { SubmitBrowserLessonInput, SubmissionProgress } from '../media/submission';
import type { SummaryReport } from '../report/summary-report';

export const FINISH_TEXT = {
  noSession: '本地课堂草稿不可用，暂时不能提交。',
  sessionLost: '本地课堂草稿已丢失，不能继续提交。',
  savingLastSegment: '正在保存最后一个录像分段…',
  savingDraft: '正在保存课堂草稿…',
  submitted: '课程已结束，课堂记录已提交',
} as const;

export const FINISH_LOG = {
  flushFailed: '结束课程前同步课堂草稿失败，继续使用内存快照提交：',
  stopFailedNoSegments: '录像停止失败且没有可提交分段，改为本节未录像提交：',
  stopFailed: '录像停止失败，继续提交已保存分段：',
  noSegments: '未找到可提交录像分段，改为本节未录像提交。',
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

  let stored: VideoSegment[] = [];
  try {
    stored = await deps.listSegments(page.id);
  } catch {
    stored = [];
  }
  const mediaDone = page.mediaUpload?.status === 'processing' || page.mediaUpload?.status === 'completed';

  let recordVideo =
    course.record_enabled &&
    !deps.recordingDisabled() &&
    (deps.recorder() !== null || deps.recordingActive() || deps.recordingPaused() || stored.length > 0 || mediaDone);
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
  const fromDb = await deps.getLocalSession(page.id);
  if (!fromDb) throw new Error(FINISH_TEXT.sessionLost);
  const at = new Date(deps.now()).toISOString();
  const videoOff = deps.recordingDisabled() || videoOffBefore || fromDb.recordingDisabledForLesson === true;
  const paused: LocalLessonSession = {
    ...fromDb,
    status: 'paused',
    checkpoint,
    updatedAt: at,
    lastCheckpointAt: at,
    serverSubmissionStatus: 'pending',
    ...(videoOff ? { recordingDisabledForLesson: true } : {}),
  };
  delete paused.serverSubmissionError;
  await deps.putLocalSession(paused);
  deps.setLocalSession(paused);

  let segmentsNow: VideoSegment[] = [];
  try {
    segmentsNow = await deps.listSegments(page.id);
  } catch {
    segmentsNow = [];
  }
  if (stopError) {
    if (segmentsNow.length === 0 && !mediaDone) {
      deps.log(FINISH_LOG.stopFailedNoSegments, stopError.error);
      recordVideo = false;
      skipVideo = true;
      deps.switchVideoOff();
    } else {
      deps.log(FINISH_LOG.stopFailed, stopError.error);
    }
  }
  if (recordVideo && !mediaDone && segmentsNow.length === 0) {
    deps.log(FINISH_LOG.noSegments, null);
    recordVideo = false;
    skipVideo = true;
    deps.switchVideoOff();
  }

  const endedAt = new Date(deps.now()).toISOString();
  await deps.submitBrowserLesson({
    localSessionId: page.id,
    courseId: course.course_id,
    recordVideo,
    skipVideo,
    checkpoint,
    endedAt,
    summaryReport: { ...deps.buildReport(endedAt), ended_at: endedAt },
    onSessionChange: deps.setLocalSession,
    onProgress: (progress: SubmissionProgress) => deps.setStatus(progress.message),
  });

  // The record is in the cloud: from here on the lesson stays ended until the page leaves.
  deps.setStatus(FINISH_TEXT.submitted);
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
  await deps.sleep(LEAVE_DELAY_MS);
  deps.leaveToCourses();
}
