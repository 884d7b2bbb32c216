// The board analysis of a classroom page under fake timers, with a stand-in board and cloud: which analyses
// start and when, which share or replace one another, what a turn waits for and what it is told, and what a
// late description leaves for the realtime turn and the next turn.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type {
  BoardAnalysisSnapshot,
  WhiteboardAnalysisRequest,
  WhiteboardAnalysisResponse,
} from '../../whiteboard/types';
import { strokeOf } from '../../whiteboard/test-strokes';
import { BOARD_EMPTY, REALTIME_BOARD_PENDING, buildRealtimeBoardContext } from '../prompts/board-context';
import { BoardAnalysis, type BoardTurnContext, type InflightAnalysis, deferredBoardContext } from './board-turn';

interface Call {
  request: WhiteboardAnalysisRequest;
  signal: AbortSignal;
  answer(response: Partial<WhiteboardAnalysisResponse>): void;
  refuse(err: unknown): void;
}

function snapshotOf(fingerprint: string, strokeCount = 1, assetCount = 0): BoardAnalysisSnapshot {
  return {
    fingerprint,
    strokeCount,
    assetCount,
    imageDataUrl: 'data:image/png;base64,AA',
    pageKey: 'whiteboard:blank',
  };
}

function setup(options: { inClass?: boolean } = {}) {
  let snapshot: BoardAnalysisSnapshot | null = snapshotOf('p:1:100:');
  let inClass = options.inClass ?? true;
  let penDown = false;
  const calls: Call[] = [];
  const warn = vi.fn();
  const refs = {
    studentTalking: { current: false },
    idleAnalysisTimer: { current: null as unknown },
    analyzedFingerprint: { current: '' },
    inflightAnalysis: { current: null as InflightAnalysis | null },
  };
  const setAiStatusText = vi.fn();
  // Like the desktop command: an aborted call still answers, later, and the page has to drop it.
  const analyzeWhiteboard = vi.fn(
    (request: WhiteboardAnalysisRequest, signal: AbortSignal) =>
      new Promise<WhiteboardAnalysisResponse>((resolve, reject) => {
        calls.push({
          request,
          signal,
          answer: (r) => resolve({ feedback: '', activity: 'writing', ...r }),
          refuse: reject,
        });
      }),
  );
  const analysis = new BoardAnalysis({
    readBoard: () => snapshot && { courseId: 'c-1', snapshot, strokes: [strokeOf('pen', [[1, 2]], { ended_at: 100 })] },
    analyzeWhiteboard,
    inClass: () => inClass,
    ...refs,
    setAiStatusText,
    warn,
    penIsDown: () => penDown,
  });
  return {
    setPenDown(value: boolean) {
      penDown = value;
    },
    analysis,
    calls,
    refs,
    warn,
    setAiStatusText,
    analyzeWhiteboard,
    draw(fingerprint: string, strokes = 1, assets = 0) {
      snapshot = snapshotOf(fingerprint, strokes, assets);
    },
    unmount() {
      snapshot = null;
    },
    setInClass(value: boolean) {
      inClass = value;
    },
  };
}

const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);
const usable = { feedback: ' 写了一个三角形 ', vision_used: true };

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
});
afterEach(() => {
  vi.useRealTimers();
});

describe('the board input', () => {
  it.each<[string, number, number, boolean]>([
    ['an empty page', 0, 0, false],
    ['a page with strokes', 3, 0, true],
    ['a page with only a background', 0, 1, true],
  ])('%s has content: %s', (_name, strokes, assets, content) => {
    const t = setup();
    t.draw('f', strokes, assets);
    const input = t.analysis.buildInput(' 看这里 ');
    expect(input).toMatchObject({ fingerprint: 'f', boardHasContent: content });
    expect(input?.request).toMatchObject({ course_id: 'c-1', fingerprint: 'f', user_text: '看这里' });
  });

  it('is none without a whiteboard, and none (with a warning) when the board cannot be read', () => {
    const t = setup();
    t.unmount();
    expect(t.analysis.buildInput()).toBeNull();
    const broken = new BoardAnalysis({
      ...t.refs,
      readBoard: () => {
        throw new Error('canvas gone');
      },
      analyzeWhiteboard: t.analyzeWhiteboard,
      inClass: () => true,
      setAiStatusText: vi.fn(),
      warn: t.warn,
    });
    expect(broken.buildInput()).toBeNull();
    expect(t.warn).toHaveBeenCalledWith('读取白板内容失败：', expect.any(Error));
  });
});

