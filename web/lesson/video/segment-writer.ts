// The browser's lesson video as it comes: the recorder hands out a chunk every few seconds, and each is stored at
// once, so a reload, a closed tab or a crash loses only the last few seconds. The stored segment grows with each
// chunk until it holds about 30 seconds (or the page asks for the running one to be stored as it stands, when it
// is hidden); then the next chunk begins the next segment. The segments stay the numbered parts of the upload.
//
// A recorder started again in the same lesson (after a reload or a crash) is joined on to what is stored (see
// webm-join.ts), so the stored segments are always one video. A run that cannot be joined (other tracks, another
// format) is stored all the same, its first segment marked as a separate run: the upload then keeps every run on
// the device rather than send a video that stops where the first run ends.
import type { VideoSegment } from '../db/records';
import type { SegmentInput } from '../db/segments';
import type { RecordedSegment } from './recorder';
import { createWebmJoiner, WebmJoinError, type WebmJoiner } from './webm-join';

export interface SegmentWriterDeps {
  sessionId: string;
  listSegments: (sessionId: string) => Promise<VideoSegment[]>;
  putSegment: (segment: VideoSegment) => Promise<void>;
  buildSegmentRecord: (input: SegmentInput) => VideoSegment;
  /** Media time after which the running segment is complete and the next chunk begins a new one. */
  segmentMs: number;
  log: (message: string, error: unknown) => void;
}

export const SEGMENT_WRITER_LOG = {
  separateRun: '新一段录像无法与已保存的录像接续，单独保存：',
} as const;

export interface SegmentWriter {
  /**
   * Reads what is stored before the recorder's first chunk arrives (optional: the first write does it otherwise),
   * so that the first chunk, often one the page asked for while it is being hidden, is stored without delay.
   */
  prepare: (mime: string) => void;
  /** Stores the chunk (after every chunk before it); the promise ends when it is stored. */
  write: (chunk: RecordedSegment) => Promise<void>;
  /**
   * The running segment ends with what is given so far: the next chunk begins a new one. Bytes that cannot be
   * stored now stay held, and the next chunk stores them with its own.
   */
  close: () => void;
  /** Ends when every chunk given so far is stored (or failed). */
  idle: () => Promise<void>;
}

interface Running {
  segment: VideoSegment;
  blob: Blob;
}

const isWebm = (mime: string) => !mime.toLowerCase().includes('mp4');

async function bytesOf(blob: Blob): Promise<Uint8Array> {
  return new Uint8Array(await blob.arrayBuffer());
}

/**
 * How the run goes on from the stored segments: read through once, from the first, to learn the stored tracks and
 * where the stored clock ends. A stored tail that stops inside an element (kept by an older version of the page,
 * which stored the recorder's chunks as they were) is cut back to the last whole element.
 */
async function joinerAfter(stored: VideoSegment[], mime: string, deps: SegmentWriterDeps): Promise<WebmJoiner> {
  if (stored.length === 0) return createWebmJoiner(null);
  if (!isWebm(mime) || stored.some((s) => !isWebm(s.mimeType))) throw new WebmJoinError('只有 WebM 录像可以接续');
  const scan = createWebmJoiner(null);
  let total = 0;
  for (const segment of stored) {
    scan.push(await bytesOf(segment.blob));
    total += segment.blob.size;
  }
  const run = scan.stored();
  if (!run) throw new WebmJoinError('已保存的录像没有完整的文件头');
  const cut = total - scan.consumed();
  if (cut > 0) {
    const last = stored[stored.length - 1];
    if (cut >= last.blob.size) throw new WebmJoinError('已保存的录像结尾残缺');
    const blob = last.blob.slice(0, last.blob.size - cut, last.blob.type);
    await deps.putSegment({ ...last, blob, size: blob.size });
  }
  return createWebmJoiner(run);
}

