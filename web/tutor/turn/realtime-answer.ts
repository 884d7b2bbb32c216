// The realtime road to an answer: one connection carries the recording, the conversation so far and the board
// context out, and brings the pupil's words, the answer's text and its voice back, shown and played as they
// arrive. Until the answer is written its two dialogue items are placeholders; a stopped or failed attempt
// takes them away, and the caller then tries the chain.
import { ANSWER_PLACEHOLDER, RECOGNISING_PLACEHOLDER, REALTIME_SLOW_TEXT, answerActivityMark } from '../dialogue';
import type { PcmPlayer } from '../audio/pcm-player';
import { failureMessage } from '../failure-text';
import { deferredBoardTexts, realtimeBoardContextWithEarlyText } from '../prompts/board-context';
import { filterEnglishText } from '../prompts/english';
import { speakingEstimateMs } from '../prompts/pupil-words';
import type { RealtimeVoiceResult } from '../realtime/realtime-socket';
import { awaitWithTimeout } from '../timing';
import {
  type AnswerKit,
  EMPTY_ANSWER_TEXT,
  STATUS_ANSWERING,
  STATUS_PLAYING,
  STATUS_PREPARING_SPEECH,
  STATUS_WITH_BOARD,
  type TalkAudio,
} from './answer-kit';
import { type BoardTurnContext, deferredBoardContext } from './board-turn';
import { CAP_ABORT_TEXT, IDLE_ABORT_TEXT } from './turn-clock';

export const TRANSCRIPT_WAIT_MS = 1200;
/** The pupil's words when neither the connection nor recognition caught any. */
export const NO_TRANSCRIPT_TEXT = '语音互动';

/**
 * The speech-to-speech answer over the realtime connection. When the board analysis is still running, its
 * result joins the same connection later. Settles when done or overtaken; rejects with a message meant for the
 * pupil, and the caller then takes the fallback chain.
 */
