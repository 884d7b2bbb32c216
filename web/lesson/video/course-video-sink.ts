// The desktop's lesson video goes to disk as it is recorded: every 1-second chunk is appended to the
// lesson's own video file in the course folder through the course-file append command, so memory stays flat
// and a crash keeps the video up to the last chunk. The file is named by the local session: an earlier
// lesson's video in the same course folder is never cut. A lesson resumed after a crash starts a file of its
// own beside the one the crash left: a recorder's output appended to another one's would not play past the
// first, and the crash's file stays whole in the folder. A chunk that cannot be written waits and goes first
// with the next one.
import type { VideoExtension } from '../report/record-payload';
import { videoExtension } from './recorder';

export type AppendCourseFile = (courseId: string, filename: string, b64: string, truncate: boolean) => Promise<string>;

export interface SavedVideo {
  filename: string;
  extension: VideoExtension;
  /** Bytes written by this page run. */
  size: number;
}

export interface CourseVideoSink {
  open: (mime: string) => void;
  write: (blob: Blob) => Promise<void>;
  /** Waits for every write and tries waiting chunks once more; answers what is on disk and the last failure. */
  settle: () => Promise<{ saved: SavedVideo | null; error: unknown }>;
}

/** The file of a lesson's first recording, and of each recording after a resume (run 2, 3, …). */
export const lessonVideoFileName = (sessionId: string, extension: VideoExtension, run = 1) =>
  run === 1 ? `video-${sessionId}.${extension}` : `video-${sessionId}-${run}.${extension}`;

/** Whether a file of that name is in the course folder already. */
export type CourseFileExists = (courseId: string, filename: string) => Promise<boolean>;

const MAX_RUNS = 1000;

export function createCourseVideoSink(
  courseId: string,
  sessionId: string,
  append: AppendCourseFile,
  toBase64: (bytes: ArrayBuffer) => string,
  exists: CourseFileExists = () => Promise.resolve(false),
): CourseVideoSink {
  let extension: VideoExtension = 'webm';
  let written = 0;
  const waiting: Blob[] = [];
  let queue: Promise<void> = Promise.resolve();
  let lastError: unknown = null;
  // Chosen before the first chunk is written: the first name of this lesson that is not taken yet.
  let chosen: string | null = null;
  const filename = () => chosen ?? lessonVideoFileName(sessionId, extension);
  const choose = async () => {
    for (let run = 1; run <= MAX_RUNS; run++) {
      const name = lessonVideoFileName(sessionId, extension, run);
      if (!(await exists(courseId, name))) return name;
    }
    throw new Error(`录像文件过多：${lessonVideoFileName(sessionId, extension)}`);
  };

  const drain = async () => {
    while (waiting.length > 0) {
      const blob = waiting[0];
      chosen ??= await choose();
      await append(courseId, chosen, toBase64(await blob.arrayBuffer()), false);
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
      return { saved, error: lastError };
    },
  };
}
