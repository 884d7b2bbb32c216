import { beforeEach, describe, expect, it } from 'vitest';
import { createDialogController, type DialogController, type DialogRequest } from './dialog';

/** Resolves to the promise's value, or to "pending" when it has not settled after the queue drained. */
async function outcome<T>(p: Promise<T>): Promise<T | 'pending'> {
  return Promise.race([p, new Promise<'pending'>((r) => setTimeout(() => r('pending'), 0))]);
}

describe('dialog controller', () => {
  let states: (DialogRequest | null)[];
  let c: DialogController;
  beforeEach(() => {
    states = [];
    c = createDialogController((s) => states.push(s));
  });

  it('opens a confirmation with its texts and resolves true only on confirm', async () => {
    const p = c.showConfirm('确定结束本节课吗？将停止互动与录制，并保存课程记录。', '结束课程');
    expect(states.at(-1)).toEqual({
      kind: 'confirm',
      message: '确定结束本节课吗？将停止互动与录制，并保存课程记录。',
      title: '结束课程',
      confirmText: '确认',
      cancelText: '取消',
    });
    c.onConfirm();
    c.onClose(); // the confirm button closes right after confirming; there is nothing left to settle
    expect(await p).toBe(true);
    expect(states).toEqual([states[0], null]);
  });

  it('resolves false when closed any other way', async () => {
    const p = c.showConfirm('m', 't');
    c.onClose();
    expect(await p).toBe(false);
  });

  it('resolves an alert when it closes, with "知道了" as its button', async () => {
    const p = c.showAlert('课程尚未开始，或本节课已经结束。', '当前不可互动');
    expect(states.at(-1)).toMatchObject({ kind: 'alert', confirmText: '知道了' });
    expect(await outcome(p)).toBe('pending');
    c.onClose();
    expect(await outcome(p)).toBeUndefined();
  });

  it('a second request settles the first as not confirmed and takes the dialog over', async () => {
    const first = c.showConfirm('one', 'a');
    const second = c.showConfirm('two', 'b');
    expect(await outcome(first)).toBe(false);
    expect(states.at(-1)).toMatchObject({ message: 'two' });
    expect(await outcome(second)).toBe('pending');
    c.onConfirm();
    expect(await second).toBe(true);
  });

  it('an alert replaced by a confirmation resolves too', async () => {
    const alert = c.showAlert('one', 'a');
    void c.showConfirm('two', 'b');
    expect(await outcome(alert)).toBeUndefined();
  });
});