export async function runRealtimeAnswer(
  kit: AnswerKit,
  audio: TalkAudio,
  context: BoardTurnContext,
  recognition: Promise<string> | null,
  earlyText: string,
): Promise<void> {
  const page = kit.page;
  const course = page.course();
  if (!kit.canAnswer() || !course) {
    kit.endBusy();
    return;
  }
  const answer = kit.beginAnswer();
  const { seq, controller, isCurrent, questionT, answerT, history } = answer;
  const early = earlyText.trim();

  page.pendingAnswer.current = { seq, t: answerT, finalized: false };
  page.updateDialogueItems((items) => [
    ...items,
    { role: 'user', content: early !== '' ? early : RECOGNISING_PLACEHOLDER, t: questionT, partial: true },
    { role: 'assistant', content: ANSWER_PLACEHOLDER, t: answerT },
  ]);
  kit.saveDraft('AI 互动开始同步课堂草稿失败：');

  // Until its answer is written, the turn's two items are placeholders or fragments, never an answer. They
  // leave the dialogue the moment the turn is stopped, not when its request has unwound: the end of a lesson
  // cancels and then saves at once, and the next turn reads its history right after cancelling this one.
  let written = false;
  const dropItems = () => {
    if (written) return;
    written = true;
    page.updateDialogueItems((items) =>
      items.filter(
        (item) =>
          !((item.role === 'user' && item.t === questionT) || (item.role === 'assistant' && item.t === answerT)),
      ),
    );
    page.markDirty();
    if (page.pendingAnswer.current?.seq === seq) page.pendingAnswer.current = null;
  };
  controller.signal.addEventListener('abort', dropItems, { once: true });

  let textArrived = false;
  const clock = kit.startClock(answer, () => !textArrived, REALTIME_SLOW_TEXT);
  // Used only when the connection brings no transcript of the pupil's words. A recognition of this answer's
  // own is handed on to nobody: it ends with the answer, however the answer ends.
  const ownRecognition = new AbortController();
  const stopOwnRecognition = () => ownRecognition.abort();
  controller.signal.addEventListener('abort', stopOwnRecognition, { once: true });
  const turnRecognition = recognition ?? kit.recognise(audio, course.course_id, ownRecognition.signal);

  let player: PcmPlayer | null = null;
  let streamed = '';
  let transcript = early;
  let transcriptSeen = false;
  try {
    let result: RealtimeVoiceResult;
    try {
      page.setAiStatusText(STATUS_WITH_BOARD);
      const pcm = await kit.services.encodePcm16Base64(audio.blob);
      if (!isCurrent()) return;

      const created: PcmPlayer = kit.services.createPcmPlayer({
        onStart: () => {
          if (!isCurrent()) return;
          page.aiSpeaking.current = true;
          page.setAiStatusText(STATUS_PLAYING);
        },
        onIdle: () => {
          if (page.activePcmPlayer.current === created) page.aiSpeaking.current = false;
        },
      });
      player = created;
      page.activePcmPlayer.current = created;
      page.setAiStatusText(STATUS_ANSWERING);

      const sentences = deferredBoardTexts(course.subject);
      result = await kit.services.realtimeVoiceTurn(
        {
          courseId: course.course_id,
          persona: page.persona(),
          messages: history,
          audioPcm16Base64: pcm,
          boardContext: realtimeBoardContextWithEarlyText(early, context.realtimeBoardContext),
          deferredBoardContext: deferredBoardContext(context, early, {
            isCurrent,
            setAiStatusText: (text) => page.setAiStatusText(text),
          }),
          deferredBoardBridgeText: sentences.bridge,
          deferredBoardFailureText: sentences.failure,
        },
        {
          signal: controller.signal,
          onActivity: () => {
            if (isCurrent()) clock.restartIdle();
          },
          onUserTranscriptDelta: (text, final) => {
            if (!isCurrent() || text === '') return;
            // The connection's own words replace what the early recognition heard.
            if (final) transcript = text;
            else transcript = (transcriptSeen ? transcript : '') + text;
            transcriptSeen = true;
            const shown = transcript;
            page.updateDialogueItems((items) =>
              items.map((item) =>
                item.role === 'user' && item.t === questionT ? { ...item, content: shown, partial: !final } : item,
              ),
            );
          },
          onTextDelta: (text) => {
            if (!isCurrent() || text === '') return;
            const piece = filterEnglishText(text, course.subject);
            if (piece.trim() === '') return;
            textArrived = true;
            streamed += piece;
            kit.setAssistantText(answerT, streamed);
            page.setAiStatusText(STATUS_PREPARING_SPEECH);
          },
          onAudioDelta: (chunk) => {
            if (isCurrent()) created.pushBase64(chunk);
          },
        },
      );
    } catch (failure) {
      // Overtaken by a newer turn, a cancel or the page leaving: nothing more to say.
      if (!isCurrent() && clock.abortKind() === null) return;
      throw failure;
    }
    if (!isCurrent()) return;
    // The answer is in and already playing: neither the cap nor silence may throw it away while the
    // pupil's words are still awaited, a wait that has its own bound.
    clock.stop();

    let pupilText = transcript.trim();
    if (pupilText === '')
      pupilText = ((await awaitWithTimeout(turnRecognition, TRANSCRIPT_WAIT_MS, kit.timers)) ?? '').trim();
    if (!isCurrent()) return;
    if (pupilText === '') pupilText = NO_TRANSCRIPT_TEXT;
    const reply = filterEnglishText(result.reply?.trim() ? result.reply : streamed, course.subject).trim();
    if (reply === '') throw new Error(EMPTY_ANSWER_TEXT);

    if (page.pendingAnswer.current?.seq === seq) page.pendingAnswer.current.finalized = true;
    written = true;
    page.updateDialogueItems((items) =>
      items.map((item) => {
        if (item.role === 'user' && item.t === questionT) return { ...item, content: pupilText, partial: false };
        if (item.role === 'assistant' && item.t === answerT) return { ...item, content: reply };
        return item;
      }),
    );
    page.transcriptEntries.current.push(
      { t: questionT, text: pupilText, speaker: 'student' },
      { t: answerT, text: reply, speaker: 'ai' },
    );
    page.speakingMs.current += speakingEstimateMs(pupilText);
    kit.saveDraft('AI 互动完成同步课堂草稿失败：');
    page.addLessonHint(answerActivityMark(reply));
    page.setTurnInProgress(false);
    page.setAiBusy(false);
    page.setAiStatusText('');
    // The player goes on with the audio it has received.
  } catch (failure) {
    const stopped = player as PcmPlayer | null;
    stopped?.stop();
    if (stopped && page.activePcmPlayer.current === stopped) page.activePcmPlayer.current = null;
    dropItems();
    const kind = clock.abortKind();
    if (kind === null && !isCurrent()) return;
    if (kind === 'cap') throw new Error(CAP_ABORT_TEXT);
    if (kind === 'idle') throw new Error(IDLE_ABORT_TEXT);
    throw failure instanceof Error ? failure : new Error(failureMessage(failure));
  } finally {
    controller.signal.removeEventListener('abort', dropItems);
    controller.signal.removeEventListener('abort', stopOwnRecognition);
    stopOwnRecognition();
    clock.stop();
    kit.settleTurn(seq);
  }
}
