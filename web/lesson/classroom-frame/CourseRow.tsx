// One of today's lessons in the classroom's list: its chapter, subject and times, and its class status.
import type { CourseInfo, CourseStatus } from '../../courses/types';

const STATUS_LABEL: Record<CourseStatus, string> = {
  preparable: '未到上课时间',
  'in-class': '上课中',
  ended: '课程已结束',
};

function timeOf(value: string | undefined): string {
  if (!value) return '';
  const d = new Date(value);
  if (Number.isNaN(d.getTime())) return '';
  return d.toLocaleTimeString('zh-CN', { hour: '2-digit', minute: '2-digit' });
}

export function CourseRow({ course }: { course: CourseInfo }) {
  return (
    <li className="glass flex items-center justify-between gap-4 rounded-2xl px-5 py-4" data-testid="course-row">
      <div className="min-w-0">
        <div className="truncate text-base font-bold text-ink-800">{course.chapter}</div>
        <div className="mt-1 text-xs text-ink-700/70">
          {course.subject} · {timeOf(course.start_time)}
          {course.end_time ? ` - ${timeOf(course.end_time)}` : ''}
        </div>
      </div>
      <span
        className={
          course.status === 'in-class'
            ? 'shrink-0 rounded-full bg-mint-50 px-3 py-1 text-xs font-semibold text-mint-500'
            : 'shrink-0 rounded-full bg-ink-700/10 px-3 py-1 text-xs font-semibold text-ink-700'
        }
        data-status={course.status}
      >
        {STATUS_LABEL[course.status]}
      </span>
    </li>
  );
}