describe('one analysis', () => {
  it('makes the picture only for an analysis that is sent, and drops one superseded while it is made', async () => {
    const t = setup();
    const pictures: ((url: string) => void)[] = [];
    const lazy = (fingerprint: string) => {
      const input = t.analysis.buildInput()!;
      return {
        ...input,
        fingerprint,
        picture: () => new Promise<string>((resolve) => pictures.push(resolve)),
      };
    };
    const first = t.analysis.analyze(lazy('a'), '', 'voice');
    const second = t.analysis.analyze(lazy('b'), '', 'voice');
    expect(t.calls).toHaveLength(0);
    pictures[0]('data:image/png;base64,first');
    pictures[1]('data:image/png;base64,second');
    await expect(first).resolves.toBe('');
    await advance(0);
    expect(t.calls.map((c) => c.request.image_data_url)).toEqual(['data:image/png;base64,second']);
    // The key keeps its place in the request.
    expect(Object.keys(t.calls[0].request).indexOf('image_data_url')).toBe(5);
    t.calls[0].answer(usable);
    await expect(second).resolves.toBe('写了一个三角形');
  });

  it('an empty page is never analysed', async () => {
    const t = setup();
    t.draw('whiteboard:blank:0:0:', 0, 0);
    await expect(t.analysis.analyze(t.analysis.buildInput(), '', 'voice')).resolves.toBe('');
    expect(t.analyzeWhiteboard).not.toHaveBeenCalled();
  });

  it('a usable answer is trimmed and remembered with the fingerprint it looked at; the words replace user_text', async () => {
    const t = setup();
    const done = t.analysis.analyze(t.analysis.buildInput(), ' 对吗 ', 'voice');
    expect(t.calls[0].request.user_text).toBe('对吗');
    t.calls[0].answer(usable);
    await expect(done).resolves.toBe('写了一个三角形');
    expect(t.refs.analyzedFingerprint.current).toBe('p:1:100:');
    expect(t.refs.inflightAnalysis.current).toBeNull();
  });

  it.each<[string, Partial<WhiteboardAnalysisResponse>]>([
    ['blank feedback', { feedback: '  ', vision_used: true }],
    ['a picture the cloud did not look at', { feedback: '看不清', vision_used: false }],
  ])('%s yields nothing and stores nothing', async (_name, response) => {
    const t = setup();
    const done = t.analysis.analyze(t.analysis.buildInput(), '', 'voice');
    t.calls[0].answer(response);
    await expect(done).resolves.toBe('');
    expect(t.refs.analyzedFingerprint.current).toBe('');
  });

  it('an answer without vision_used counts (the browser passes the cloud data as it comes)', async () => {
    const t = setup();
    const done = t.analysis.analyze(t.analysis.buildInput(), '', 'voice');
    t.calls[0].answer({ feedback: '一条线' });
    await expect(done).resolves.toBe('一条线');
  });

  it('a failure is only a console warning and yields an empty text', async () => {
    const t = setup();
    const done = t.analysis.analyze(t.analysis.buildInput(), '', 'voice');
    t.calls[0].refuse(new Error('白板分析失败'));
    await expect(done).resolves.toBe('');
    expect(t.warn).toHaveBeenCalledWith('白板分析暂时不可用：', expect.any(Error));
  });
});

