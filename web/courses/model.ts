// The course model: the cloud's list mapped into the page's course record, the class status and the
// in-class window. Every rule takes the current time as an argument so it can be pinned in tests.
import { MINUTE_MS, ms, readTime, type Clock } from './time';
import type { CloudCourseItem, CourseInfo, CourseStatus, Difficulty, PersonaKey } from './types';

const ALLOWED_DURATIONS = [15, 30, 45, 60];

const MEANINGFUL_CHAR = /[A-Za-z0-9\u3400-\u9FFF]/;

// Texts that went through a wrong character set arrive as rows of "?"; those count as no text.
export function cleanText(value: unknown, fallback: string): string {
  const trimmed = (value === undefined || value === null ? '' : String(value)).trim();
  if (trimmed === '') return fallback;
  const questionMarks = trimmed.split('?').length - 1;
  if (questionMarks >= 2 && !MEANINGFUL_CHAR.test(trimmed)) return fallback;
  return trimmed;
}

/** End of the class window in epoch ms; NaN when there is none. */
function classEnd(start: unknown, end: unknown, durationMinutes: unknown): number {
  const startMs = readTime(start);
  if (Number.isNaN(startMs)) return NaN;
  if (end !== undefined && end !== null && end !== '') {
    const endMs = readTime(end);
    if (!Number.isNaN(endMs) && endMs > startMs) return endMs;
  }
  return startMs + Math.max(1, Number(durationMinutes)) * MINUTE_MS;
}

// An absent duration counts as 45 minutes; null counts as one minute and text that is not a number
// leaves no class end, as the cloud's raw value is used here.
export function classStatus(start: unknown, end: unknown, now: Clock, durationMinutes: unknown = 45): CourseStatus {
  const startMs = readTime(start);
  const endMs = classEnd(start, end, durationMinutes);
  const t = ms(now);
  if (Number.isNaN(startMs) || Number.isNaN(endMs) || t < startMs) return 'preparable';
  if (t < endMs) return 'in-class';
  return 'ended';
}

function difficultyOf(value: unknown): Difficulty {
  if (value === 'basic') return 'easy';
  if (value === 'advanced') return 'hard';
  return 'normal';
}

function personaOf(value: unknown): PersonaKey {
  return value === 'xiaocheng' || value === 'xiaoruo' ? '小澄' : '小穗';
}

export function mapCloudCourse(item: CloudCourseItem, now: Clock = Date.now()): CourseInfo {
  const course = item.course;
  const duration = course.duration_min;
  const hasRecord = Boolean(item.has_record);
  const grade = item.student?.grade;
  return {
    course_id: course.id as string,
    subject: cleanText(course.subject, '综合'),
    grade: grade === undefined || grade === null ? '' : String(grade),
    textbook_version: '',
    chapter: cleanText(course.title, '未命名课程'),
    knowledge_points: [],
    question_type: '',
    difficulty: difficultyOf(course.difficulty),
    course_goal: cleanText(course.summary, '暂无课程目标'),
    duration_minutes: typeof duration === 'number' && ALLOWED_DURATIONS.includes(duration) ? duration : 45,
    start_time: course.start_at as string,
    end_time: course.end_at as string | undefined,
    persona: personaOf(course.persona),
    record_enabled: course.record_video as boolean,
    has_record: hasRecord,
    status: hasRecord ? 'ended' : classStatus(course.start_at, course.end_at, now, duration),
  };
}

/** Whether a lesson may run now; a lesson with a record is never in its window again. */
export function isInClassWindow(course: CourseInfo, now: Clock = Date.now()): boolean {
  if (course.has_record === true) return false;
  const startMs = readTime(course.start_time);
  if (Number.isNaN(startMs)) return false;
  const t = ms(now);
  return t >= startMs && t < classEnd(course.start_time, course.end_time, course.duration_minutes);
}

export function mapCourseList(data: unknown, now: Clock = Date.now()): CourseInfo[] {
  if (!Array.isArray(data)) throw new TypeError('today-courses: the answer is not a list');
  return data.map((item) => mapCloudCourse(item as CloudCourseItem, now));
}
