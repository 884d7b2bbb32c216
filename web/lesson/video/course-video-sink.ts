// The desktop's lesson video goes to disk as it is recorded: every 1-second chunk is appended to the
// lesson's own video file in the course folder through the course-file append command, so memory stays flat
// and a crash keeps the video up to the last chunk. The file is named by the local session: an earlier
// lesson's video in the same course folder is never cut. A lesson resumed after a crash starts a file of its
// own beside the one the crash left: a recorder's output appended to another one's would not play past the
// first, and the crash's file stays whole in the folder. A chunk that cannot be written waits and goes first
// with the next one. A run's first write creates it; the native side refuses to append to a run that is not
// there. At the end the runs are joined into the first run's file, so the cloud gets the whole lesson; the
// folder's own list of runs decides what is joined. A join closes every sink of the lesson in this page run to its
// recorder, whichever sink it runs through (a recorder that never stopped keeps its own sink while the end joins
// through a new one): while it runs nothing is written to any run, and once it succeeded a chunk a stuck recorder
// still hands over is dropped, since the join has taken its run. A join that fails keeps every run and fails the
// video (`LessonVideoJoinError`); the sinks are open again and the chunks that waited (a write that failed, a late
// chunk) go to their own runs. When the pupil chooses not to be recorded, the lesson's files are taken away and
// later chunks are dropped.
import type { VideoExtension } from '../report/record-payload';
import { videoExtension } from './recorder';

export type AppendCourseFile = (courseId: string, filename: string, b64: string, truncate: boolean) => Promise<string>;

export interface SavedVideo {
  filename: string;
  extension: VideoExtension;
  /** Bytes written by this page run. */
  size: number;
  /**
   * Makes one video of every run of the lesson (this one and those before a resume) in the first run's file, and
   * answers it; none when the lesson left no file or not one sample. Fails with `LessonVideoJoinError` when the
   * runs cannot be joined. Called by the end of the lesson: a join of a long lesson takes a while, and it is no
   * part of stopping the recorder.
   */
  whole?: () => Promise<SavedVideo | null>;
}

export interface CourseVideoSink {
  open: (mime: string) => void;
  write: (blob: Blob) => Promise<void>;
  /**
   * Waits for every write and tries waiting chunks once more; answers what is on disk and the last failure. With
   * the run commands at hand the answer can be made whole (`SavedVideo.whole`), even when this run wrote nothing.
   */
  settle: () => Promise<{ saved: SavedVideo | null; error: unknown }>;
  /** Drops every later chunk and removes the lesson's video files, the runs before a resume included. */
  discard: () => Promise<void>;
}

/**
 * The course-folder commands on a lesson's runs: join every run in the folder into the first file (its size; the
 * count is what the page found), or remove them all.
 */
export interface LessonRunFiles {
  join: (courseId: string, filename: string, runs: number) => Promise<number>;
  remove: (courseId: string, filename: string) => Promise<number>;
}

/** The file of a lesson's first recording, and of each recording after a resume (run 2, 3, …). */
export const lessonVideoFileName = (sessionId: string, extension: VideoExtension, run = 1) =>
  run === 1 ? `video-${sessionId}.${extension}` : `video-${sessionId}-${run}.${extension}`;

/** Whether a file of that name is in the course folder already. */
export type CourseFileExists = (courseId: string, filename: string) => Promise<boolean>;

/** How the path command refuses a file that is not there. */
const NOT_THERE_PREFIX = '视频文件不存在';

/**
 * Whether a run is in the course folder, by the path command, which answers only for a file that is there. Only its
 * "not there" counts as absent: a run the check could not see must not be taken as free, since the first chunk
 * written under a free name starts its file anew.
 */
export function existsByPath(pathOf: (courseId: string, filename: string) => Promise<string>): CourseFileExists {
  return (courseId, filename) =>
    pathOf(courseId, filename).then(
      () => true,
      (err: unknown) => {
        if (String(err instanceof Error ? err.message : err).startsWith(NOT_THERE_PREFIX)) return false;
        throw err;
      },
    );
}

const MAX_RUNS = 1000;
// How many names the choice of a new run asks after at once.
const PROBE_BATCH = 50;

/** A sink as the lesson's joins see it. */
interface JoinedSink {
  /** No chunk goes to disk from now on; answers once the write under way is done. */
  hold: () => Promise<void>;
  /** The join is over: after a success the sink is closed for good, after a failure it writes again. */
  release: (joined: boolean) => Promise<void>;
}

/** The sinks of each lesson in a page run: a join of a lesson closes every one of them. */
export interface LessonSinks {
  add: (lesson: string, sink: JoinedSink) => void;
  remove: (lesson: string, sink: JoinedSink) => void;
  of: (lesson: string) => JoinedSink[];
}

export function createLessonSinks(): LessonSinks {
  const byLesson = new Map<string, Set<JoinedSink>>();
  return {
    add: (lesson, sink) => {
      const sinks = byLesson.get(lesson) ?? new Set<JoinedSink>();
      sinks.add(sink);
      byLesson.set(lesson, sinks);
    },
    remove: (lesson, sink) => {
      const sinks = byLesson.get(lesson);
      sinks?.delete(sink);
      if (sinks?.size === 0) byLesson.delete(lesson);
    },
    of: (lesson) => [...(byLesson.get(lesson) ?? [])],
  };
}

