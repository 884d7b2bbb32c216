import { useEffect, useMemo, useRef, useState } from 'react';
import type { DialogueItem } from '../dialogue';
import { TRANSLATE_DELAY_MS, dialogueItemKey, nextToTranslate, visibleDialogueItems } from './panel-items';

/**
 * The listed items, the same array for as long as their keys do not change: the lesson clock re-renders the page
 * every second, and a new array each time would restart the translation's wait for ever.
 */
export function useVisibleItems(items: readonly DialogueItem[]): DialogueItem[] {
  const fresh = useMemo(() => {
    const visible = visibleDialogueItems(items);
    return { signature: visible.map(dialogueItemKey).join('|'), visible };
  }, [items]);
  const [stable, setStable] = useState(fresh);
  if (stable.signature !== fresh.signature) {
    setStable(fresh);
    return fresh.visible;
  }
  return stable.visible;
}

/**
 * Translates the listed items one after another, each once its words have been still for a while; a translation
 * that arrives after the list changed is dropped and asked for again later.
 */
export function useEnglishTranslations(
  visible: readonly DialogueItem[],
  courseId: string,
  translate: (courseId: string, text: string) => Promise<string>,
): Record<string, string> {
  const [translations, setTranslations] = useState<Record<string, string>>({});
  const inFlight = useRef(new Set<string>());

  useEffect(() => {
    const item = nextToTranslate(visible, translations, inFlight.current);
    if (!item) return;
    const key = dialogueItemKey(item);
    let replaced = false;
    const timer = setTimeout(() => {
      if (inFlight.current.has(key)) return;
      inFlight.current.add(key);
      translate(courseId, item.content)
        .then((text) => {
          if (!replaced && text.trim() !== '') setTranslations((prev) => ({ ...prev, [key]: text }));
        })
        .catch(() => undefined)
        .finally(() => inFlight.current.delete(key));
    }, TRANSLATE_DELAY_MS);
    return () => {
      replaced = true;
      clearTimeout(timer);
    };
  }, [visible, translations, courseId, translate]);

  return translations;
}
