// One autosave as the page runs it, bundled by bench/save-cost.mjs for a real engine (Chromium, the desktop
// program's WebKit): the checkpoint built from the page's lists, the session record that carries it, the put
// into the lesson database through the page's own operation, and the text of the cloud draft as each form sends
// it. The page's thread is timed in slices; the figures go back to the runner, which prints them.
//
// With `workerScript` (this bundle's own text) it also measures a what-if that keeps the stored record as it
// is: a worker holds a mirror of the lesson's lists, the page posts it only the strokes drawn since the last
// save, and the worker builds the same record and puts it with the same operation.
import type { CourseInfo } from '../../web/courses/types';
import { createDraftAutosave } from '../../web/lesson/autosave/engine';
import { windowTimers } from '../../web/lesson/autosave/environment';
import { buildCheckpoint, type CheckpointSource } from '../../web/lesson/checkpoint/build';
import type { TranscriptEntry, WhiteboardStroke } from '../../web/lesson/checkpoint/records';
import type { LocalLessonSession } from '../../web/lesson/db/records';
import { putLocalSession } from '../../web/lesson/db/operations';
import { newLocalSession, withCheckpoint } from '../../web/lesson/db/sessions';
import { buildRecordDraftBody } from '../../web/lesson/drafts/body';
import { syncDraftArgs } from '../../web/lesson/drafts/desktop';
import type { SyncDraftInput } from '../../web/lesson/drafts/records';

export interface SaveBenchOptions {
  strokes: number;
  points: number;
  runs: number;
  warmup: number;
  /** 'browser': the draft body as the browser form sends it; 'desk': the command text of the desktop form. */
  form: 'browser' | 'desk';
  /** Only one save, for the bytes it leaves on disk; nothing is timed. */
  once?: boolean;
  /** This bundle's text, to start the worker of the what-if; without it the what-if is not measured. */
  workerScript?: string;
  /** Strokes drawn between two saves of the what-if. */
  newStrokesPerSave?: number;
}

/** A save that syncs, through the autosave engine itself; milliseconds per run. */
export interface CycleFigures {
  longestTask: number[];
  /** Tasks of 1 ms or more that the page ran meanwhile, added up. */
  busy: number[];
  untilComplete: number[];
}

/** The what-if: the record built and stored in a worker; milliseconds per run. */
export interface WorkerSaveFigures {
  /** Posting the new strokes and the save request. */
  post: number[];
  longestTask: number[];
  untilComplete: number[];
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
  cycle?: CycleFigures;
  worker?: WorkerSaveFigures;
}

const COURSE: CourseInfo = {
  course_id: 'bench',
  subject: '数学',
  grade: '四年级',
  textbook_version: '人教版',
  chapter: '三角形的内角和',
  knowledge_points: ['三角形', '内角和'],
  question_type: '探究',
  difficulty: 'normal',
  course_goal: '知道三角形的内角和是180度',
  duration_minutes: 45,
  start_time: '2025-03-01T08:00:00.000Z',
  persona: '小穗',
  record_enabled: true,
  has_record: false,
  status: 'in-class',
};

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
 * The gap that holds the save's own synchronous part begins where the save begins. `busy` adds up the gaps of
 * 1 ms or more: the loop leaves the thread no idle time, so these are the other tasks.
 */
