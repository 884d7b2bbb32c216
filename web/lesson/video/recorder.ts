// The lesson video's recorder: the camera and microphone asked for with falling demands, the recording
// format the engine offers (WebKitGTK records MP4, Chromium WebM), and a media recorder that hands out its
// data in time slices as numbered segments.
import type { CourseInfo } from '../../courses/types';
import type { VideoExtension } from '../report/record-payload';

export const LESSON_VIDEO_MIME_CANDIDATES = [
  'video/webm;codecs=vp8,opus',
  'video/webm;codecs=vp9,opus',
  'video/webm',
  'video/mp4;codecs=avc1,mp4a',
  'video/mp4',
] as const;

export const VIDEO_BITS_PER_SECOND = 1_200_000;
export const AUDIO_BITS_PER_SECOND = 96_000;
export const NO_DEVICES_TEXT = '未获取到可用的摄像头和麦克风';

type RecorderClass = Pick<typeof MediaRecorder, 'isTypeSupported'>;

function recorderClass(): RecorderClass | null {
  return typeof MediaRecorder === 'undefined' ? null : MediaRecorder;
}

/** The first candidate the engine's recorder supports; empty text when none is, or there is no recorder. */
export function pickLessonVideoMime(recorder: RecorderClass | null = recorderClass()): string {
  if (!recorder) return '';
  return LESSON_VIDEO_MIME_CANDIDATES.find((mime) => recorder.isTypeSupported(mime)) ?? '';
}

export function videoExtension(mime: string): VideoExtension {
  return mime.includes('mp4') ? 'mp4' : 'webm';
}

/** The three demands, from the camera's best picture down to anything it gives. */
export const LESSON_MEDIA_CONSTRAINTS: MediaStreamConstraints[] = [
  {
    video: { width: { ideal: 1280 }, height: { ideal: 720 }, facingMode: 'user' },
    audio: { echoCancellation: true, noiseSuppression: true, autoGainControl: true },
  },
  {
    video: { width: { ideal: 640 }, height: { ideal: 480 } },
    audio: { echoCancellation: true, noiseSuppression: true },
  },
  { video: true, audio: true },
];

function stopTracks(stream: MediaStream | null | undefined) {
  for (const track of stream?.getTracks() ?? []) track.stop();
}

/** A stream with at least one video and one audio track, trying each demand in turn. */
export async function acquireLessonMedia(
  getUserMedia: (constraints: MediaStreamConstraints) => Promise<MediaStream> = (c) =>
    navigator.mediaDevices.getUserMedia(c),
): Promise<MediaStream> {
  let lastError: unknown = null;
  for (const constraints of LESSON_MEDIA_CONSTRAINTS) {
    try {
      const stream = await getUserMedia(constraints);
      if (stream.getVideoTracks().length > 0 && stream.getAudioTracks().length > 0) return stream;
      stopTracks(stream);
    } catch (err) {
      lastError = err;
    }
  }
  throw lastError ?? new Error(NO_DEVICES_TEXT);
}

export interface RecordedSegment {
  blob: Blob;
  mimeType: string;
  sequence: number;
  durationMs: number;
}

export interface SegmentedRecordingOptions {
  segmentDurationMs?: number;
  startSequence?: number;
  retainFullRecording?: boolean;
  onSegment?: (segment: RecordedSegment) => unknown;
  onError?: (event: Event) => void;
  onUnexpectedStop?: () => void;
}

export interface SegmentedRecording {
  recorder: MediaRecorder;
  stream: MediaStream;
  mime: string;
  pause: () => void;
  resume: () => void;
  stop: () => Promise<Blob>;
  /** Asks for the data recorded so far; ends once that data's segment handler has settled. */
  flush: () => Promise<void>;
}

export interface RecorderEnvironment {
  createRecorder: (stream: MediaStream, options: MediaRecorderOptions) => MediaRecorder;
  pickMime: () => string;
  now: () => number;
}

const browserRecorderEnvironment: RecorderEnvironment = {
  createRecorder: (stream, options) => new MediaRecorder(stream, options),
  pickMime: () => pickLessonVideoMime(),
  now: () => performance.now(),
};

