// Which dialogue items the English side panel lists, how it tells them apart and which of them it translates.
import { REALTIME_SLOW_TEXT, isPlaceholderText, type DialogueItem } from '../dialogue';

export const VISIBLE_LIMIT = 8;
export const TRANSLATE_DELAY_MS = 1200;
/** A pupil's words are read back in 小穗's voice, whichever persona is teaching. */
export const PUPIL_VOICE = '小穗';

/** 31-multiplier hash over the UTF-16 units, kept unsigned 32-bit, written in base 36. */
export function textHash(text: string): string {
  let hash = 0;
  for (let i = 0; i < text.length; i++) hash = (Math.imul(hash, 31) + text.charCodeAt(i)) >>> 0;
  return hash.toString(36);
}

/** A new text gives a new key, so an item whose words change is translated again. */
export function dialogueItemKey(item: DialogueItem): string {
  return `${item.role}:${item.t}:${item.content.length}:${textHash(item.content)}`;
}

export function hasLatinLetters(text: string): boolean {
  return /[A-Za-z]/.test(text);
}

/**
 * Whether a listed item gets a translation and a replay button: English words, that is Latin letters, in anything
 * but the realtime turn's waiting line, whose only Latin letters are the "AI" of a Chinese sentence.
 */
export function isEnglishLine(text: string): boolean {
  return hasLatinLetters(text) && text.trim() !== REALTIME_SLOW_TEXT;
}

/** Items with words that are not a pending answer's placeholder, partial ones included; the last eight. */
export function visibleDialogueItems(items: readonly DialogueItem[]): DialogueItem[] {
  return items.filter((item) => !isPlaceholderText(item.content)).slice(-VISIBLE_LIMIT);
}

export function itemVoice(item: DialogueItem, persona: string): string {
  return item.role === 'user' ? PUPIL_VOICE : persona;
}

/**
 * The next item to translate: the first listed one with Latin letters that is neither translated nor in flight,
 * passing over those whose translation just failed, so that one refused line does not hold up the lines after it.
 */
export function nextToTranslate(
  visible: readonly DialogueItem[],
  translations: Readonly<Record<string, string>>,
  inFlight: ReadonlySet<string>,
  failed: ReadonlySet<string> = new Set(),
): DialogueItem | null {
  return (
    visible.find((item) => {
      const key = dialogueItemKey(item);
      return isEnglishLine(item.content) && !(key in translations) && !inFlight.has(key) && !failed.has(key);
    }) ?? null
  );
}