export function createSegmentWriter(deps: SegmentWriterDeps): SegmentWriter {
  let queue: Promise<unknown> = Promise.resolve();
  let prepared: Promise<void> | null = null;
  let joiner: WebmJoiner | null = null;
  let separate = false;
  let nextSequence = 0;
  let running: Running | null = null;
  // Chunks given and not yet joined on: the reading of the stored segments failed, and the next chunk (or the
  // page's close of the segment) tries it again. Held in order, so the stream stays whole.
  const held: RecordedSegment[] = [];
  // The running segment holds bytes that its last write did not store.
  let unstored = false;

  function enqueue<T>(task: () => Promise<T>): Promise<T> {
    const result = queue.then(task);
    queue = result.catch(() => undefined);
    return result;
  }

  async function prepare(mime: string) {
    const stored = await deps.listSegments(deps.sessionId);
    nextSequence = stored.length > 0 ? Math.max(...stored.map((s) => s.sequence)) + 1 : 0;
    if (!isWebm(mime) && stored.length === 0) return;
    try {
      joiner = await joinerAfter(stored, mime, deps);
    } catch (err) {
      if (!(err instanceof WebmJoinError)) throw err;
      startSeparateRun(err);
    }
  }

  function startSeparateRun(cause: unknown) {
    deps.log(SEGMENT_WRITER_LOG.separateRun, cause);
    joiner = null;
    separate = true;
    running = null;
  }

  /** The chunk's bytes as they are to be stored after what is stored. */
  async function joined(chunk: RecordedSegment): Promise<Blob> {
    if (!joiner) return chunk.blob;
    try {
      return new Blob([joiner.push(await bytesOf(chunk.blob)) as Uint8Array<ArrayBuffer>]);
    } catch (err) {
      if (!(err instanceof WebmJoinError)) throw err;
      // Nothing of the run was joined on, or the stream broke off: the rest is kept as it comes.
      startSeparateRun(err);
      return chunk.blob;
    }
  }

  function prepareOnce(mime: string): Promise<void> {
    if (!prepared) {
      const attempt: Promise<void> = prepare(mime).catch((err: unknown) => {
        // One failed read must not cost the rest of the run: the next chunk reads again.
        if (prepared === attempt) prepared = null;
        throw err;
      });
      prepared = attempt;
    }
    return prepared;
  }

  async function append(chunk: RecordedSegment, bytes: Blob) {
    if (bytes.size === 0 && !running) return;
    const base = running?.blob ?? new Blob([]);
    const blob = new Blob([base, bytes], { type: chunk.mimeType });
    const segment: VideoSegment = running
      ? { ...running.segment, blob, size: blob.size, durationMs: running.segment.durationMs + chunk.durationMs }
      : deps.buildSegmentRecord({
          sessionId: deps.sessionId,
          sequence: nextSequence++,
          mimeType: chunk.mimeType,
          durationMs: chunk.durationMs,
          blob,
        });
    if (!running && separate) segment.separateRun = true;
    // Held before the write: when the write fails, the next chunk stores these bytes again with its own, so the
    // stream stays whole.
    running = { segment, blob };
    unstored = true;
    await deps.putSegment(segment);
    unstored = false;
    separate = false;
    if (segment.durationMs >= deps.segmentMs) running = null;
  }

  /** Stores every chunk held and the running segment's unstored bytes; fails, keeping them, when it cannot. */
  async function storeHeld() {
    if (held.length > 0) await prepareOnce(held[0].mimeType);
    while (held.length > 0) {
      const bytes = await joined(held[0]);
      const [chunk] = held.splice(0, 1);
      await append(chunk, bytes);
    }
    if (running && unstored) {
      await deps.putSegment(running.segment);
      unstored = false;
    }
  }

  return {
    // A failure here is the first write's to report.
    prepare: (mime) => void prepareOnce(mime).catch(() => undefined),
    write: (chunk) =>
      enqueue(async () => {
        held.push(chunk);
        await storeHeld();
      }),
    close: () =>
      void enqueue(async () => {
        try {
          await storeHeld();
        } catch {
          // What could not be stored stays held: the next chunk stores it, in the segment it belongs to.
          return;
        }
        running = null;
      }),
    idle: () => queue.then(() => undefined),
  };
}
