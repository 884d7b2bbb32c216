import { Clock } from 'lucide-react';
import type { CourseInfo } from '../../courses/types';
import { formatMmSs } from '../../tutor/audio/format-mmss';
import { remainingMs } from '../clock/class-time';
import { outOfClassChipText } from './lesson-view';
import { useClockReading, type ClockReadings } from './useLessonClock';

export interface TimeChipProps {
  course: CourseInfo;
  inClass: boolean;
  /** The lesson clock's readings: in class the chip shows the time left at each. */
  readings: ClockReadings;
  countdown: string;
}

/** In class the time left; otherwise whether the lesson is over or how long until it starts. */
export function TimeChip({ course, inClass, readings, countdown }: TimeChipProps) {
  const chip = 'glass flex items-center gap-1.5 rounded-full px-3 py-1.5 text-sm font-semibold text-ink-800';
  if (inClass) {
    return (
      <div className={chip} title="课程进行时间" aria-label="课程进行时间" data-testid="time-chip">
        <Clock size={15} aria-hidden />
        <TimeLeft course={course} readings={readings} />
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

/** The one part of the page that the clock's every second renders. */
function TimeLeft({ course, readings }: { course: CourseInfo; readings: ClockReadings }) {
  const { at } = useClockReading(readings);
  return <span className="tabular-nums"> 剩余 {formatMmSs(remainingMs(course, at))}</span>;
}
