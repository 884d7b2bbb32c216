import { expect, it } from 'vitest';
import { completeCheckpoint } from '../checkpoint/complete';
import type { LessonCheckpoint } from '../checkpoint/records';
import { buildRecordDraftBody } from './body';

const base: LessonCheckpoint = {
  ...completeCheckpoint({}, '2025-03-01T08:00:00.000Z'),
  transcript: [{ t: 1, text: '你好', speaker: 'student' }],
  aiItems: [{ role: 'assistant', content: '你好呀', t: 2 }],
  hints: [{ t: 1, type: 'speaking' }],
  speakingMs: 900,
  longSilenceCount: 2,
};

it.each([
  [59_999, 59],
  [60_000, 60],
  [0, 0],
  [-1, 0],
  [-5000, 0],
])('elapsed %i ms is sent as %i whole seconds', (elapsedMs, seconds) => {
  expect(buildRecordDraftBody('c1', { ...base, elapsedMs }, 3).duration_sec).toBe(seconds);
});

it('names the course in every part and leaves the speaking figures out', () => {
  const body = buildRecordDraftBody('c1', { ...base, elapsedMs: 1500 }, 7);
  expect(body).toEqual({
    revision: 7,
    started_at: '2025-03-01T08:00:00.000Z',
    duration_sec: 1,
    transcription: { course_id: 'c1', items: base.transcript },
    ai_transcript: { course_id: 'c1', items: base.aiItems },
    whiteboard: { course_id: 'c1', started_at: '2025-03-01T08:00:00.000Z', strokes: [], assets: [] },
    hints: { course_id: 'c1', items: base.hints },
  });
});

it('sends an empty asset list for a stored checkpoint without assets', () => {
  const old = { ...base, assets: undefined } as unknown as LessonCheckpoint;
  expect(buildRecordDraftBody('c1', old, 1).whiteboard.assets).toEqual([]);
  expect(JSON.stringify(buildRecordDraftBody('c1', old, 1))).toContain('"assets":[]');
});
