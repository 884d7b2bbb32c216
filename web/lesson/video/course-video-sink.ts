// The desktop's lesson video goes to disk as it is recorded: every 1-second chunk is appended to the
// lesson's own video file in the course folder through the course-file append command, so memory stays flat
// and a crash keeps the video up to the last chunk. The file is named by the local session: an earlier
// lesson's video in the same course folder is never cut, and a lesson resumed after a crash appends its new
// recording to what it already has. A chunk that cannot be written waits and goes first with the next one.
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

export const lessonVideoFileName = (sessionId: string, extension: VideoExtension) => `video-${sessionId}.${extension}`;

export function createCourseVideoSink(
  courseId: string,
  sessionId: string,
  append: AppendCourseFile,
  toBase64: (bytes: ArrayBuffer) => string,
): CourseVideoSink {
  let extension: VideoExtension = 'webm';
  let written = 0;
  const waiting: Blob[] = [];
  let queue: Promise<void> = Promise.resolve();
  let lastError: unknown = null;
  const filename = () => lessonVideoFileName(sessionId, extension);

  const drain = async () => {
    while (waiting.length > 0) {
      const blob = waiting[0];
      await append(courseId, filename(), toBase64(await blob.arrayBuffer()), false);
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
