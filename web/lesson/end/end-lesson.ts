// The end of a lesson as plain steps over injected operations, so its order, its pauses and its texts can be
// pinned with fake timers. The desktop form writes the lesson files into the course folder, submits the record
// and uploads the video; everything after the files is best effort and only logged.
import type { Settings } from '../../account/types';
import type { CourseInfo } from '../../courses/types';
import { errorText } from '../autosave/phases';
import type { FinishedLesson } from '../report/lesson-records';
import {
  aiDialogFile,
  hintsFile,
  metaFile,
  summaryFile,
  transcriptionFile,
  videoFileName,
  whiteboardFile,
} from '../report/lesson-files';
import {
  buildCourseRecordPayload,
  courseRecordPayloadText,
  videoContentType,
  type VideoExtension,
} from '../report/record-payload';
import { buildSummaryReport, type SummaryReport } from '../report/summary-report';
import type { SubmitRecordResult } from '../types';
import { LessonVideoJoinError } from '../video/course-video-sink';
import { videoExtension, type LessonRecording } from './recording';
import { LessonNotKeptError } from './finish-browser';

export const NOT_ENDABLE_MESSAGE = '课程尚未开始，或本节课已经结束。';
export const NOT_ENDABLE_TITLE = '当前不可结束课程';
export const END_CONFIRM_MESSAGE = '确定结束本节课吗？将停止互动与录制，并保存课程记录。';
export const END_CONFIRM_TITLE = '结束课程';
export const SAVE_FAILED_PREFIX = '部分课程数据保存失败：';
export const SAVE_FAILED_TITLE = '保存失败';
export const BROWSER_UNFINISHED_MESSAGE = '课堂数据仍保存在本机，可联网后继续提交。';
export const BROWSER_UNFINISHED_TITLE = '提交未完成';
/** The end did not reach the cloud, and this computer could not store the lesson: the page holds it alone. */
export const browserNotKeptMessage = (why: string) =>
  `${why}，课堂数据没能保存在这台电脑上，只在这个页面里。请不要关闭或刷新页面，联网后再点“结束”提交。`;
export const VIDEO_NOT_SENT_MESSAGE =
  '本节录像没有合并成功，视频未上传；各段录像都原样保留在本机的课程文件夹中。点“确认”提交不含录像的课程记录；点“取消”则本节课暂不结束，稍后可再点“结束”重试合并。';
export const VIDEO_NOT_SENT_TITLE = '录像未能合并';
/** The native join's refusal while another join of the course's videos runs (a page reloaded during it). */
export const JOIN_BUSY_TEXT = '本节录像正在合并，请等这次合并结束后再试';
export const JOIN_BUSY_TITLE = '录像正在合并';

/** The pause between the closing status text and leaving the lesson. */
export const LEAVE_DELAY_MS = 1200;
export const UPLOAD_ATTEMPTS = 3;
export const UPLOAD_RETRY_PAUSE_MS = 2000;

export const END_STATUS = {
  submitting: '正在提交课程记录…',
  recordSynced: '课程记录已同步',
  uploading: '正在上传视频…',
  retrying: (attempt: number) => `上传失败，第 ${attempt} 次重试…`,
  confirming: '正在确认上传…',
  videoSynced: '视频已同步',
  ended: '课程已结束，课堂记录已保存',
  browserUnfinished: '提交未完成，本地队列已保留',
  browserNotKept: '提交未完成，课堂数据只在本页面中',
  joining: '正在合并本节录像…',
  videoNotSent: '录像合并失败，视频未上传，本节课尚未结束',
} as const;

export const END_LOG = {
  uploadFailed: '上传后端失败（本地记录已保存）：',
  browserUnfinished: '浏览器课堂提交未完成：',
  closeFailed: '关闭本地课堂草稿失败：',
  flushFailed: '结束课程前同步课堂草稿失败，继续使用内存快照提交：',
  markFailed: '记录未完成的提交失败：',
  videoNotSent: '本节录像未能合并，各段录像留在课程文件夹：',
} as const;

/** The desktop commands the end of a lesson calls. */
export interface DesktopEndCommands {
  ensureCourseDir: (courseId: string) => Promise<string>;
  saveCourseJson: (courseId: string, filename: string, content: string) => Promise<string>;
  writeCourseBlob: (courseId: string, filename: string, blob: Blob) => Promise<string>;
  courseVideoPath: (courseId: string, filename: string) => Promise<string>;
  submitCourseRecord: (payload: string) => Promise<SubmitRecordResult>;
  uploadVideoFile: (uploadUrl: string, filePath: string, contentType: string) => Promise<number>;
  completeUpload: (recordId: string, key: string, size: number) => Promise<null>;
  loadSettings: () => Promise<Settings | null>;
}

