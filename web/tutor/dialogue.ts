// The lesson's AI dialogue as the voice turn keeps it: items and transcript entries, the placeholder texts
// of a pending answer, what is saved, the history sent with each turn and the times of a turn's items.
import type { ChatMessage } from '../tutor/types';

export interface DialogueItem {
  role: 'user' | 'assistant';
  content: string;
  /** Lesson milliseconds; within one role it identifies the item. */
  t: number;
  partial?: boolean;
}

export interface TranscriptEntry {
  t: number;
  text: string;
  speaker: 'student' | 'ai';
}

/** The answer being produced: its turn number, the time of its assistant item, whether its final text is in. */
export interface PendingAnswer {
  seq: number;
  t: number;
  finalized: boolean;
}

export const ANSWER_PLACEHOLDER = 'AI 正在组织回答…';
export const RECOGNISING_PLACEHOLDER = '正在识别语音…';
export const REALTIME_SLOW_TEXT = 'AI 正在听你说完并组织回答…';
export const CHAT_SLOW_TEXT = 'AI 正在继续组织回答，马上回来…';
export const VERY_SLOW_TEXT = 'AI 响应有点慢，我正在继续等待正式回答。';

const PLACEHOLDER_PREFIXES = ['AI 正在继续组织回答', 'AI 响应有点慢', '(AI 暂时无法回复'];

export function isPlaceholderText(text: string): boolean {
  const t = text.trim();
  return t === '' || t === ANSWER_PLACEHOLDER || PLACEHOLDER_PREFIXES.some((p) => t.startsWith(p));
}

/** The items a lesson saves, counts and reports: with words, final, and not a placeholder. */
export function savedDialogueItems(items: readonly DialogueItem[]): DialogueItem[] {
  return items.filter((item) => item.content.trim() !== '' && !item.partial && !isPlaceholderText(item.content));
}

export const HISTORY_LIMIT = 8;

/**
 * The conversation a new turn sends: items with words that are not placeholders, leaving out the unfinished
 * answer of the pending answer found at the turn's start; the last eight, oldest first.
 */
export function chatHistory(items: readonly DialogueItem[], pending: PendingAnswer | null): ChatMessage[] {
  const unfinished = pending && !pending.finalized ? pending.t : null;
  return items
    .filter((item) => item.content !== '' && !isPlaceholderText(item.content))
    .filter((item) => !(unfinished !== null && item.role === 'assistant' && item.t === unfinished))
    .slice(-HISTORY_LIMIT)
    .map((item) => ({ role: item.role, content: item.content }));
}

/** A turn reads the lesson clock twice; its answer is always later than its question. */
export function turnItemTimes(firstReading: number, secondReading: number): { questionT: number; answerT: number } {
  return { questionT: firstReading, answerT: Math.max(firstReading + 1, secondReading) };
}

/** The activity mark of a finished answer: a question to the pupil, or a prompt. */
export function answerActivityMark(answer: string): 'ai_question' | 'ai_prompt' {
  return answer.includes('?') || answer.includes('？') ? 'ai_question' : 'ai_prompt';
}
