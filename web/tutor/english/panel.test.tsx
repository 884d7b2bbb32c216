import { act, useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mountEachTest } from '../../test/mount';
import type { DialogueItem } from '../dialogue';
import { ANSWER_PLACEHOLDER, REALTIME_SLOW_TEXT } from '../dialogue';
import {
  dialogueItemKey,
  hasLatinLetters,
  isEnglishLine,
  itemVoice,
  nextToTranslate,
  textHash,
  visibleDialogueItems,
} from './panel-items';
import { useEnglishTranslations, useVisibleItems } from './useEnglishTranslations';

// An independent reading of the hash, in big integers, to hold the 32-bit wrap-around to account.
function referenceHash(text: string): string {
  let h = 0n;
  for (let i = 0; i < text.length; i++) h = (h * 31n + BigInt(text.charCodeAt(i))) % 2n ** 32n;
  return h.toString(36);
}

const user = (t: number, content: string, partial = false): DialogueItem => ({ role: 'user', t, content, partial });
const ai = (t: number, content: string): DialogueItem => ({ role: 'assistant', t, content });

describe('item keys', () => {
  it.each(['', 'ab', 'Hello, my family!', '我爱我的家 I love my family 😀', 'x'.repeat(500)])(
    'hash of %j wraps at 32 bits and is written in base 36',
    (text) => expect(textHash(text)).toBe(referenceHash(text)),
  );

  it('joins role, time, UTF-16 length and hash', () => {
    expect(textHash('ab')).toBe('2e9');
    // The emoji counts two UTF-16 units.
    expect(dialogueItemKey(user(1500, 'a😀'))).toBe(`user:1500:3:${referenceHash('a😀')}`);
    expect(dialogueItemKey(ai(1500, 'Hi'))).not.toBe(dialogueItemKey(ai(1500, 'Hi!')));
  });

  it('only Latin letters count as English', () => {
    expect(hasLatinLetters('我的家')).toBe(false);
    expect(hasLatinLetters('123 ！')).toBe(false);
    expect(hasLatinLetters('好 ok')).toBe(true);
  });

  it("a pupil's line is spoken by 小穗 whatever the persona", () => {
    expect(itemVoice(user(1, 'Hi'), '小澄')).toBe('小穗');
    expect(itemVoice(ai(2, 'Hi'), '小澄')).toBe('小澄');
  });
});

describe('visibleDialogueItems', () => {
  it('drops blanks and placeholders, keeps partial and slow-turn texts, and the last eight', () => {
    const items = [
      ...Array.from({ length: 9 }, (_, i) => ai(i * 1000, `line ${i}`)),
      ai(9000, '   '),
      ai(9100, ANSWER_PLACEHOLDER),
      user(9200, 'I am spea', true),
      ai(9300, REALTIME_SLOW_TEXT),
    ];
    const visible = visibleDialogueItems(items);
    expect(visible.map((i) => i.content)).toEqual([
      'line 3',
      'line 4',
      'line 5',
      'line 6',
      'line 7',
      'line 8',
      'I am spea',
      REALTIME_SLOW_TEXT,
    ]);
    // The slow-turn text is Chinese around "AI": listed, never translated nor replayed.
    expect(isEnglishLine(REALTIME_SLOW_TEXT)).toBe(false);
    expect(nextToTranslate([ai(1, REALTIME_SLOW_TEXT)], {}, new Set())).toBeNull();
  });
});

