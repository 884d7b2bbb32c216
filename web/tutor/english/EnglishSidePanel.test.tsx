import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell } from '../../test/fake-shell';
import { mountEachTest } from '../../test/mount';
import type { DialogueItem } from '../dialogue';
import { EnglishSidePanel } from './EnglishSidePanel';

const mount = mountEachTest();
let invoke: ReturnType<typeof installFakeShell>['invoke'];

const PUPIL_LINE = 'My name is Tom.';
const ANSWER = 'Nice to meet you, Tom! How old are you? I am seven and I like to draw big cats.';
const PIECES = ANSWER.split(' ').map((word, i) => (i === 0 ? word : ` ${word}`));

// Desktop form: every synthesis and translation is a command the fake shell counts.
beforeEach(() => {
  vi.useFakeTimers();
  invoke = installFakeShell().invoke;
  invoke.mockImplementation(async (cmd: string, args: Record<string, unknown> = {}) => {
    if (cmd === 'speak_tts') return btoa('ID3');
    if (cmd === 'translate_student') return `译：${String(args.text)}`;
    throw `Command ${cmd} not found`;
  });
});
afterEach(() => vi.useRealTimers());

const synthesised = () =>
  invoke.mock.calls
    .filter(([cmd]) => cmd === 'speak_tts')
    .map(([, args]) => [(args as { persona: string }).persona, (args as { text: string }).text]);

function render(items: DialogueItem[], persona = '小澄') {
  act(() => mount.root.render(<EnglishSidePanel items={items} courseId="course-1001" persona={persona} />));
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

describe('speech prefetch of the listed lines', () => {
  it(`a streamed answer of ${PIECES.length} pieces costs one synthesis per settled line`, async () => {
    expect(PIECES).toHaveLength(19);
    const pupil: DialogueItem = { role: 'user', t: 4000, content: PUPIL_LINE };
    let answer = '';
    for (const piece of PIECES) {
      answer += piece;
      render([pupil, { role: 'assistant', t: 6000, content: answer, partial: true }]);
      await advance(150);
    }
    // Nothing is synthesised while the words still move, nor before they have been still for 1200 ms.
    expect(synthesised()).toEqual([]);
    render([pupil, { role: 'assistant', t: 6000, content: answer }]);
    await advance(1000);
    expect(synthesised()).toEqual([]);

    await advance(100);
    expect(synthesised()).toEqual([
      ['小穗', PUPIL_LINE],
      ['小澄', ANSWER],
    ]);
    // Later renders of the same lines, the lesson clock's among them, ask for nothing more.
    render([pupil, { role: 'assistant', t: 6000, content: answer }]);
    await advance(5000);
    expect(synthesised()).toHaveLength(2);
  });

  it('a change of persona prefetches the settled lines in the new voice once', async () => {
    const items: DialogueItem[] = [{ role: 'assistant', t: 1000, content: 'Good morning, class.' }];
    render(items, '小澄');
    await advance(1300);
    render(items, '小穗');
    await advance(1300);
    expect(synthesised()).toEqual([
      ['小澄', 'Good morning, class.'],
      ['小穗', 'Good morning, class.'],
    ]);
  });
});
