// Everything a loaded lesson shares with the controls placed on the classroom page (talk button, end button,
// persona switcher, camera overlay, English side panel): one value, provided by the page.
import { createContext, useContext, type Dispatch, type RefObject, type SetStateAction } from 'react';
import type { CourseInfo } from '../../courses/types';
import type { WhiteboardHandle } from '../../whiteboard/types';
import type { DraftAutosaveControls } from '../autosave/useDraftAutosave';
import type { LessonHintType } from '../checkpoint/records';
import type { LocalLessonSession } from '../db/records';
import type { LessonClock } from './useLessonClock';
import type { LessonMedia } from './useLessonMedia';
import type { LessonRecord } from './useLessonRecord';
import type { TurnState } from './useTurnState';
import type { VoiceTurnApi } from './useVoiceTurn';

export interface ClassroomLesson {
  routeCourseId: string | undefined;
  currentCourse: CourseInfo | null;
  clock: LessonClock;
  record: LessonRecord;
  turn: TurnState;
  /** The voice turn behind the talk button; ending the lesson stops its answer through it. */
  voice: VoiceTurnApi;
  media: LessonMedia;
  autosave: DraftAutosaveControls;
  autosaveUnavailableText: string;
  /** Records an activity mark and marks the lesson dirty. */
  addLessonHint: (type: LessonHintType) => void;
  localSession: LocalLessonSession | null;
  /** The same session, for code that must read it between renders. */
  localSessionRef: RefObject<LocalLessonSession | null>;
  whiteboardHandle: RefObject<WhiteboardHandle | null>;
  lessonEnding: boolean;
  setLessonEnding: Dispatch<SetStateAction<boolean>>;
  lessonStatusText: string;
  setLessonStatusText: Dispatch<SetStateAction<string>>;
  noticeText: string;
  showClassNotice: (text: string, ms?: number) => void;
  showAlert: (message: string, title: string) => Promise<void>;
  showConfirm: (message: string, title: string) => Promise<boolean>;
}

export const ClassroomLessonContext = createContext<ClassroomLesson | null>(null);

export function useClassroomLessonContext(): ClassroomLesson {
  const lesson = useContext(ClassroomLessonContext);
  if (!lesson) throw new Error('useClassroomLessonContext outside a loaded classroom lesson');
  return lesson;
}
