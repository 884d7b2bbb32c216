// The one place where the end of a lesson meets the lesson's video: the recorder kept in the page's
// `lessonRecorder` is stopped here and its recording handed over. A lesson without a recorder has the video its
// earlier runs left, when the form keeps one.
import type { LessonMedia } from '../classroom-frame/useLessonMedia';
import { LessonVideoJoinError, type SavedVideo } from '../video/course-video-sink';
import { videoExtension } from '../video/recorder';
import { endLiveStream } from '../../core/live-video';

/** What the end of a lesson needs of a recorder: stopping it gives the whole recording. */
export interface StoppableRecorder {
  /** The recorder's MIME type. */
  mime: string;
  /** The whole recording, or, for a recording written to disk as it came, the file it is in. */
  stop: () => Promise<Blob | SavedVideo | null>;
}

/** A recording in memory, to be written at the end, or one already in the course folder. */
export type LessonRecording = { blob: Blob; mime: string; saved?: undefined } | { saved: SavedVideo };

export const STOP_RECORDING_FAILED_LOG = '停止录制失败：';

export { videoExtension };

function isStoppableRecorder(value: unknown): value is StoppableRecorder {
  return (
    typeof value === 'object' &&
    value !== null &&
    typeof (value as StoppableRecorder).stop === 'function' &&
    typeof (value as StoppableRecorder).mime === 'string'
  );
}

export type RecordingMedia = Pick<
  LessonMedia,
  | 'lessonRecorder'
  | 'lessonStream'
  | 'recordingDisabled'
  | 'setRecordingActive'
  | 'recordingPaused'
  | 'setLessonStreamReady'
  | 'videoOffRequested'
>;

/**
 * Stops the recorder when video is on and one exists, and always lets go of the recorder and the recorded
 * stream. A recorder that fails to stop is logged; the lesson then has the runs kept on disk, when the form keeps
 * them, or ends without video.
 */
export async function stopLessonRecording(
  media: RecordingMedia,
  log: (message: string, error: unknown) => void,
  limit: <T>(stop: Promise<T>) => Promise<T> = (stop) => stop,
  kept: (() => Promise<LessonRecording | null>) | null = null,
): Promise<LessonRecording | null> {
  // A "本节不录像" still stopping its recorder has taken it already: its camera tracks must not end under it.
  await media.videoOffRequested.current?.catch(() => undefined);
  const recorder = media.lessonRecorder.current;
  let recording: LessonRecording | null = null;
  // What earlier runs of the lesson recorded, as they are on disk, is still the lesson's video.
  const fromDisk = async (runs: () => Promise<LessonRecording | null>) => {
    try {
      return await runs();
    } catch (err) {
      // Runs that are there but cannot be joined are the lesson's video all the same: the end must not take the
      // lesson for one not recorded, and asks the pupil first.
      if (err instanceof LessonVideoJoinError) {
        releaseLessonRecording(media);
        throw err;
      }
      log(STOP_RECORDING_FAILED_LOG, err);
      return null;
    }
  };
  if (!media.recordingDisabled && !isStoppableRecorder(recorder) && kept) {
    // No recorder in this page run (an end pressed again after class, or a camera that failed after a restart).
    recording = await fromDisk(kept);
  } else if (!media.recordingDisabled && isStoppableRecorder(recorder)) {
    try {
      // A recorder that never answers its stop must not hold the end of the lesson for ever.
      const result = await limit(recorder.stop());
      if (result instanceof Blob) recording = { blob: result, mime: result.type || recorder.mime };
      else if (result) recording = { saved: result };
    } catch (err) {
      log(STOP_RECORDING_FAILED_LOG, err);
      // A desktop recorder that failed or ran out of time to stop has still written its runs as it went: they go
      // with the record rather than stay behind on disk.
      if (kept) recording = await fromDisk(kept);
    }
  }
  releaseLessonRecording(media);
  return recording;
}

/** Lets go of the recorder and ends the recorded stream; the header's camera switches go with it. */
export function releaseLessonRecording(
  media: Pick<
    RecordingMedia,
    'lessonRecorder' | 'lessonStream' | 'setRecordingActive' | 'recordingPaused' | 'setLessonStreamReady'
  >,
): void {
  media.lessonRecorder.current = null;
  media.setRecordingActive(false);
  media.recordingPaused.current = false;
  endLiveStream(media.lessonStream.current);
  media.lessonStream.current = null;
  media.setLessonStreamReady(false);
}
