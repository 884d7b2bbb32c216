import { describe, expect, it } from 'vitest';
import {
  aiDialogFile,
  hintsFile,
  lessonFileNames,
  metaFile,
  summaryFile,
  transcriptionFile,
  whiteboardFile,
} from './lesson-files';
import { finishedLesson as lesson } from './test-lesson';
import type { SummaryReport } from './summary-report';

const course = { course_id: 'c-7', subject: '数学', chapter: '分数', duration_minutes: 40, record_enabled: true };

describe('lesson files', () => {
  const head = ['whiteboard.json', 'transcription.json', 'ai_dialog.json', 'hints.json'];
  it.each([
    ['webm', [...head, 'video.webm', 'summary.json', 'meta.json']],
    ['mp4', [...head, 'video.mp4', 'summary.json', 'meta.json']],
    [null, [...head, 'summary.json', 'meta.json']],
  ] as const)('with video %s the files are written in this order', (extension, names) => {
    expect(lessonFileNames(extension)).toEqual(names);
  });

  it('the JSON files hold the lesson indented by two spaces', () => {
    expect(transcriptionFile(lesson)).toEqual({
      name: 'transcription.json',
      content:
        '{\n  "course_id": "c-7",\n  "items": [\n    {\n      "t": 1000,\n      "text": "一半",\n' +
        '      "speaker": "student"\n    }\n  ]\n}',
    });
    const board = whiteboardFile(lesson);
    expect(board.content).toBe(
      JSON.stringify(
        {
          course_id: 'c-7',
          started_at: '2030-05-06T01:00:00.000Z',
          strokes: lesson.strokes,
          assets: lesson.assets,
        },
        null,
        2,
      ),
    );
    expect(JSON.parse(aiDialogFile(lesson).content)).toEqual({
      course_id: 'c-7',
      persona: '小澄',
      items: lesson.savedItems,
    });
    expect(JSON.parse(hintsFile(lesson).content)).toEqual({
      course_id: 'c-7',
      items: [{ t: 1000, type: 'speaking' }],
    });
    expect(summaryFile({ score: 60 } as SummaryReport)).toEqual({
      name: 'summary.json',
      content: '{\n  "score": 60\n}',
    });
  });

  it.each([
    [true, true, true],
    [false, true, false],
    [true, false, false],
  ])('meta: recording kept %s, course records %s → has_video %s', (recordingKept, recordEnabled, hasVideo) => {
    const meta = metaFile({
      course: { ...course, record_enabled: recordEnabled },
      lesson,
      endedAt: '2030-05-06T01:30:02.000Z',
      recordingKept,
    });
    expect(meta.name).toBe('meta.json');
    expect(meta.content).toBe(
      JSON.stringify(
        {
          course_id: 'c-7',
          subject: '数学',
          chapter: '分数',
          started_at: '2030-05-06T01:00:00.000Z',
          ended_at: '2030-05-06T01:30:02.000Z',
          duration_minutes: 40,
          persona: '小澄',
          record_enabled: recordEnabled,
          has_video: hasVideo,
        },
        null,
        2,
      ),
    );
  });
});
