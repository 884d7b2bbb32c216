// The chain, the road to an answer when the realtime connection fails: recognition of the recording, then a
// streamed text chat whose answer the speech queue speaks sentence by sentence while it arrives. A chat that
// breaks after some text keeps that text as a partial answer; one that breaks before any loses its placeholder.
import { ANSWER_PLACEHOLDER, CHAT_SLOW_TEXT, answerActivityMark } from '../dialogue';
import { failureMessage } from '../failure-text';
import { buildChatUserMessage } from '../prompts/board-context';
import { pointsAtBoard, speakingEstimateMs } from '../prompts/pupil-words';
import type { SpeechQueue } from '../speech/speech-queue';
import type { StreamChatResult } from '../stream/types';
import { untilAborted } from '../timing';
import type { AiChatRequest } from '../types';
import {
  type AnswerKit,
  EMPTY_ANSWER_TEXT,
  NO_VALID_REPLY_NOTICE,
  STATUS_ANSWERING,
  STATUS_PREPARING_SPEECH,
  STATUS_RECOGNISING,
  type TalkAudio,
} from './answer-kit';
import type { BoardTurnContext } from './board-turn';
import { type AbortKind, CAP_ABORT_TEXT, IDLE_ABORT_TEXT } from './turn-clock';

export const NO_SPEECH_TEXT = '没有识别到有效语音，请再说一遍。';
export const KEPT_PARTIAL_NOTICE = 'AI 连接中断，已保留已收到的内容。可以继续提问。';

/**
 * Recognition, then the text chat. Rejects only when recognition fails or finds no speech. `alive` tells
 * whether the turn still belongs to the page's current answer; after each wait a turn that no longer does
 * ends quietly, before it counts speech, analyses the board or starts a chat.
 */
export async function runFallbackAnswer(
  kit: AnswerKit,
  audio: TalkAudio,
  context: BoardTurnContext,
  recognition: Promise<string> | null,
  earlyText: string,
  alive: () => boolean = () => true,
): Promise<void> {
  const page = kit.page;
  const course = page.course();
  if (!course) {
    kit.endBusy();
    return;
  }
  page.setAiStatusText(STATUS_RECOGNISING);
  // What the fallback waits for runs as long as the services allow; the lesson's end and the page being left
  // stop the waiting at once, through the same controller that stops an answer.
  const waits = new AbortController();
  page.answerController.current = waits;
  const until = <T>(promise: Promise<T>) => untilAborted(promise, waits.signal);
  let text = earlyText.trim() !== '' ? earlyText : '';
  let feedback = context.boardFeedback;
  let pending = context.boardContextPending;
  try {
    if (text.trim() === '' && recognition) text = (await until(recognition)) ?? '';
    if (!alive()) return kit.dropTurn();
    if (text.trim() === '') {
      const b64 = await audio.base64();
      if (!alive()) return kit.dropTurn();
      text = (await until(kit.services.transcribeAudio(b64, audio.mime, course.course_id, waits.signal))) ?? '';
      if (!alive()) return kit.dropTurn();
    }
    text = text.trim();
    if (text === '') throw new Error(NO_SPEECH_TEXT);
    page.speakingMs.current += speakingEstimateMs(text);

    if (context.boardHasContent && pointsAtBoard(text) && feedback === '') {
      const board = kit.services.board;
      feedback = await until(board.analyze(board.buildInput(text), text, 'voice'));
      if (!alive()) return kit.dropTurn();
      pending = feedback === '';
    }
  } finally {
    if (page.answerController.current === waits) page.answerController.current = null;
  }
  await runTextChatAnswer(kit, text, feedback, pending, context.boardHasContent);
}

