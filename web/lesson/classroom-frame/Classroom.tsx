// The classroom route until the lesson page arrives: the header and today's lessons with their class
// status and the countdown to the next one.
import { Clock } from 'lucide-react';
import { useClassCountdown } from '../../courses/useClassCountdown';
import { useTodayCourses } from '../../courses/useTodayCourses';
import { ClassroomHeader } from './ClassroomHeader';
import { CourseRow } from './CourseRow';

export function Classroom() {
  const { todayCourses, loadError, loaded } = useTodayCourses();
  const countdown = useClassCountdown(todayCourses);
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