/** What the lesson holds when its files are written; read after the last save of the running lesson. */
export interface EndingLesson {
  course: CourseInfo;
  lesson: FinishedLesson;
  speakingMs: number;
  longSilenceCount: number;
  /** The local session's id; the record's idempotency key. */
  sessionId: string | null;
}

export interface EndTools {
  /** Wall clock, epoch ms. */
  now: () => number;
  sleep: (ms: number) => Promise<void>;
  setStatus: (text: string) => void;
  log: (message: string, error: unknown) => void;
}

export interface WrittenLesson {
  report: SummaryReport;
  /** The video written beside the files; null when the lesson kept none. */
  video: { extension: VideoExtension; size: number; filename: string } | null;
}

const iso = (ms: number) => new Date(ms).toISOString();

/**
 * Writes the lesson files in their fixed order; the report is computed just before its own file. The first
 * failure rejects with its text and leaves the files written so far.
 */
export async function writeLessonFiles(
  commands: Pick<DesktopEndCommands, 'ensureCourseDir' | 'saveCourseJson' | 'writeCourseBlob'>,
  ending: EndingLesson,
  recording: LessonRecording | null,
  now: () => number,
  onJoining: () => void = () => undefined,
): Promise<WrittenLesson> {
  const { course, lesson } = ending;
  const courseId = course.course_id;
  await commands.ensureCourseDir(courseId);
  for (const file of [whiteboardFile(lesson), transcriptionFile(lesson), aiDialogFile(lesson), hintsFile(lesson)]) {
    await commands.saveCourseJson(courseId, file.name, file.content);
  }
  let video: WrittenLesson['video'] = null;
  if (recording?.saved) {
    // Written to the course folder while it was recorded; the runs of a resumed lesson become one file first.
    if (recording.saved.whole) onJoining();
    const saved = recording.saved.whole ? await recording.saved.whole() : recording.saved;
    if (saved) video = { extension: saved.extension, size: saved.size, filename: saved.filename };
  } else if (recording && recording.blob.size > 0) {
    const extension = videoExtension(recording.mime);
    await commands.writeCourseBlob(courseId, videoFileName(extension), recording.blob);
    video = { extension, size: recording.blob.size, filename: videoFileName(extension) };
  }
  const report = buildSummaryReport({
    course,
    lessonStartedAt: lesson.lessonStartedAt,
    endedAt: iso(now()),
    clockElapsedMs: lesson.clockElapsedMs,
    persona: lesson.persona,
    speakingMs: ending.speakingMs,
    longSilenceCount: ending.longSilenceCount,
    savedItems: lesson.savedItems,
    strokes: lesson.strokes,
  });
  const summary = summaryFile(report);
  await commands.saveCourseJson(courseId, summary.name, summary.content);
  const meta = metaFile({ course, lesson, endedAt: iso(now()), recordingKept: video !== null });
  await commands.saveCourseJson(courseId, meta.name, meta.content);
  return { report, video };
}

/** Uploads the video file with up to three attempts, pausing before each repeat. Resolves with the byte count. */
async function uploadWithRetries(
  commands: Pick<DesktopEndCommands, 'uploadVideoFile'>,
  tools: EndTools,
  uploadUrl: string,
  path: string,
  contentType: string,
): Promise<number> {
  for (let attempt = 1; ; attempt++) {
    try {
      return await commands.uploadVideoFile(uploadUrl, path, contentType);
    } catch (err) {
      if (attempt >= UPLOAD_ATTEMPTS) throw err;
      tools.setStatus(END_STATUS.retrying(attempt + 1));
      await tools.sleep(UPLOAD_RETRY_PAUSE_MS);
    }
  }
}

