// The persona switcher: one button per persona in order, the one in force pressed, every click reported, and
// nothing pressable while disabled; each shows its persona's portrait.
import { act } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { mountEachTest } from '../test/mount';
import { Mascot } from './Mascot';
import { PersonaSwitcher } from './PersonaSwitcher';

const ui = mountEachTest();
const buttons = () =>
  Array.from(ui.container.querySelectorAll<HTMLButtonElement>('[aria-label="选择 AI 角色"] button'));

describe('PersonaSwitcher', () => {
  it('presses the persona in force and reports every click, also on it', () => {
    const onChange = vi.fn();
    act(() => ui.root.render(<PersonaSwitcher value="小澄" onChange={onChange} disabled={false} />));
    expect(buttons().map((b) => [b.getAttribute('aria-label'), b.title, b.getAttribute('aria-pressed')])).toEqual([
      ['小穗同学', '小穗同学：聆听讲解并提出启发性问题', 'false'],
      ['小澄老师', '小澄老师：负责教学、讲解和循序引导', 'true'],
    ]);
    expect(buttons().map((b) => b.querySelector('img')?.getAttribute('alt'))).toEqual(['澄穗 AI 小穗', '澄穗 AI 小澄']);
    act(() => buttons()[0].click());
    act(() => buttons()[1].click());
    expect(onChange.mock.calls).toEqual([['小穗'], ['小澄']]);
  });

  it('refuses clicks while disabled', () => {
    const onChange = vi.fn();
    act(() => ui.root.render(<PersonaSwitcher value="小穗" onChange={onChange} disabled />));
    act(() => buttons()[1].click());
    expect(buttons().every((b) => b.disabled)).toBe(true);
    expect(onChange).not.toHaveBeenCalled();
  });
});

describe('Mascot', () => {
  it.each<[string | undefined, string, string]>([
    [undefined, '/brand/persona-xiaosui.png', '澄穗 AI 小穗'],
    ['小澄', '/brand/persona-xiaocheng.png', '澄穗 AI 小澄'],
  ])('for %s shows its portrait, not draggable, at the given size', (persona, src, alt) => {
    act(() => ui.root.render(<Mascot persona={persona} size={40} />));
    const img = ui.container.querySelector('img')!;
    expect([img.getAttribute('src'), img.alt, img.width, img.draggable]).toEqual([src, alt, 40, false]);
  });
});
