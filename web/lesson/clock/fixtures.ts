// A course as the lesson tests need it: times relative to a fixed moment.
import type { CourseInfo } from '../../courses/types';

export const T0 = Date.UTC(2025, 2, 1, 8, 0, 0);
export const MIN = 60_000;

export function courseAt(startOffsetMin: number, patch: Partial<CourseInfo> = {}): CourseInfo {
  return {
    course_id: `c${startOffsetMin}`,
    subject: '数学',
    grade: '三年级',
    textbook_version: '',
    chapter: '认识钟表',
    knowledge_points: [],
    question_type: '',
    difficulty: 'normal',
    course_goal: '暂无课程目标',
    duration_minutes: 45,
    start_time: new Date(T0 + startOffsetMin * MIN).toISOString(),
    persona: '小穗',
    record_enabled: true,
    has_record: false,
    status: 'preparable',
    ...patch,
  };
}
