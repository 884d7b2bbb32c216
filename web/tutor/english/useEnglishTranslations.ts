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

/** Lines whose translation failed, remembered only for the list they failed in. */
interface FailedLines {
  visible: readonly DialogueItem[];
  keys: ReadonlySet<string>;
}

const NONE: ReadonlySet<string> = new Set();

/**
 * Translates the listed items one after another, each once its words have been still for a while; a translation
 * that arrives after the list changed is dropped and asked for again later. A failed line is passed over so that
 * the plan moves on to the next one, and is tried again once the list changes.
 */
export function useEnglishTranslations(
  visible: readonly DialogueItem[],
  courseId: string,
  translate: (courseId: string, text: string) => Promise<string>,
): Record<string, string> {
  const [translations, setTranslations] = useState<Record<string, string>>({});
  const [failed, setFailed] = useState<FailedLines>({ visible, keys: NONE });
  const inFlight = useRef(new Set<string>());
  const passedOver = failed.visible === visible ? failed.keys : NONE;

  useEffect(() => {
    const item = nextToTranslate(visible, translations, inFlight.current, passedOver);
    if (!item) return;
    const key = dialogueItemKey(item);
    let replaced = false;
    const timer = setTimeout(() => {
      if (inFlight.current.has(key)) return;
      inFlight.current.add(key);
      const passOver = () => {
        // Not reported: the line stays without a translation, and marking it makes the next plan.
        setFailed((prev) => ({ visible, keys: new Set([...(prev.visible === visible ? prev.keys : []), key]) }));
      };
      translate(courseId, item.content).then(
        (text: unknown) => {
          inFlight.current.delete(key);
          if (replaced) return;
          // The browser's call passes the cloud's answer on unchecked; an empty one counts as a failure.
          if (typeof text === 'string' && text.trim() !== '') setTranslations((prev) => ({ ...prev, [key]: text }));
          else passOver();
        },
        () => {
          inFlight.current.delete(key);
          if (!replaced) passOver();
        },
      );
    }, TRANSLATE_DELAY_MS);
    return () => {
      replaced = true;
      clearTimeout(timer);
    };
  }, [visible, translations, passedOver, courseId, translate]);

  return translations;
}
