import { describe, expect, it } from 'vitest';
import { buildCourseRecordPayload, courseRecordPayloadText, type RecordSubmission } from './record-payload';
import { buildSummaryReport } from './summary-report';
import { finishedLesson as lesson } from './test-lesson';

const report = buildSummaryReport({
  course: { course_id: 'c-7', subject: '数学', chapter: '分数', knowledge_points: [] },
  lessonStartedAt: lesson.lessonStartedAt,
  endedAt: '2030-05-06T01:30:00.000Z',
  clockElapsedMs: lesson.clockElapsedMs,
  persona: lesson.persona,
  speakingMs: 0,
  longSilenceCount: 0,
  savedItems: lesson.savedItems,
  strokes: lesson.strokes,
});

const submission = (over: Partial<RecordSubmission>): RecordSubmission => ({
  endedAt: '2030-05-06T01:30:01.000Z',
  report,
  sessionId: 'session-1',
  video: { extension: 'webm', size: 10_485_760 },
  ...over,
});

describe('course record payload', () => {
  it('carries the lesson under its keys, in order, with the session as idempotency key', () => {
    const payload = buildCourseRecordPayload(lesson, submission({}));
    expect(Object.keys(payload)).toEqual([
      'course_id',
      'started_at',
      'ended_at',
      'duration_sec',
      'transcription',
      'ai_transcript',
      'whiteboard',
      'hints',
      'summary_report',
      'idempotency_key',
      'video_size',
      'video_duration',
      'video_content_type',
    ]);
    expect(payload).toEqual({
      course_id: 'c-7',
      started_at: '2030-05-06T01:00:00.000Z',
      ended_at: '2030-05-06T01:30:01.000Z',
      duration_sec: 1800,
      transcription: { course_id: 'c-7', items: lesson.transcript },
      ai_transcript: { course_id: 'c-7', persona: '小澄', items: lesson.savedItems },
      whiteboard: {
        course_id: 'c-7',
        started_at: '2030-05-06T01:00:00.000Z',
        strokes: lesson.strokes,
        assets: lesson.assets,
      },
      hints: { course_id: 'c-7', items: lesson.hints },
      summary_report: report,
      idempotency_key: 'session-1',
      video_size: 10_485_760,
      video_duration: 1800,
      video_content_type: 'video/webm',
    });
  });

  it.each([
    [1_799_499, 1799],
    [1_799_500, 1800],
    [0, 0],
  ])('a clock of %d ms gives duration and video duration %d s', (clockElapsedMs, seconds) => {
    const payload = buildCourseRecordPayload({ ...lesson, clockElapsedMs }, submission({}));
    expect([payload.duration_sec, payload.video_duration]).toEqual([seconds, seconds]);
  });

  it('without a video the size is 0 and the type empty; the duration is still given', () => {
    const payload = buildCourseRecordPayload(lesson, submission({ video: null }));
    expect([payload.video_size, payload.video_content_type, payload.video_duration]).toEqual([0, '', 1800]);
  });

  it('an mp4 recording is typed video/mp4', () => {
    const payload = buildCourseRecordPayload(lesson, submission({ video: { extension: 'mp4', size: 5 } }));
    expect(payload.video_content_type).toBe('video/mp4');
  });

  it.each([null, undefined, ''])('no session (%j) leaves the idempotency key out', (sessionId) => {
    const payload = buildCourseRecordPayload(lesson, submission({ sessionId }));
    expect('idempotency_key' in payload).toBe(false);
    expect(courseRecordPayloadText(payload)).not.toContain('idempotency_key');
  });

  it('is sent as compact JSON', () => {
    const text = courseRecordPayloadText(buildCourseRecordPayload(lesson, submission({})));
    expect(text.startsWith('{"course_id":"c-7","started_at":')).toBe(true);
    expect(text).not.toMatch(/\n|": /);
    expect(JSON.parse(text).summary_report.duration_sec).toBe(1800);
  });
});
