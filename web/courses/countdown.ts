// The countdown to the next lesson shown in the classroom header.
import { MINUTE_MS, ms, readTime, type Clock } from './time';
import type { CourseInfo } from './types';

export function nextClassCountdown(courses: readonly CourseInfo[], now: Clock = Date.now()): string {
  const t = ms(now);
  let nextStart = NaN;
  for (const course of courses) {
    const start = readTime(course.start_time);
    if (Number.isNaN(start) || start <= t) continue;
    if (Number.isNaN(nextStart) || start < nextStart) nextStart = start;
  }
  if (Number.isNaN(nextStart)) return '暂无课程';
  const minutes = Math.max(1, Math.ceil((nextStart - t) / MINUTE_MS));
  if (minutes < 60) return `下节课还有 ${minutes} 分钟`;
  if (minutes >= 1440) {
    const days = Math.floor(minutes / 1440);
    const hours = Math.floor((minutes % 1440) / 60);
    return hours > 0 ? `下节课还有 ${days} 天 ${hours} 小时` : `下节课还有 ${days} 天`;
  }
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest > 0 ? `下节课还有 ${hours} 小时 ${rest} 分钟` : `下节课还有 ${hours} 小时`;
}