/** The streamed text chat of one question, spoken while it arrives. Never rejects. */
export async function runTextChatAnswer(
  kit: AnswerKit,
  text: string,
  boardFeedback = '',
  pending = false,
  hasContent = false,
): Promise<void> {
  const page = kit.page;
  const course = page.course();
  if (!kit.canAnswer() || !course) {
    kit.endBusy();
    return;
  }
  const started = kit.beginAnswer();
  const { seq, controller, isCurrent, questionT, answerT, history } = started;

  const queue = kit.services.createSpeechQueue(page.persona(), course.course_id);
  page.activeSpeechQueue.current = queue;
  page.pendingAnswer.current = { seq, t: answerT, finalized: false };
  page.updateDialogueItems((items) => [
    ...items,
    { role: 'user', content: text, t: questionT },
    { role: 'assistant', content: ANSWER_PLACEHOLDER, t: answerT },
  ]);
  page.transcriptEntries.current.push({ t: questionT, text, speaker: 'student' });
  kit.saveDraft('AI 互动开始同步课堂草稿失败：');

  let streamed = '';
  let textArrived = false;
  const clock = kit.startClock(started, () => !textArrived, CHAT_SLOW_TEXT);

  page.setAiStatusText(STATUS_ANSWERING);
  const request: AiChatRequest = {
    messages: [
      ...history,
      { role: 'user', content: buildChatUserMessage(text, boardFeedback, course.subject, pending, hasContent) },
    ],
    persona: page.persona(),
    difficulty: course.difficulty,
    subject: course.subject,
    knowledge_points: course.knowledge_points,
    course_goal: course.course_goal,
    course_id: course.course_id,
  };
  try {
    let result: StreamChatResult;
    try {
      result = await kit.services.streamAiChat(request, {
        signal: controller.signal,
        onActivity: () => {
          if (isCurrent()) clock.restartIdle();
        },
        // The plain chat reports nothing until its whole answer is in: its wait is activity, and only the
        // cap bounds it. Counting silence through it would throw away a slow but correct answer.
        onPlainChat: () => {
          if (isCurrent()) clock.pauseIdle();
        },
        onDelta: (delta) => {
          if (!isCurrent() || delta === '') return;
          textArrived = true;
          streamed += delta;
          kit.setAssistantText(answerT, streamed);
          queue.push(delta);
          if (streamed.trim() !== '') {
            page.aiSpeaking.current = true;
            page.setAiStatusText(STATUS_PREPARING_SPEECH);
          }
        },
      });
    } catch (failure) {
      textChatFailed(kit, failure, { seq, answerT, queue, streamed, abortKind: clock.abortKind(), isCurrent });
      return;
    }
    if (!isCurrent()) {
      if (page.activeSpeechQueue.current === queue) {
        queue.cancel();
        page.activeSpeechQueue.current = null;
      }
      return;
    }
    const answer = (result.reply?.trim() ? result.reply : streamed).trim();
    if (answer === '') {
      textChatFailed(kit, new Error(EMPTY_ANSWER_TEXT), {
        seq,
        answerT,
        queue,
        streamed,
        abortKind: clock.abortKind(),
        isCurrent,
      });
      return;
    }
    const spoken = streamed.trim();
    const rest = spoken !== '' && answer.startsWith(spoken) ? answer.slice(spoken.length) : answer;

    if (page.pendingAnswer.current?.seq === seq) page.pendingAnswer.current.finalized = true;
    kit.setAssistantText(answerT, answer);
    page.transcriptEntries.current.push({ t: answerT, text: answer, speaker: 'ai' });
    kit.saveDraft('AI 互动完成同步课堂草稿失败：');
    page.addLessonHint(answerActivityMark(answer));
    page.setTurnInProgress(false);
    page.setAiBusy(false);
    page.setAiStatusText('');
    page.aiSpeaking.current = true;
    void queue.finish(rest).then(() => {
      if (page.activeSpeechQueue.current !== queue) return;
      page.activeSpeechQueue.current = null;
      page.aiSpeaking.current = false;
    });
  } finally {
    clock.stop();
    kit.settleTurn(seq);
  }
}

function textChatFailed(
  kit: AnswerKit,
  failure: unknown,
  turn: {
    seq: number;
    answerT: number;
    queue: SpeechQueue;
    streamed: string;
    abortKind: AbortKind;
    isCurrent: () => boolean;
  },
): void {
  const page = kit.page;
  // A turn that a newer turn, a cancel or the page leaving has overtaken ends without a word.
  if (!turn.isCurrent() && turn.abortKind === null) return;
  turn.queue.cancel();
  if (page.activeSpeechQueue.current === turn.queue) page.activeSpeechQueue.current = null;
  page.aiSpeaking.current = false;
  page.answerController.current = null;
  if (page.pendingAnswer.current?.seq === turn.seq) page.pendingAnswer.current = null;
  const kept = turn.streamed.trim();
  if (kept !== '') {
    page.updateDialogueItems((items) =>
      items.map((item) =>
        item.role === 'assistant' && item.t === turn.answerT ? { ...item, content: kept, partial: true } : item,
      ),
    );
    page.markDirty();
    page.showClassNotice(KEPT_PARTIAL_NOTICE, 5000);
  } else {
    kit.removeAssistantItem(turn.answerT);
    page.markDirty();
    const reason =
      turn.abortKind === 'cap' ? CAP_ABORT_TEXT : turn.abortKind === 'idle' ? IDLE_ABORT_TEXT : failureMessage(failure);
    page.showClassNotice(reason.includes('有效内容') ? NO_VALID_REPLY_NOTICE : reason, 2600);
  }
  kit.warn('AI 流式回复失败：', failure);
}
