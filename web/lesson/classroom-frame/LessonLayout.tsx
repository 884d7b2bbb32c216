import type { ReactNode } from 'react';
import { ClassNotice } from './ClassNotice';
import { HeaderOverBoard } from './HeaderOverBoard';
import { CountdownBanner } from './CountdownBanner';
import { LessonEndingVeil } from './LessonEndingVeil';

export interface LessonLayoutProps {
  board: ReactNode;
  headerLeft: ReactNode;
  headerRight: ReactNode;
  countdown: string;
  inClass: boolean;
  noticeText: string;
  /** The talk button, shown under the notice while in class. */
  talk: ReactNode;
  /** The camera overlay, while in class and the lesson has video. */
  camera?: ReactNode;
  lessonEnding: boolean;
  lessonStatusText: string;
  dialog: ReactNode;
}

/**
 * A lesson with its course: the floating header over the board, the countdown banner, the talk area while in
 * class, the veil while the lesson is being ended, and the dialog.
 */
export function LessonLayout(props: LessonLayoutProps) {
  return (
    <div className="relative h-full overflow-hidden" data-testid="classroom-lesson">
      <div className="absolute inset-0">{props.board}</div>
      <HeaderOverBoard left={props.headerLeft} right={props.headerRight} />
      <CountdownBanner text={props.countdown} />
      {props.inClass ? (
        <div className="pointer-events-none absolute bottom-6 left-6 z-30 flex flex-col items-start gap-2">
          <ClassNotice text={props.noticeText} />
          {props.talk}
        </div>
      ) : null}
      {props.inClass ? props.camera : null}
      {props.lessonEnding ? <LessonEndingVeil statusText={props.lessonStatusText} /> : null}
      {props.dialog}
    </div>
  );
}
