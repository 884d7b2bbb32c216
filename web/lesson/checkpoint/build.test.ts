import { describe, expect, it } from 'vitest';
import { buildCheckpoint, checkpointHasContent, type CheckpointSource } from './build';
import { completeCheckpoint } from './complete';
import type { DialogueItem, LessonCheckpoint, WhiteboardAsset, WhiteboardStroke } from './records';

const stroke: WhiteboardStroke = {
  tool: 'pen',
  color: '#F57C00',
  width: 3,
  points: [{ x: 1, y: 2, t: 100 }],
  started_at: 100,
  ended_at: 100,
  page_key: 'blank',
};

const background: WhiteboardAsset = {
  id: 'image-1',
  kind: 'background',
  name: 'a.png',
  mime_type: 'image/png',
  data_url: '',
  size: 1,
};

const question: DialogueItem = { role: 'user', content: '三角形的内角和是多少？', t: 5000 };
const halfAnswer: DialogueItem = { role: 'assistant', content: '三角形的内角', t: 5200 };

function source(overrides: Partial<CheckpointSource> = {}): CheckpointSource {
  return {
    startedAt: '2025-03-01T08:00:00.000Z',
    elapsedMs: 6000,
    strokes: [stroke],
    assets: [],
    savedItems: [question, halfAnswer],
    pendingAnswer: { seq: 1, t: 5200, finalized: false },
    transcript: [{ t: 5000, text: '三角形的内角和是多少？', speaker: 'student' }],
    hints: [{ t: 5000, type: 'speaking' }],
    speakingMs: 1800,
    longSilenceCount: 1,
    ...overrides,
  };
}

describe('buildCheckpoint', () => {
  it('holds the question but not the answer still streaming', () => {
    expect(buildCheckpoint(source()).aiItems).toEqual([question]);
  });

  it.each([
    ['finalized', { seq: 1, t: 5200, finalized: true }],
    ['no answer pending', null],
    ['another answer pending', { seq: 2, t: 9000, finalized: false }],
  ])('includes the answer once %s', (_name, pendingAnswer) => {
    expect(buildCheckpoint(source({ pendingAnswer })).aiItems).toEqual([question, halfAnswer]);
  });

  it('keeps a pupil item that shares the pending answer time', () => {
    const sameT: DialogueItem = { role: 'user', content: '等等', t: 5200 };
    expect(buildCheckpoint(source({ savedItems: [sameT, halfAnswer] })).aiItems).toEqual([sameT]);
  });

  it('does not change when the page keeps appending to its lists', () => {
    const strokes = [stroke];
    const transcript = [...source().transcript];
    const hints = [...source().hints];
    const cp = buildCheckpoint(source({ strokes, transcript, hints }));
    const copy = structuredClone(cp);
    strokes.push({ ...stroke, started_at: 7000 });
    transcript.push({ t: 7000, text: 'hi', speaker: 'ai' });
    hints.push({ t: 7000, type: 'ai_prompt' });
    expect(cp).toEqual(copy);
  });
});

describe('checkpointHasContent', () => {
  const empty: LessonCheckpoint = completeCheckpoint({}, '2025-03-01T08:00:00.000Z');
  it.each<[string, Partial<LessonCheckpoint>, boolean]>([
    ['an empty checkpoint', {}, false],
    ['time on the clock', { elapsedMs: 1 }, true],
    ['a negative clock', { elapsedMs: -5 }, false],
    ['a transcript entry', { transcript: [{ t: 0, text: 'a', speaker: 'student' }] }, true],
    ['a stroke', { strokes: [stroke] }, true],
    ['an asset', { assets: [background] }, true],
    ['only dialogue items', { aiItems: [question] }, false],
    ['only marks', { hints: [{ t: 0, type: 'writing' }] }, false],
  ])('%s -> %s', (_name, patch, expected) => {
    expect(checkpointHasContent({ ...empty, ...patch })).toBe(expected);
  });
});

it('reads a stored checkpoint without assets as one with an empty list', () => {
  const stored = { startedAt: 's', elapsedMs: 10, strokes: [stroke] } as Partial<LessonCheckpoint>;
  const cp = completeCheckpoint(stored, 'fallback');
  expect(cp.assets).toEqual([]);
  expect(cp.startedAt).toBe('s');
  expect(completeCheckpoint(null, 'fallback').startedAt).toBe('fallback');
});
