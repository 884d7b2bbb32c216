import { act } from 'react';
import { beforeEach, describe, expect, it } from 'vitest';
import { mountEachTest } from '../test/mount';
import { ClassroomDialog } from './ClassroomDialog';
import { useClassroomDialog } from './useClassroomDialog';

describe('ClassroomDialog with useClassroomDialog', () => {
  const ui = mountEachTest();
  let api: ReturnType<typeof useClassroomDialog>;

  function Host() {
    api = useClassroomDialog();
    const s = api.dialogState;
    return (
      <ClassroomDialog
        visible={s !== null}
        kind={s?.kind}
        title={s?.title ?? ''}
        message={s?.message ?? ''}
        confirmText={s?.confirmText}
        cancelText={s?.cancelText}
        onConfirm={api.onConfirm}
        onClose={api.onClose}
      />
    );
  }

  beforeEach(() => {
    act(() => ui.root.render(<Host />));
  });

  const button = (text: string) =>
    Array.from(document.querySelectorAll('button')).find(
      (b) => b.textContent === text || b.getAttribute('aria-label') === text,
    )!;

  it.each<[string, () => void]>([
    ['Escape', () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))],
    ['the veil', () => document.querySelector<HTMLElement>('[data-testid="classroom-dialog-veil"]')!.click()],
    ['the close button', () => button('关闭').click()],
    ['"取消"', () => button('取消').click()],
  ])('%s resolves the confirmation false and hides the dialog', async (_name, close) => {
    let p!: Promise<boolean>;
    act(() => {
      p = api.showConfirm('第一行\n第二行', '结束课程');
    });
    expect(document.querySelector('[role="dialog"]')?.textContent).toContain('第一行\n第二行');
    act(close);
    expect(await p).toBe(false);
    expect(document.querySelector('[role="dialog"]')).toBeNull();
  });

  it('the confirm button is focused and resolves true; a click inside the card does not close', async () => {
    let p!: Promise<boolean>;
    act(() => {
      p = api.showConfirm('m', 't');
    });
    expect(document.activeElement).toBe(button('确认'));
    act(() => document.querySelector<HTMLElement>('[role="dialog"]')!.click());
    expect(document.querySelector('[role="dialog"]')).not.toBeNull();
    act(() => button('确认').click());
    expect(await p).toBe(true);
  });

  it('an alert has one button and no cancel', () => {
    act(() => {
      void api.showAlert('提交失败', '提交未完成');
    });
    expect(button('知道了')).toBeTruthy();
    expect(button('取消')).toBeUndefined();
  });
});
