import { useEffect } from 'react';
import type { DialogueItem } from '../dialogue';
import { TRANSLATE_DELAY_MS, isEnglishLine, itemVoice } from './panel-items';

/**
 * Fills the speech cache with the listed English lines once the list has been still as long as the translation
 * waits: a streaming answer changes its text with every piece, and each text would be another synthesis.
 */
export function useSettledPrefetch(
  visible: readonly DialogueItem[],
  persona: string,
  courseId: string,
  prefetch: (voice: string, text: string, courseId: string) => void,
): void {
  useEffect(() => {
    const timer = setTimeout(() => {
      for (const item of visible) {
        if (isEnglishLine(item.content)) prefetch(itemVoice(item, persona), item.content, courseId);
      }
    }, TRANSLATE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [visible, persona, courseId, prefetch]);
}