describe('single flight', () => {
  it('the same page shares the running analysis, whatever started it', async () => {
    const t = setup();
    const input = t.analysis.buildInput();
    const first = t.analysis.analyze(input, '', 'idle');
    expect(t.analysis.analyze(input, '', 'voice')).toBe(first);
    expect(t.analysis.analyze(input, '', 'idle')).toBe(first);
    expect(t.calls).toHaveLength(1);
  });

  it('an idle request gives way to a running analysis of another page', async () => {
    const t = setup();
    void t.analysis.analyze(t.analysis.buildInput(), '', 'voice');
    t.draw('p:2:200:');
    await expect(t.analysis.analyze(t.analysis.buildInput(), '', 'idle')).resolves.toBe('');
    expect(t.calls).toHaveLength(1);
    expect(t.calls[0].signal.aborted).toBe(false);
  });

  it('a voice request aborts another page’s analysis, whose late answer is dropped', async () => {
    const t = setup();
    const old = t.analysis.analyze(t.analysis.buildInput(), '', 'idle');
    t.draw('p:2:200:');
    const next = t.analysis.analyze(t.analysis.buildInput(), '', 'voice');
    expect(t.calls[0].signal.aborted).toBe(true);
    t.calls[0].answer(usable);
    await expect(old).resolves.toBe('');
    expect(t.refs.analyzedFingerprint.current).toBe('');
    expect(t.warn).not.toHaveBeenCalled();
    t.calls[1].answer({ feedback: '两条线', vision_used: true });
    await expect(next).resolves.toBe('两条线');
    expect(t.refs.analyzedFingerprint.current).toBe('p:2:200:');
  });

  it('a superseded analysis that ends never clears its successor', async () => {
    const t = setup();
    void t.analysis.analyze(t.analysis.buildInput(), '', 'voice');
    t.draw('p:2:200:');
    const input = t.analysis.buildInput();
    const successor = t.analysis.analyze(input, '', 'voice');
    t.calls[0].refuse(new DOMException('aborted', 'AbortError'));
    await advance(0);
    expect(t.refs.inflightAnalysis.current?.promise).toBe(successor);
    expect(t.analysis.analyze(input, '', 'voice')).toBe(successor);
    expect(t.calls).toHaveLength(2);
  });

  it('a forced request for the same page starts afresh with the words and replaces the running one', async () => {
    const t = setup();
    const input = t.analysis.buildInput();
    const first = t.analysis.analyze(input, '', 'voice');
    const forced = t.analysis.analyze(input, '再看一下', 'voice', true);
    expect(forced).not.toBe(first);
    expect(t.calls[0].signal.aborted).toBe(true);
    expect(t.calls[1].request.user_text).toBe('再看一下');
  });
});

