// Stops whatever AI answer is running when the lesson ends, keeping the words it produced so far: they belong
// to the lesson's dialogue and go into its files and its record.
import { stopSpeechAudio } from '../../tutor/speech';
import type { LessonRecord } from '../classroom-frame/useLessonRecord';
import type { TurnState } from '../classroom-frame/useTurnState';

export function cancelAnswerKeepingItems(
  turn: Pick<
    TurnState,
    'answerSeq' | 'answerController' | 'activeSpeechQueue' | 'activePcmPlayer' | 'aiSpeaking' | 'setAiStatusText'
  >,
  record: Pick<LessonRecord, 'pendingAnswer'>,
): void {
  // A running turn that finds itself no longer current ends quietly.
  turn.answerSeq.current += 1;
  turn.answerController.current?.abort();
  turn.answerController.current = null;
  turn.activeSpeechQueue.current?.cancel();
  turn.activeSpeechQueue.current = null;
  turn.activePcmPlayer.current?.stop();
  turn.activePcmPlayer.current = null;
  stopSpeechAudio();
  turn.aiSpeaking.current = false;
  record.pendingAnswer.current = null;
  turn.setAiStatusText('');
}