function errorOfEvent(event: Event): unknown {
  const inner = (event as Event & { error?: unknown }).error;
  return inner ?? new Error('录像编码异常');
}

export function startSegmentedRecording(
  stream: MediaStream,
  options: SegmentedRecordingOptions = {},
  env: RecorderEnvironment = browserRecorderEnvironment,
): SegmentedRecording {
  const slice = options.segmentDurationMs ?? 1000;
  const retain = options.retainFullRecording ?? true;
  const picked = env.pickMime();
  const recorder = env.createRecorder(stream, {
    ...(picked ? { mimeType: picked } : {}),
    videoBitsPerSecond: VIDEO_BITS_PER_SECOND,
    audioBitsPerSecond: AUDIO_BITS_PER_SECOND,
  });
  const mimeOf = () => recorder.mimeType || picked;
  const chunks: Blob[] = [];
  const outcomes: Promise<unknown>[] = [];
  let firstError: { error: unknown } | null = null;
  let sequence = options.startSequence ?? 0;
  let lastAt = env.now();
  let stopAsked = false;
  const recordError = (error: unknown) => {
    if (!firstError) firstError = { error };
  };
  // Flushes waiting for the next data event, which answers their request even when it brings nothing.
  const flushWaiters: Array<() => void> = [];
  const releaseFlushes = (after: Promise<unknown>) => {
    const waiting = flushWaiters.splice(0);
    if (waiting.length > 0) void after.then(() => waiting.forEach((release) => release()));
  };

  recorder.addEventListener('dataavailable', (event) => {
    const blob = (event as BlobEvent).data;
    if (!blob || blob.size === 0) {
      releaseFlushes(Promise.resolve());
      return;
    }
    if (retain) chunks.push(blob);
    const at = env.now();
    const segment: RecordedSegment = {
      blob,
      mimeType: blob.type || mimeOf(),
      sequence: sequence++,
      durationMs: Math.max(0, at - lastAt),
    };
    lastAt = at;
    const outcome = Promise.resolve()
      .then(() => options.onSegment?.(segment))
      .catch((err: unknown) => recordError(err));
    outcomes.push(outcome);
    releaseFlushes(outcome);
  });
  recorder.addEventListener('error', (event) => {
    recordError(errorOfEvent(event));
    options.onError?.(event);
  });
  const stopped = new Promise<void>((resolve) => {
    recorder.addEventListener('stop', () => {
      resolve();
      releaseFlushes(Promise.all(outcomes));
      if (!stopAsked) options.onUnexpectedStop?.();
    });
  });
  recorder.start(slice);

  return {
    recorder,
    stream,
    mime: mimeOf(),
    pause: () => {
      if (recorder.state === 'recording' && typeof recorder.pause === 'function') recorder.pause();
    },
    resume: () => {
      if (recorder.state === 'paused' && typeof recorder.resume === 'function') recorder.resume();
    },
    flush: () => {
      if (recorder.state === 'inactive') return Promise.resolve();
      const flushed = new Promise<void>((resolve) => flushWaiters.push(resolve));
      // A paused recorder still holds what it recorded since its last slice: the page leaving must store that too.
      recorder.requestData();
      return flushed;
    },
    stop: async () => {
      stopAsked = true;
      if (recorder.state !== 'inactive') recorder.stop();
      await stopped;
      // Outcomes may be added by the last data event, which comes before the stop event.
      for (let seen = 0; seen < outcomes.length; seen = outcomes.length) await Promise.all(outcomes.slice(seen));
      if (firstError) throw (firstError as { error: unknown }).error;
      return new Blob(chunks, { type: mimeOf() });
    },
  };
}

/** The class end plus 30 minutes as ISO text; none when the start is not a time. */
export function lessonPreferenceExpiry(
  course: Pick<CourseInfo, 'start_time' | 'end_time' | 'duration_minutes'>,
): string | undefined {
  const start = new Date(course.start_time).getTime();
  if (Number.isNaN(start)) return undefined;
  const end = course.end_time ? new Date(course.end_time).getTime() : Number.NaN;
  const classEnd = !Number.isNaN(end) && end > start ? end : start + Math.max(1, course.duration_minutes) * 60_000;
  return new Date(classEnd + 30 * 60_000).toISOString();
}
