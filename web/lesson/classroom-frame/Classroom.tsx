// The classroom route until the lesson page arrives: the header and today's lessons with their class
// status and the countdown to the next one.
import { useEffect, useState } from 'react';
import { Clock } from 'lucide-react';
import { useAppStore } from '../../account/store';
import { nextClassCountdown } from '../../account/courses';
import type { CourseInfo, CourseStatus } from '../../account/types';
import { loadTodayCourses } from '../../shell/facades';
import { ClassroomHeader } from './ClassroomHeader';

const TICK_MS = 30_000;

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

function CourseRow({ course }: { course: CourseInfo }) {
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

export function Classroom() {
  const todayCourses = useAppStore((s) => s.todayCourses);
  const setTodayCourses = useAppStore((s) => s.setTodayCourses);
  const [nowTick, setNowTick] = useState(() => Date.now());
  const [loadError, setLoadError] = useState('');
  const [loaded, setLoaded] = useState(false);

  useEffect(() => {
    let alive = true;
    loadTodayCourses()
      .then((courses) => {
        if (!alive) return;
        setTodayCourses(courses);
        setLoadError('');
      })
      .catch((err: unknown) => {
        // The previous list stays; the pupil sees why it may be stale.
        if (alive) setLoadError(err instanceof Error ? err.message : String(err));
      })
      .finally(() => {
        if (alive) setLoaded(true);
      });
    const timer = window.setInterval(() => setNowTick(Date.now()), TICK_MS);
    return () => {
      alive = false;
      window.clearInterval(timer);
    };
  }, [setTodayCourses]);

  const countdown = nextClassCountdown(todayCourses, nowTick);
  return (
    <div className="relative flex h-full flex-col overflow-hidden">
      <ClassroomHeader
        left={
          <div className="glass flex items-center gap-1.5 rounded-full px-3 py-1.5 text-sm text-ink-700">
            <Clock size={15} aria-hidden />
            <span data-testid="countdown">{countdown}</span>
          </div>
        }
      />
      <main className="mx-auto mt-20 w-full max-w-2xl flex-1 overflow-y-auto px-4 pb-8">
        <h2 className="mb-3 text-lg font-bold text-white">今日课程</h2>
        {loadError ? <p className="mb-3 text-sm text-coral-400">{loadError}</p> : null}
        {loaded && todayCourses.length === 0 && !loadError ? (
          <p className="text-sm text-brand-100/80">暂无课程</p>
        ) : null}
        <ul className="flex flex-col gap-3" data-testid="course-list">
          {todayCourses.map((course, i) => (
            <CourseRow key={`${String(course.course_id)}-${i}`} course={course} />
          ))}
        </ul>
      </main>
    </div>
  );
}
