import type { ReactNode } from 'react';
import { ClassroomHeader } from './ClassroomHeader';

/** The header floats over the drawing surface only, leaving the board's tool bar (72 px) at the right free. */
export function HeaderOverBoard({ left, right }: { left?: ReactNode; right?: ReactNode }) {
  return (
    <div className="pointer-events-none absolute left-0 right-[72px] top-0 z-30">
      <ClassroomHeader left={left} right={right} />
    </div>
  );
}
