import type { ReactNode } from 'react';
import { HeaderOverBoard } from './HeaderOverBoard';
import { CountdownBanner } from './CountdownBanner';

export interface WaitingLayoutProps {
  board: ReactNode;
  countdown: string;
  /** Left of the header: the persona switcher. */
  left?: ReactNode;
  /** Right of the header: the autosave state when the database could not be used. */
  right?: ReactNode;
  dialog: ReactNode;
}

/** Loaded without a course: the board over the whole page and the countdown to the next lesson. */
export function WaitingLayout({ board, countdown, left, right, dialog }: WaitingLayoutProps) {
  return (
    <div className="relative h-full overflow-hidden" data-testid="classroom-waiting">
      <div className="absolute inset-0">{board}</div>
      <HeaderOverBoard left={left} right={right} />
      <CountdownBanner text={countdown} />
      {dialog}
    </div>
  );
}