/** The course record in one request, then the video with the credential that comes back. */
export async function submitDesktopRecord(
  commands: DesktopEndCommands,
  tools: EndTools,
  ending: EndingLesson,
  written: WrittenLesson,
  onRecordSubmitted: () => void = () => undefined,
): Promise<void> {
  const courseId = ending.course.course_id;
  const payload = buildCourseRecordPayload(ending.lesson, {
    endedAt: iso(tools.now()),
    report: written.report,
    sessionId: ending.sessionId,
    video: written.video,
  });
  tools.setStatus(END_STATUS.submitting);
  const result = await commands.submitCourseRecord(courseRecordPayloadText(payload));
  onRecordSubmitted();
  const credential = result.upload_credential;
  if (!written.video || !credential) {
    tools.setStatus(END_STATUS.recordSynced);
    return;
  }
  tools.setStatus(END_STATUS.uploading);
  const path = await commands.courseVideoPath(courseId, written.video.filename);
  const size = await uploadWithRetries(
    commands,
    tools,
    credential.upload_url,
    path,
    videoContentType(written.video.extension),
  );
  tools.setStatus(END_STATUS.confirming);
  await commands.completeUpload(result.record_id, credential.key, size);
  tools.setStatus(END_STATUS.videoSynced);
}

/** A pupil is signed in when the settings, read afresh, hold both a cloud address and a token. */
export function isSignedIn(settings: Settings | null | undefined): boolean {
  const backend = settings?.backend;
  return Boolean(backend && backend.base_url.trim() !== '' && backend.token.trim() !== '');
}

/** What the page hands the end of a lesson. */
export interface EndLessonDeps extends EndTools {
  course: CourseInfo | null;
  inClass: boolean;
  /** An earlier "结束" of this lesson did not reach the cloud: it may be pressed again after class too. */
  endUnfinished: boolean;
  isDesktop: () => boolean;
  showAlert: (message: string, title: string) => Promise<void>;
  showConfirm: (message: string, title: string) => Promise<boolean>;
  setAiBusy: (busy: boolean) => void;
  /** Stops a running AI answer, keeping what it said so far. */
  cancelCurrentAnswer: () => void;
  setLessonEnding: (ending: boolean) => void;
  /** A forced save and draft sync; it saves although the lesson is ending. */
  flush: () => Promise<void>;
  /** The autosave goes on after an end that failed: the lesson is still open and the pupil may go on. */
  resumeSaving: () => void;
  /**
   * Marks the local session as being ended, before the recorder stops and the runs are joined: a window closed
   * or killed meanwhile leaves a lesson whose end is still to be finished, after class too.
   */
  markEndStarted: () => Promise<void>;
  /** Marks the local session as ended but not submitted, with the cause. */
  markEndUnfinished: (error: unknown) => Promise<void>;
  /** The end let the recorder go and the lesson goes on: a new recorder records on into a run of its own. */
  restartRecording: () => void;
  /**
   * One more forced save, then the local session is stored as closed. Without `syncDraft` that save stays
   * local: the cloud holds a submitted record, which takes no draft any more.
   */
  close: (options: { syncDraft: boolean }) => Promise<void>;
  /** Stops the recorder and hands over its recording, if the lesson has one. */
  stopRecording: () => Promise<LessonRecording | null>;
  /** The lesson as it stands, read once the last save is done. */
  readLesson: (course: CourseInfo) => EndingLesson;
  commands: DesktopEndCommands;
  finishBrowserLesson: () => Promise<void>;
  leaveToCourses: () => void;
}

/** The end button's handler. */
export async function endLesson(deps: EndLessonDeps): Promise<void> {
  const { course } = deps;
  if (!course || !(deps.inClass || deps.endUnfinished)) {
    await deps.showAlert(NOT_ENDABLE_MESSAGE, NOT_ENDABLE_TITLE);
    return;
  }
  if (!(await deps.showConfirm(END_CONFIRM_MESSAGE, END_CONFIRM_TITLE))) return;
  deps.setAiBusy(false);
  deps.cancelCurrentAnswer();
  deps.setLessonEnding(true);

  if (!deps.isDesktop()) {
    try {
      await deps.finishBrowserLesson();
    } catch (err) {
      deps.log(END_LOG.browserUnfinished, err);
      await unfinished(deps, err);
    }
    return;
  }
  await endDesktopLesson(deps, course);
}

/** The end did not reach the cloud: the pupil stays in the lesson, which is kept and can be ended again. */
async function unfinished(deps: EndLessonDeps, err: unknown): Promise<void> {
  const notKept = err instanceof LessonNotKeptError;
  deps.setStatus(notKept ? END_STATUS.browserNotKept : END_STATUS.browserUnfinished);
  deps.resumeSaving();
  deps.setLessonEnding(false);
  const message = notKept ? browserNotKeptMessage(err.why) : BROWSER_UNFINISHED_MESSAGE;
  await deps.showAlert(`${message}\n${errorText(err)}`, BROWSER_UNFINISHED_TITLE);
}

/**
 * The pupil has to see why the lesson leaves without a record; the session stays open to end it again, after
 * class too.
 */