describe('the idle analysis', () => {
  it('starts 3500 ms after the last pen activity, and never while the pupil keeps drawing', async () => {
    const t = setup();
    for (let s = 0; s < 20; s += 1) {
      t.draw(`p:${s + 1}:${s}:`);
      t.analysis.scheduleIdleBoardAnalysis();
      await advance(1000);
    }
    expect(t.calls).toHaveLength(0);
    await advance(2499);
    expect(t.calls).toHaveLength(0);
    await advance(1);
    expect(t.calls).toHaveLength(1);
    expect(t.calls[0].request.fingerprint).toBe('p:20:19:');
  });

  it('waits while a new stroke is being drawn, and looks once the pen has lifted', async () => {
    const t = setup();
    t.analysis.scheduleIdleBoardAnalysis();
    await advance(3000);
    t.setPenDown(true); // a long stroke that is not committed yet
    await advance(8000);
    expect(t.calls).toHaveLength(0);
    t.setPenDown(false); // and dropped, so no activity arms the timer anew
    await advance(3500);
    expect(t.calls).toHaveLength(1);
  });

  it('starts no sooner than 7000 ms after the previous analysis started', async () => {
    const t = setup();
    t.analysis.scheduleIdleBoardAnalysis();
    await advance(3500);
    expect(t.calls).toHaveLength(1);
    t.calls[0].answer(usable);
    await advance(2000);
    t.draw('p:2:200:');
    t.analysis.scheduleIdleBoardAnalysis();
    // Idle at 3500 ms after this activity is 9000 ms into the lesson of the first start + 5500: too soon.
    await advance(3500);
    expect(t.calls).toHaveLength(1);
    await advance(1499);
    expect(t.calls).toHaveLength(1);
    await advance(1);
    expect(t.calls).toHaveLength(2);
  });

  it('reads the class window of the moment it is armed, not of the page’s first render', async () => {
    const t = setup({ inClass: false });
    t.analysis.scheduleIdleBoardAnalysis();
    await advance(10_000);
    expect(t.calls).toHaveLength(0);
    t.setInClass(true);
    t.analysis.scheduleIdleBoardAnalysis();
    await advance(3500);
    expect(t.calls).toHaveLength(1);
  });

  it.each<[string, (t: ReturnType<typeof setup>) => void]>([
    ['the pupil is talking', (t) => (t.refs.studentTalking.current = true)],
    ['the page is the one last analysed', (t) => (t.refs.analyzedFingerprint.current = 'p:1:100:')],
    ['the page is empty', (t) => t.draw('whiteboard:blank:0:0:', 0, 0)],
  ])('does nothing when it fires while %s', async (_name, arrange) => {
    const t = setup();
    t.analysis.scheduleIdleBoardAnalysis();
    arrange(t);
    await advance(60_000);
    expect(t.calls).toHaveLength(0);
    expect(t.refs.idleAnalysisTimer.current).toBeNull();
  });

  it('gives way to an analysis in flight, and one that ends on a changed page arms the next', async () => {
    const t = setup();
    const voice = t.analysis.analyze(t.analysis.buildInput(), '', 'voice');
    t.draw('p:2:200:');
    t.analysis.scheduleIdleBoardAnalysis();
    await advance(8000);
    expect(t.calls).toHaveLength(1);
    expect(t.refs.idleAnalysisTimer.current).toBeNull();
    t.calls[0].answer(usable);
    await voice;
    // The settled analysis saw a page that changed under it.
    expect(t.refs.idleAnalysisTimer.current).not.toBeNull();
    await advance(3500);
    expect(t.calls.map((c) => c.request.fingerprint)).toEqual(['p:1:100:', 'p:2:200:']);
  });

  it('arms nothing after an analysis while the pupil talks', async () => {
    const t = setup();
    const voice = t.analysis.analyze(t.analysis.buildInput(), '', 'voice');
    t.draw('p:2:200:');
    t.refs.studentTalking.current = true;
    t.calls[0].answer(usable);
    await voice;
    expect(t.refs.idleAnalysisTimer.current).toBeNull();
  });
});