/** The lesson's runs could not be made one video: every run is kept, and no video goes to the cloud. */
export class LessonVideoJoinError extends Error {
  constructor(cause: unknown) {
    super(cause instanceof Error ? cause.message : String(cause), { cause });
    this.name = 'LessonVideoJoinError';
  }
}

export function createCourseVideoSink(
  courseId: string,
  sessionId: string,
  append: AppendCourseFile,
  toBase64: (bytes: ArrayBuffer) => string,
  exists: CourseFileExists = () => Promise.resolve(false),
  runFiles: LessonRunFiles | null = null,
  lessonSinks: LessonSinks = createLessonSinks(),
): CourseVideoSink {
  let extension: VideoExtension = 'webm';
  let written = 0;
  let discarded = false;
  // Set while a join of the lesson runs: chunks wait in memory, the runs are the join's.
  let held = false;
  // Set once a join of the lesson succeeded: this sink's run is inside the joined file.
  let joined = false;
  const waiting: Blob[] = [];
  let queue: Promise<void> = Promise.resolve();
  let lastError: unknown = null;
  // Chosen before the first chunk is written: the number after the lesson's highest run. The join takes the runs
  // in number order, gaps kept, so a free number below a later run (one a join removed while a recorder started)
  // would put this run ahead of older ones.
  let chosen: string | null = null;
  const filename = () => chosen ?? lessonVideoFileName(sessionId, extension);
  const choose = async () => {
    let highest = 0;
    for (let from = 1; from <= MAX_RUNS; from += PROBE_BATCH) {
      const runs = Array.from({ length: Math.min(PROBE_BATCH, MAX_RUNS - from + 1) }, (_, i) => from + i);
      const there = await Promise.all(
        runs.map((run) => exists(courseId, lessonVideoFileName(sessionId, extension, run))),
      );
      there.forEach((taken, i) => {
        if (taken) highest = runs[i];
      });
    }
    if (highest >= MAX_RUNS) throw new Error(`录像文件过多：${lessonVideoFileName(sessionId, extension)}`);
    return lessonVideoFileName(sessionId, extension, highest + 1);
  };

  const drain = async () => {
    if (discarded || joined) waiting.length = 0;
    while (waiting.length > 0 && !held) {
      const blob = waiting[0];
      chosen ??= await choose();
      // The run's first bytes create its file; every later chunk needs it there.
      await append(courseId, chosen, toBase64(await blob.arrayBuffer()), written === 0);
      written += blob.size;
      waiting.shift();
    }
  };
  const run = () => {
    queue = queue.then(drain).then(
      () => {
        lastError = null;
      },
      (err: unknown) => {
        lastError = err;
      },
    );
    return queue;
  };

  const lesson = `${courseId}\u0000${sessionId}`;
  const asJoined: JoinedSink = {
    hold: async () => {
      held = true;
      await queue;
    },
    release: async (success) => {
      held = false;
      if (success) {
        joined = true;
        lessonSinks.remove(lesson, asJoined);
      }
      await run();
    },
  };
  lessonSinks.add(lesson, asJoined);

  return {
    open: (mime) => {
      extension = videoExtension(mime);
    },
    write: async (blob) => {
      waiting.push(blob);
      await run();
    },
    settle: async () => {
      await run();
      const saved = written > 0 ? { filename: filename(), extension, size: written } : null;
      if (discarded || !runFiles) return { saved: discarded ? null : saved, error: lastError };
      const base = saved ?? { filename: lessonVideoFileName(sessionId, extension), extension, size: 0 };
      return { saved: { ...base, whole: () => wholeLessonVideo(saved) }, error: lastError };
    },
    discard: async () => {
      discarded = true;
      lessonSinks.remove(lesson, asJoined);
      await run();
      if (!runFiles) return;
      for (const ext of ['mp4', 'webm'] as const) await runFiles.remove(courseId, lessonVideoFileName(sessionId, ext));
    },
  };

  /** This run's file, or the first run's file once every run of the lesson is joined into it. */
  async function wholeLessonVideo(saved: SavedVideo | null): Promise<SavedVideo | null> {
    if (!runFiles) return saved;
    const sinks = lessonSinks.of(lesson);
    if (!sinks.includes(asJoined)) sinks.push(asJoined);
    await Promise.all(sinks.map((sink) => sink.hold()));
    let size: number;
    try {
      size = await joinRuns(runFiles);
    } catch (err) {
      // Every run stays as it was: the chunks that waited go to their own runs now.
      await Promise.all(sinks.map((sink) => sink.release(false)));
      throw new LessonVideoJoinError(err);
    }
    await Promise.all(sinks.map((sink) => sink.release(size >= 0)));
    if (size < 0) return null;
    // Runs without one sample are no video: the join took them away, and the lesson ends as one not recorded.
    return size > 0 ? { filename: lessonVideoFileName(sessionId, extension), extension, size } : null;
  }

  /** The join's size, or -1 when the lesson left nothing to join. */
  async function joinRuns(files: LessonRunFiles): Promise<number> {
    const first = lessonVideoFileName(sessionId, extension);
    // The runs the page sees one after another; the native side lists the folder itself, gaps included. A lesson
    // of one run is joined too: the join is what gives the cloud a file whose tracks keep their order.
    let runs = 0;
    while (runs < MAX_RUNS && (await exists(courseId, lessonVideoFileName(sessionId, extension, runs + 1)))) runs++;
    if (runs === 0 && written === 0) return -1;
    return files.join(courseId, first, Math.max(runs, 1));
  }
}
