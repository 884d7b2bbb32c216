// One autosave as the page runs it, bundled by bench/save-cost.mjs for a real engine (Chromium, the desktop
// program's WebKit): the checkpoint built from the page's lists, the session record that carries it, the put
// into the lesson database through the page's own operation, and the text of the cloud draft as each form sends
// it. The page's thread is timed in slices; the figures go back to the runner, which prints them.
import { buildCheckpoint, type CheckpointSource } from '../../web/lesson/checkpoint/build';
import type { TranscriptEntry, WhiteboardStroke } from '../../web/lesson/checkpoint/records';
import type { LocalLessonSession } from '../../web/lesson/db/records';
import { putLocalSession } from '../../web/lesson/db/operations';
import { newLocalSession, withCheckpoint } from '../../web/lesson/db/sessions';
import { buildRecordDraftBody } from '../../web/lesson/drafts/body';
import { syncDraftArgs } from '../../web/lesson/drafts/desktop';

export interface SaveBenchOptions {
  strokes: number;
  points: number;
  runs: number;
  warmup: number;
  /** 'browser': the draft body as the browser form sends it; 'desk': the command text of the desktop form. */
  form: 'browser' | 'desk';
  /** Only one save, for the bytes it leaves on disk; nothing is timed. */
  once?: boolean;
}

/** Milliseconds per run, each list one entry per measured run. */
export interface SaveBenchFigures {
  checkpoint: number[];
  record: number[];
  /** The engine's own `put` call: it copies the record (structured clone) before it returns. */
  putCall: number[];
  /** From the start of the save until `putLocalSession` hands back its promise. */
  untilReturn: number[];
  /** From the start of the save until the transaction has completed. */
  untilComplete: number[];
  /** Longest stretch the page's thread was not free during the save, seen by a message-channel probe. */
  longestTask: number[];
  /** A structured clone of the same record outside the database, for comparison with `putCall`. */
  clone: number[];
  syncText: number[];
  recordJsonBytes: number;
  syncTextBytes: number;
  clockStepMs: number;
  userAgent: string;
}

const COURSE = { course_id: 'bench', chapter: 'bench' };

function strokesOf(count: number, pointsPer: number): WhiteboardStroke[] {
  const strokes: WhiteboardStroke[] = [];
  for (let i = 0; i < count; i++) {
    const t0 = i * 700;
    const points = [];
    for (let p = 0; p < pointsPer; p++) {
      points.push({ x: 100 + p * 3.5 + (i % 40), y: 200 + Math.sin(p / 3) * 20, t: t0 + p * 16 });
    }
    strokes.push({
      tool: 'pen',
      color: '#F57C00',
      width: 3,
      points,
      started_at: t0,
      ended_at: t0 + pointsPer * 16,
      page_key: `blank:${i % 5}`,
    });
  }
  return strokes;
}

function transcriptOf(count: number): TranscriptEntry[] {
  return Array.from({ length: count }, (_, i) => ({
    t: i * 9000,
    text: '我觉得三角形的内角和是一百八十度',
    speaker: i % 2 ? 'ai' : 'student',
  })) as TranscriptEntry[];
}

/** The smallest step the page's clock shows (coarsened in every engine). */
function clockStep(): number {
  let smallest = Infinity;
  for (let i = 0; i < 20; i++) {
    const a = performance.now();
    let b = a;
    while (b === a) b = performance.now();
    smallest = Math.min(smallest, b - a);
  }
  return smallest;
}

/**
 * Longest gap between two turns of a message-channel ping loop: the longest task the page ran meanwhile.
 * The gap that holds the save's own synchronous part begins where the save begins.
 */
function startProbe(): { stop: () => number } {
  const channel = new MessageChannel();
  let running = true;
  let last = performance.now();
  let longest = 0;
  channel.port1.onmessage = () => {
    const t = performance.now();
    longest = Math.max(longest, t - last);
    last = t;
    if (running) channel.port2.postMessage(0);
  };
  channel.port2.postMessage(0);
  return {
    stop() {
      running = false;
      longest = Math.max(longest, performance.now() - last);
      channel.port1.close();
      return longest;
    },
  };
}

/** Times the engine's `put` itself; the page's operation calls it a task or more after the save began. */
function timePutCalls(): { last: () => number; restore: () => void } {
  const proto = IDBObjectStore.prototype;
  const original = proto.put;
  let spent = 0;
  proto.put = function (this: IDBObjectStore, ...args: Parameters<IDBObjectStore['put']>) {
    const start = performance.now();
    try {
      return original.apply(this, args);
    } finally {
      spent = performance.now() - start;
    }
  };
  return {
    last: () => spent,
    restore: () => {
      proto.put = original;
    },
  };
}

const pause = () => new Promise((resolve) => setTimeout(resolve, 20));

export async function run(options: SaveBenchOptions): Promise<SaveBenchFigures> {
  const source: CheckpointSource = {
    startedAt: '2025-03-01T08:00:00.000Z',
    elapsedMs: 45 * 60_000,
    strokes: strokesOf(options.strokes, options.points),
    assets: [],
    savedItems: [],
    pendingAnswer: null,
    transcript: transcriptOf(200),
    hints: [],
    speakingMs: 0,
    longSilenceCount: 0,
  };
  const figures: SaveBenchFigures = {
    checkpoint: [],
    record: [],
    putCall: [],
    untilReturn: [],
    untilComplete: [],
    longestTask: [],
    clone: [],
    syncText: [],
    recordJsonBytes: 0,
    syncTextBytes: 0,
    clockStepMs: clockStep(),
    userAgent: navigator.userAgent,
  };
  let session: LocalLessonSession = newLocalSession({ course: COURSE, now: Date.parse(source.startedAt) });
  const puts = timePutCalls();
  try {
    const total = options.once ? 1 : options.warmup + options.runs;
    for (let i = 0; i < total; i++) {
      await pause(); // the previous run's tasks and frames are over
      const probe = startProbe();
      const t0 = performance.now();
      const checkpoint = buildCheckpoint({ ...source, elapsedMs: source.elapsedMs + i * 1000 });
      const t1 = performance.now();
      const next = withCheckpoint(session, checkpoint, { course: COURSE, status: 'draft' });
      const t2 = performance.now();
      const saved = putLocalSession(next);
      const t3 = performance.now();
      await saved;
      const t4 = performance.now();
      const longest = probe.stop();
      session = next;
      if (options.once) break;

      await pause();
      const c0 = performance.now();
      structuredClone(next);
      const c1 = performance.now();
      await pause();
      const s0 = performance.now();
      const text =
        options.form === 'desk'
          ? JSON.stringify(
              syncDraftArgs({
                courseId: COURSE.course_id,
                idempotencyKey: next.id,
                checkpoint,
                recordId: 'bench-record',
                revision: 3,
              }),
            )
          : JSON.stringify(buildRecordDraftBody(COURSE.course_id, checkpoint, 3));
      const s1 = performance.now();

      if (i < options.warmup) continue;
      figures.checkpoint.push(t1 - t0);
      figures.record.push(t2 - t1);
      figures.putCall.push(puts.last());
      figures.untilReturn.push(t3 - t0);
      figures.untilComplete.push(t4 - t0);
      figures.longestTask.push(longest);
      figures.clone.push(c1 - c0);
      figures.syncText.push(s1 - s0);
      if (i === total - 1) {
        const encoder = new TextEncoder();
        figures.recordJsonBytes = encoder.encode(JSON.stringify(next)).byteLength;
        figures.syncTextBytes = encoder.encode(text).byteLength;
      }
    }
  } finally {
    puts.restore();
  }
  return figures;
}
