// A small finished lesson for the report folder's tests.
import { strokeOf } from '../../whiteboard/test-strokes';
import type { FinishedLesson } from './lesson-records';

export const finishedLesson: FinishedLesson = {
  courseId: 'c-7',
  lessonStartedAt: '2030-05-06T01:00:00.000Z',
  clockElapsedMs: 1_799_500,
  persona: '小澄',
  transcript: [{ t: 1000, text: '一半', speaker: 'student' }],
  savedItems: [
    { role: 'user', content: '一半', t: 1000 },
    { role: 'assistant', content: '为什么？', t: 2000 },
  ],
  strokes: [strokeOf('pen', [[1, 2]])],
  assets: [{ id: 'image-1', kind: 'background', name: 'a.png', mime_type: 'image/png', data_url: 'data:,', size: 6 }],
  hints: [{ t: 1000, type: 'speaking' }],
};
