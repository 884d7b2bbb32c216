import type { ReactNode } from 'react';
import { HeaderOverBoard } from './HeaderOverBoard';
import { CountdownBanner } from './CountdownBanner';

export interface WaitingLayoutProps {
  board: ReactNode;
  countdown: string;
  /** Right of the header: the autosave state when the database could not be used. */
  right?: ReactNode;
  dialog: ReactNode;
}

/** Loaded without a course: the board over the whole page and the countdown to the next lesson. */
export function WaitingLayout({ board, countdown, right, dialog }: WaitingLayoutProps) {
  return (
    <div className="relative h-full overflow-hidden" data-testid="classroom-waiting">
      <div className="absolute inset-0">{board}</div>
      {/* The persona switcher goes at the left of the header. */}
      <HeaderOverBoard right={right} />
      <CountdownBanner text={countdown} />
      {dialog}
    </div>
  );
}