describe('translation plan', () => {
  const mount = mountEachTest();
  const translate = vi.fn<(courseId: string, text: string) => Promise<string>>();
  let shown: Record<string, string> = {};
  let tick: () => void = () => undefined;

  // Re-renders every second like the lesson clock, with a new items array built from the same dialogue.
  function Probe({ items }: { items: DialogueItem[] }) {
    const [, setNow] = useState(0);
    tick = () => setNow((n) => n + 1);
    const visible = useVisibleItems([...items]);
    shown = useEnglishTranslations(visible, 'course-1002', translate);
    return null;
  }

  beforeEach(() => {
    vi.useFakeTimers();
    translate.mockReset().mockImplementation(async (_c, text) => `译：${text}`);
    shown = {};
  });
  afterEach(() => vi.useRealTimers());

  async function advance(ms: number) {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(ms);
    });
  }

  it('waits 1200 ms of stillness, then translates each English item once, in order, despite clock re-renders', async () => {
    const items = [user(1000, 'My name is Tom.'), ai(2000, '很好'), ai(3000, 'Nice to meet you, Tom!')];
    act(() => mount.root.render(<Probe items={items} />));
    for (let i = 0; i < 5; i++) {
      act(() => tick());
      await advance(1000);
    }
    for (let i = 0; i < 5; i++) {
      act(() => tick());
      await advance(1000);
    }
    expect(translate.mock.calls).toEqual([
      ['course-1002', 'My name is Tom.'],
      ['course-1002', 'Nice to meet you, Tom!'],
    ]);
    expect(shown).toEqual({
      [dialogueItemKey(items[0])]: '译：My name is Tom.',
      [dialogueItemKey(items[2])]: '译：Nice to meet you, Tom!',
    });
  });

  it('does not translate a line while its words keep changing', async () => {
    let items = [user(1000, 'I')];
    act(() => mount.root.render(<Probe items={items} />));
    for (const words of ['I like', 'I like my', 'I like my mum']) {
      await advance(800);
      items = [user(1000, words)];
      act(() => mount.root.render(<Probe items={items} />));
    }
    expect(translate).not.toHaveBeenCalled();
    await advance(1200);
    expect(translate.mock.calls).toEqual([['course-1002', 'I like my mum']]);
  });

  it.each<[string, () => Promise<string>]>([
    ['is refused', () => Promise.reject(new Error('翻译服务暂时不可用'))],
    ['comes back empty', () => Promise.resolve('  ')],
  ])('moves on past a line whose translation %s, and tries that line again once the list changes', async (_, fail) => {
    const refusedOnce = new Set<string>();
    translate.mockImplementation(async (_c, text) => {
      if (text === 'Hello.' && !refusedOnce.has(text)) {
        refusedOnce.add(text);
        return fail();
      }
      return `译：${text}`;
    });
    const items = [user(1000, 'Hello.'), ai(2000, 'Hi there.'), user(3000, 'How are you?')];
    act(() => mount.root.render(<Probe items={items} />));
    for (let i = 0; i < 4; i++) await advance(1200);
    expect(translate.mock.calls.map(([, text]) => text)).toEqual(['Hello.', 'Hi there.', 'How are you?']);
    expect(shown).toEqual({
      [dialogueItemKey(items[1])]: '译：Hi there.',
      [dialogueItemKey(items[2])]: '译：How are you?',
    });

    // The failed line is asked for again at the plan that follows a new line, before the new line itself.
    const next = [...items, ai(4000, 'I am fine.')];
    act(() => mount.root.render(<Probe items={next} />));
    for (let i = 0; i < 3; i++) await advance(1200);
    expect(translate.mock.calls.map(([, text]) => text).slice(3)).toEqual(['Hello.', 'I am fine.']);
    expect(shown[dialogueItemKey(items[0])]).toBe('译：Hello.');
    expect(Object.keys(shown)).toHaveLength(4);
  });

  it('a line that keeps failing costs one request per list, not one per plan', async () => {
    translate.mockImplementation(async (_c, text) => {
      if (text === 'Hello.') throw new Error('down');
      return `译：${text}`;
    });
    act(() => mount.root.render(<Probe items={[user(1000, 'Hello.'), ai(2000, 'Hi there.')]} />));
    for (let i = 0; i < 10; i++) {
      act(() => tick());
      await advance(1200);
    }
    expect(translate.mock.calls.map(([, text]) => text)).toEqual(['Hello.', 'Hi there.']);
  });

  it('drops a translation that arrives after the list changed, and asks again later', async () => {
    let release: (text: string) => void = () => undefined;
    translate.mockImplementationOnce(() => new Promise((resolve) => (release = resolve)));
    const first = user(1000, 'Hello.');
    act(() => mount.root.render(<Probe items={[first]} />));
    await advance(1200);
    expect(translate).toHaveBeenCalledTimes(1);
    const second = ai(2000, 'Hi there.');
    act(() => mount.root.render(<Probe items={[first, second]} />));
    await act(async () => release('译：Hello.'));
    expect(shown).toEqual({});
    await advance(1200);
    await advance(1200);
    await advance(1200);
    expect(shown[dialogueItemKey(second)]).toBe('译：Hi there.');
    expect(shown[dialogueItemKey(first)]).toBe('译：Hello.');
  });
});
