import { Clock } from 'lucide-react';
import type { CourseInfo } from '../../courses/types';
import { formatMmSs } from '../../tutor/audio/format-mmss';
import { outOfClassChipText } from './lesson-view';

export interface TimeChipProps {
  course: CourseInfo;
  inClass: boolean;
  remainingMs: number;
  countdown: string;
}

/** In class the time left; otherwise whether the lesson is over or how long until it starts. */
export function TimeChip({ course, inClass, remainingMs, countdown }: TimeChipProps) {
  const chip = 'glass flex items-center gap-1.5 rounded-full px-3 py-1.5 text-sm font-semibold text-ink-800';
  if (inClass) {
    return (
      <div className={chip} title="课程进行时间" aria-label="课程进行时间" data-testid="time-chip">
        <Clock size={15} aria-hidden />
        <span className="tabular-nums"> 剩余 {formatMmSs(remainingMs)}</span>
      </div>
    );
  }
  return (
    <div className={chip} data-testid="time-chip">
      <Clock size={15} aria-hidden />
      <span>{outOfClassChipText(course, countdown)}</span>
    </div>
  );
}
