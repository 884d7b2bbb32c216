import { useAppStore } from '../../core/useAppStore';
import { PersonaSwitcher } from '../../tutor/PersonaSwitcher';
import { PushToTalkButton } from '../../tutor/PushToTalkButton';
import { useClassroomLessonContext } from './lesson-context';

/** The talk button of a lesson in class; busy from the talk result until the answer's text is final. */
export function LessonTalkButton() {
  const { turn, voice, lessonEnding } = useClassroomLessonContext();
  const busy = turn.aiBusy || turn.turnInProgress || turn.aiStatusText !== '';
  return (
    <PushToTalkButton
      disabled={lessonEnding}
      busy={busy}
      statusLabel={turn.aiStatusText}
      onStart={voice.handleTalkStart}
      onCancel={voice.handleTalkCancel}
      onResult={(blob, mime) => void voice.handleTalkResult(blob, mime)}
    />
  );
}

/**
 * The persona switcher of the header. With a course it waits while the lesson ends or while the realtime
 * attempt of a turn runs; a new persona takes effect at the next turn.
 */
export function LessonPersonaSwitcher({ withCourse }: { withCourse: boolean }) {
  const persona = useAppStore((s) => s.persona);
  const setPersona = useAppStore((s) => s.setPersona);
  const { turn, lessonEnding } = useClassroomLessonContext();
  return (
    <PersonaSwitcher value={persona} onChange={setPersona} disabled={withCourse && (lessonEnding || turn.aiBusy)} />
  );
}