describe("a turn's board context", () => {
  const context = (feedback: string, pending: boolean, hasContent: boolean) => ({
    boardFeedback: feedback,
    boardContextPending: pending,
    boardHasContent: hasContent,
    realtimeBoardContext: buildRealtimeBoardContext(feedback, pending, hasContent),
  });

  it('an empty page has no content, and the fresh feedback is dropped', async () => {
    const t = setup();
    t.draw('whiteboard:blank:0:0:', 0, 0);
    const got = await t.analysis.prepareContext('', false, null, undefined, false);
    expect(got).toEqual(context('', false, false));
    expect(got.realtimeBoardContext).toBe(BOARD_EMPTY);
  });

  it('an unchanged page uses the fresh feedback, then the latest, without waiting or asking', async () => {
    const t = setup();
    const first = t.analysis.analyze(t.analysis.buildInput(), '', 'voice');
    t.calls[0].answer(usable);
    await first;
    const input = t.analysis.buildInput();
    await expect(t.analysis.prepareContext('', true, input, undefined, false)).resolves.toEqual(
      context('写了一个三角形', false, true),
    );
    // Taken: the next turn on the same page falls back to the latest.
    await expect(t.analysis.prepareContext('', true, input, undefined, false)).resolves.toEqual(
      context('写了一个三角形', false, true),
    );
    expect(t.calls).toHaveLength(1);
    expect(t.setAiStatusText).not.toHaveBeenCalled();
  });

  it('a changed page waits up to 900 ms for its analysis and uses what comes in time', async () => {
    const t = setup();
    const got = t.analysis.prepareContext('', false, t.analysis.buildInput(), undefined, false);
    expect(t.setAiStatusText).toHaveBeenCalledWith('正在结合板书');
    await advance(800);
    t.calls[0].answer(usable);
    await expect(got).resolves.toEqual(context('写了一个三角形', false, true));
  });

  it.each<[string, boolean, number]>([
    ['words that do not point at the board', false, 900],
    ['a pupil pointing at the board', true, 2000],
  ])(
    'after %s a late analysis leaves the turn pending after %i ms, and its feedback for the next turn',
    async (_name, pointing, wait) => {
      const t = setup();
      const input = t.analysis.buildInput();
      const running = t.analysis.analyze(input, '', 'voice');
      let result: BoardTurnContext | undefined;
      void t.analysis.prepareContext('', pointing, input, running, false).then((c) => (result = c));
      await advance(wait - 1);
      expect(result).toBeUndefined();
      await advance(1);
      expect(result).toMatchObject({ boardFeedback: '', boardContextPending: true, boardHasContent: true });
      expect(result?.realtimeBoardContext).toBe(REALTIME_BOARD_PENDING);
      expect(result?.boardFeedbackPromise).toBe(running);
      t.calls[0].answer(usable);
      await running;
      // The next turn on the same page takes the late feedback without asking again.
      await expect(t.analysis.prepareContext('', false, input, undefined, false)).resolves.toMatchObject({
        boardFeedback: '写了一个三角形',
        boardContextPending: false,
      });
      expect(t.calls).toHaveLength(1);
    },
  );

  it('an analysis that ends in time without a usable answer still leaves the turn pending', async () => {
    const t = setup();
    const got = t.analysis.prepareContext('', false, t.analysis.buildInput(), undefined, false);
    t.calls[0].answer({ feedback: '看不清', vision_used: false });
    const c = await got;
    expect(c).toMatchObject({ boardFeedback: '', boardContextPending: true });
    await expect(c.boardFeedbackPromise).resolves.toBe('');
  });

  it('a forced look again analyses an unchanged page', async () => {
    const t = setup();
    const first = t.analysis.analyze(t.analysis.buildInput(), '', 'voice');
    t.calls[0].answer(usable);
    await first;
    const got = t.analysis.prepareContext('再看看', true, t.analysis.buildInput(), undefined, true);
    expect(t.calls).toHaveLength(2);
    t.calls[1].answer({ feedback: '改成了正方形', vision_used: true });
    await expect(got).resolves.toMatchObject({ boardFeedback: '改成了正方形' });
  });
});

describe('the deferred board context of a realtime turn', () => {
  const pending = (promise: Promise<string>): BoardTurnContext => ({
    boardFeedback: '',
    boardContextPending: true,
    boardHasContent: true,
    realtimeBoardContext: REALTIME_BOARD_PENDING,
    boardFeedbackPromise: promise,
  });
  const turn = (current = true) => ({ isCurrent: () => current, setAiStatusText: vi.fn() });

  it('yields the observation of the late feedback and shows that the board is being read', async () => {
    const t = turn();
    const deferred = deferredBoardContext(pending(Promise.resolve(' 一个圆 ')), '', t);
    await expect(deferred).resolves.toBe(buildRealtimeBoardContext('一个圆', false, true));
    expect(t.setAiStatusText).toHaveBeenCalledWith('正在结合板书');
  });

  it.each<[string, () => Promise<string>, boolean]>([
    ['blank feedback', () => Promise.resolve(' '), true],
    ['a failed analysis', () => Promise.reject(new Error('x')), true],
    ['a turn that is over', () => Promise.resolve('一个圆'), false],
  ])('yields an empty text for %s', async (_name, feedback, current) => {
    await expect(deferredBoardContext(pending(feedback()), '', turn(current))).resolves.toBe('');
  });

  it('exists only while pending and when the pupil said nothing or pointed at the board', () => {
    const late = Promise.resolve('一个圆');
    expect(deferredBoardContext({ ...pending(late), boardContextPending: false }, '', turn())).toBeUndefined();
    expect(
      deferredBoardContext(
        { boardFeedback: '', boardContextPending: true, boardHasContent: true, realtimeBoardContext: '' },
        '',
        turn(),
      ),
    ).toBeUndefined();
    expect(deferredBoardContext(pending(late), '第一步是什么', turn())).toBeUndefined();
    expect(deferredBoardContext(pending(late), '我写得对吗', turn())).toBeDefined();
  });
});