async function filesNotSaved(deps: EndLessonDeps, err: unknown): Promise<void> {
  await markUnfinished(deps, err);
  await deps.showAlert(SAVE_FAILED_PREFIX + errorText(err), SAVE_FAILED_TITLE);
  deps.setLessonEnding(false);
  deps.leaveToCourses();
}

/**
 * The runs could not be made one video, and a join that fails once (a damaged run, a full disk) fails every
 * time: the pupil may send the record without the video, which stays in the course folder run by run, or keep
 * the lesson open and try again. Answers the lesson's files written without the video, or null when the end
 * stops here.
 */
async function videoNotJoined(
  deps: EndLessonDeps,
  course: CourseInfo,
  err: LessonVideoJoinError,
): Promise<{ ending: EndingLesson; written: WrittenLesson } | null> {
  deps.log(END_LOG.videoNotSent, err.cause);
  await markUnfinished(deps, err);
  deps.setStatus(END_STATUS.videoNotSent);
  if (errorText(err.cause).includes(JOIN_BUSY_TEXT)) {
    // Another join of these runs is still at work and may well succeed: the record is not offered without the
    // video, and the next "结束" joins what that one leaves.
    deps.resumeSaving();
    deps.setLessonEnding(false);
    deps.restartRecording();
    await deps.showAlert(errorText(err.cause), JOIN_BUSY_TITLE);
    return null;
  }
  if (!(await deps.showConfirm(`${VIDEO_NOT_SENT_MESSAGE}\n${errorText(err.cause)}`, VIDEO_NOT_SENT_TITLE))) {
    deps.resumeSaving();
    deps.setLessonEnding(false);
    deps.restartRecording();
    return null;
  }
  try {
    const ending = deps.readLesson(course);
    return { ending, written: await writeLessonFiles(deps.commands, ending, null, deps.now) };
  } catch (fileErr) {
    await filesNotSaved(deps, fileErr);
    return null;
  }
}

async function markUnfinished(deps: EndLessonDeps, err: unknown): Promise<void> {
  try {
    await deps.markEndUnfinished(err);
  } catch (markErr) {
    deps.log(END_LOG.markFailed, markErr);
  }
}

async function endDesktopLesson(deps: EndLessonDeps, course: CourseInfo): Promise<void> {
  try {
    await deps.flush();
  } catch (err) {
    // The files are written from the page's own lists, so a failed last save does not stop the end.
    deps.log(END_LOG.flushFailed, err);
  }
  try {
    await deps.markEndStarted();
  } catch (err) {
    deps.log(END_LOG.markFailed, err);
  }
  let ending: EndingLesson;
  let written: WrittenLesson;
  try {
    // Stopping the recorder and reading the lesson fail like a file that cannot be written: the end must
    // finish and take its veil down, and the session stays open to end it again.
    const recording = await deps.stopRecording();
    ending = deps.readLesson(course);
    written = await writeLessonFiles(deps.commands, ending, recording, deps.now, () =>
      deps.setStatus(END_STATUS.joining),
    );
  } catch (err) {
    if (!(err instanceof LessonVideoJoinError)) return filesNotSaved(deps, err);
    const withoutVideo = await videoNotJoined(deps, course, err);
    if (!withoutVideo) return;
    ({ ending, written } = withoutVideo);
  }

  let signedIn = false;
  try {
    signedIn = isSignedIn(await deps.commands.loadSettings());
  } catch (err) {
    deps.log(END_LOG.uploadFailed, err);
  }
  let submitted = false;
  if (signedIn) {
    try {
      await submitDesktopRecord(deps.commands, deps, ending, written, () => (submitted = true));
    } catch (err) {
      deps.log(END_LOG.uploadFailed, err);
      if (!submitted) {
        // The record is not in the cloud: the lesson stays open, marked, to be ended again until it is, and
        // records on meanwhile.
        await markUnfinished(deps, err);
        deps.restartRecording();
        await unfinished(deps, err);
        return;
      }
    }
  }

  // The lesson stays ended (veil up, board and talk button still, "结束" disabled) until the page leaves:
  // closing waits for a last save, and a lesson that came back to life meanwhile would take input that
  // nothing keeps.
  deps.setStatus(END_STATUS.ended);
  await deps.sleep(LEAVE_DELAY_MS);
  try {
    await deps.close({ syncDraft: !submitted });
  } catch (err) {
    deps.log(END_LOG.closeFailed, err);
  }
  deps.leaveToCourses();
}
