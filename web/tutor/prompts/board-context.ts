// What the page tells the AI about the board: the user message of a text-chat turn, the board context of a
// realtime turn, and the two sentences a realtime turn says while a late board analysis is awaited. The
// texts are the system's own and are used word for word.
import { ENGLISH_REPLY_RULE, isEnglishLesson } from './english';
import { pointsAtBoard } from './pupil-words';

const isBlank = (text: string | null | undefined) => !text || text.trim() === '';

export const CHAT_BOARD_PENDING =
  '内部约束：白板当前检测到内容，但本轮还没有可信白板摘要。不要主动提及白板识别、等待、加载或正在看白板；' +
  '先基于学员语音自然承接。若学员明确要求读白板且必须依赖细节，请学员口头补充题目或关键步骤，禁止编造。';
export const CHAT_BOARD_HAS_CONTENT =
  '白板状态：当前白板已有内容，但本轮没有可信白板摘要；如果学员问题依赖白板，不能编造具体内容，请先追问关键细节。';
export const BOARD_EMPTY =
  '白板状态：当前没有检测到可识别的白板笔迹或背景图片；如果学员询问白板内容，请据实说明暂未看到可识别内容，禁止编造。';
export const REALTIME_BOARD_PENDING =
  '内部约束：当前白板已有手写或图片内容，但本轮尚无可信白板摘要。不要向学员提及白板识别、等待或加载；' +
  '不允许说\u201c我在看\u201d\u201c我盯着\u201d\u201c我瞧瞧\u201d\u201c马上看清\u201d等承诺性话术，不给最终判断，' +
  '不编造白板细节。系统会在同一轮补发可信白板观察。';
export const REALTIME_BOARD_HAS_CONTENT =
  '白板状态：当前白板已有内容，但本轮没有可信白板摘要；如果学员问题依赖白板，严禁编造白板细节，请先追问关键步骤。';

function chatBoardObservation(feedback: string): string {
  return (
    '白板观察：' +
    feedback.trim() +
    '。请先判断学员问题是否真的需要结合白板；只有直接相关时才引用，' +
    '不要假装知道没有出现的信息。如果摘要说明白板已有内容，不能回答\u201c没看到\u201d。'
  );
}

function realtimeBoardObservation(feedback: string): string {
  return (
    '白板观察：' +
    feedback.trim() +
    '。请根据学员接下来的语音自行判断是否需要结合白板；如果相关，' +
    '必须基于该摘要回答，不能说\u201c没看到\u201d；不确定的细节要说明不确定。'
  );
}

/** The pupil's new message of a text-chat turn: their words, the board piece, the English rule. */
export function buildChatUserMessage(
  pupilText: string,
  feedback: string,
  subject: string | null | undefined,
  pending: boolean,
  hasContent: boolean,
): string {
  let board = '';
  if (!isBlank(feedback)) board = chatBoardObservation(feedback);
  else if (pending) board = CHAT_BOARD_PENDING;
  else if (hasContent) board = CHAT_BOARD_HAS_CONTENT;
  else if (pointsAtBoard(pupilText)) board = BOARD_EMPTY;
  const pieces = [pupilText.trim(), board, isEnglishLesson(subject) ? ENGLISH_REPLY_RULE : ''];
  return pieces.filter((p) => p !== '').join('\n\n');
}

/** The board context of a realtime turn; never empty. */
export function buildRealtimeBoardContext(feedback: string, pending = false, hasContent = false): string {
  if (!isBlank(feedback)) return realtimeBoardObservation(feedback);
  if (hasContent && pending) return REALTIME_BOARD_PENDING;
  if (hasContent) return REALTIME_BOARD_HAS_CONTENT;
  return BOARD_EMPTY;
}

/** The board context sent with a realtime turn, led by the words recognised before the turn when there are any. */
export function realtimeBoardContextWithEarlyText(earlyText: string, boardContext: string): string {
  if (isBlank(earlyText)) return boardContext;
  return ('本轮学员语音预识别：' + earlyText.trim() + '。\n' + boardContext).trim();
}

export interface DeferredBoardTexts {
  /** Said first while the board analysis is late. */
  bridge: string;
  /** Said when the late board analysis gives nothing usable. */
  failure: string;
}

export function deferredBoardTexts(subject: string | null | undefined): DeferredBoardTexts {
  return isEnglishLesson(subject)
    ? {
        bridge: "Okay, let's check it together.",
        failure: "I can't confirm the board yet. Please write the key part a little larger, and we'll try again.",
      }
    : {
        bridge: '好，我们一起核对一下。',
        failure: '这次我还不能确认白板上的内容。请把关键部分写大一点，我们再试一次。',
      };
}