function startProbe(): { stop: () => { longest: number; busy: number } } {
  const channel = new MessageChannel();
  let running = true;
  let last = performance.now();
  let longest = 0;
  let busy = 0;
  const gap = (t: number) => {
    const d = t - last;
    longest = Math.max(longest, d);
    if (d >= 1) busy += d;
    last = t;
  };
  channel.port1.onmessage = () => {
    gap(performance.now());
    if (running) channel.port2.postMessage(0);
  };
  channel.port2.postMessage(0);
  return {
    stop() {
      running = false;
      gap(performance.now());
      channel.port1.close();
      return { longest, busy };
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

function lessonSource(strokes: number, points: number): CheckpointSource {
  return {
    startedAt: '2025-03-01T08:00:00.000Z',
    elapsedMs: 45 * 60_000,
    strokes: strokesOf(strokes, points),
    assets: [],
    savedItems: [],
    pendingAnswer: null,
    transcript: transcriptOf(200),
    hints: [],
    speakingMs: 0,
    longSilenceCount: 0,
  };
}

/** The text a sync hands on: the browser form's JSON body, or the desktop form's command arguments. */
function syncText(form: SaveBenchOptions['form'], input: SyncDraftInput): string {
  return form === 'desk'
    ? JSON.stringify(syncDraftArgs(input))
    : JSON.stringify(buildRecordDraftBody(input.courseId, input.checkpoint, input.revision ?? 0));
}

// ---- a save that syncs, through the engine ---------------------------------------------------------

/**
 * `flush` of the page's autosave engine with the page's own put: the checkpoint is stored, the sync builds its
 * text (the request itself is left out: the cloud answers at once) and the sync marks are stored again.
 */
async function runEngineCycles(options: SaveBenchOptions): Promise<CycleFigures> {
  const source = lessonSource(options.strokes, options.points);
  let revision = 1;
  let elapsedMs = source.elapsedMs;
  const engine = createDraftAutosave({
    putLocalSession,
    syncClassroomDraft: async (input) => {
      syncText(options.form, input);
      await pause();
      revision += 1;
      return { recordId: 'bench-record', revision, submitted: false };
    },
    now: () => Date.now(),
    timers: windowTimers,
    environment: { isOnline: () => true, onUrgentSave: () => () => undefined },
  });
  engine.setInputs({
    enabled: true,
    session: newLocalSession({ course: COURSE }),
    course: COURSE,
    recording: false,
    getCheckpoint: () => buildCheckpoint({ ...source, elapsedMs }),
    onSessionChange: () => undefined,
  });
  const figures: CycleFigures = { longestTask: [], busy: [], untilComplete: [] };
  for (let i = 0; i < options.warmup + options.runs; i++) {
    elapsedMs += 1000;
    await pause();
    const probe = startProbe();
    const t0 = performance.now();
    await engine.flush();
    const t1 = performance.now();
    const { longest, busy } = probe.stop();
    if (engine.getState().phase !== 'synced') throw new Error(`the engine ended in ${engine.getState().phase}`);
    if (i < options.warmup) continue;
    figures.longestTask.push(longest);
    figures.busy.push(busy);
    figures.untilComplete.push(t1 - t0);
  }
  return figures;
}

// ---- the what-if: the worker's side ----------------------------------------------------------------

type WorkerMessage =
  | { kind: 'start'; source: CheckpointSource; session: LocalLessonSession }
  | { kind: 'strokes'; strokes: WhiteboardStroke[] }
  | { kind: 'save'; elapsedMs: number };

interface WorkerScope {
  onmessage: ((event: MessageEvent<WorkerMessage>) => void) | null;
  postMessage: (message: unknown) => void;
}

function serveInWorker(scope: WorkerScope) {
  let source: CheckpointSource | null = null;
  let strokes: WhiteboardStroke[] = [];
  let session: LocalLessonSession | null = null;
  scope.onmessage = async (event) => {
    const message = event.data;
    if (message.kind === 'start') {
      source = message.source;
      strokes = [...message.source.strokes];
      session = message.session;
      scope.postMessage({ kind: 'started' });
    } else if (message.kind === 'strokes') {
      strokes.push(...message.strokes);
    } else if (source && session) {
      try {
        const checkpoint = buildCheckpoint({ ...source, strokes, elapsedMs: message.elapsedMs });
        const next = withCheckpoint(session, checkpoint, { course: COURSE, status: 'draft' });
        await putLocalSession(next);
        session = next;
        scope.postMessage({ kind: 'saved' });
      } catch (err) {
        scope.postMessage({ kind: 'failed', error: String(err) });
      }
    }
  };
}

const inWorker =
  typeof document === 'undefined' && typeof (globalThis as { importScripts?: unknown }).importScripts === 'function';
if (inWorker) serveInWorker(globalThis as unknown as WorkerScope);

// ---- the what-if: the page's side ------------------------------------------------------------------

function nextReply(worker: Worker): Promise<void> {
  return new Promise((resolve, reject) => {
    worker.onmessage = (event: MessageEvent<{ kind: string; error?: string }>) => {
      if (event.data.kind === 'failed') reject(new Error(event.data.error));
      else resolve();
    };
    worker.onerror = (event) => reject(new Error(event.message || 'the worker failed'));
  });
}

async function runWorkerSaves(options: SaveBenchOptions, script: string): Promise<WorkerSaveFigures> {
  const source = lessonSource(options.strokes, options.points);
  const url = URL.createObjectURL(new Blob([script], { type: 'text/javascript' }));
  const worker = new Worker(url);
  const figures: WorkerSaveFigures = { post: [], longestTask: [], untilComplete: [] };
  try {
    // Once, when the lesson loads; the worker could as well read the stored record itself.
    const started = nextReply(worker);
    worker.postMessage({ kind: 'start', source, session: newLocalSession({ course: COURSE }) });
    await started;
    const perSave = options.newStrokesPerSave ?? 5;
    for (let i = 0; i < options.warmup + options.runs; i++) {
      const drawn = strokesOf(perSave, options.points);
      await pause();
      const saved = nextReply(worker);
      const probe = startProbe();
      const t0 = performance.now();
      worker.postMessage({ kind: 'strokes', strokes: drawn });
      worker.postMessage({ kind: 'save', elapsedMs: source.elapsedMs + i * 1000 });
      const t1 = performance.now();
      await saved;
      const t2 = performance.now();
      const { longest } = probe.stop();
      if (i < options.warmup) continue;
      figures.post.push(t1 - t0);
      figures.longestTask.push(longest);
      figures.untilComplete.push(t2 - t0);
    }
  } finally {
    worker.terminate();
    URL.revokeObjectURL(url);
  }
  return figures;
}

// ---- the page's save as it is ----------------------------------------------------------------------

export async function run(options: SaveBenchOptions): Promise<SaveBenchFigures> {
  const source = lessonSource(options.strokes, options.points);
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
      const { longest } = probe.stop();
      session = next;
      if (options.once) break;

      await pause();
      const c0 = performance.now();
      structuredClone(next);
      const c1 = performance.now();
      await pause();
      const s0 = performance.now();
      const text = syncText(options.form, {
        courseId: COURSE.course_id,
        idempotencyKey: next.id,
        checkpoint,
        recordId: 'bench-record',
        revision: 3,
      });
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
  if (!options.once) figures.cycle = await runEngineCycles(options);
  if (options.workerScript && !options.once) figures.worker = await runWorkerSaves(options, options.workerScript);
  return figures;
}
