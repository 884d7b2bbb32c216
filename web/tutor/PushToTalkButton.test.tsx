// The talk button on the page: pointer handling, what it shows in each state, which presses it refuses, what it
// tells the pupil when the microphone fails, and that it lets the microphone go when it leaves the page.
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ToastProvider } from '../core/toast';
import { mountEachTest } from '../test/mount';
import type { TalkRecording } from './audio/push-to-talk';

const startTalkRecording = vi.fn<() => Promise<TalkRecording>>();
const releaseTalkMicrophone = vi.fn();
vi.mock('./audio/microphone', () => ({ startTalkRecording, releaseTalkMicrophone }));
const unlockSpeechAudio = vi.fn(async () => {});
vi.mock('./speech', () => ({ unlockSpeechAudio }));
const { PushToTalkButton } = await import('./PushToTalkButton');

const ui = mountEachTest();
const handlers = { onStart: vi.fn(), onCancel: vi.fn(), onResult: vi.fn() };

/** A microphone that comes up after `startMs` and whose recording converts into `bytes` bytes. */
function microphone(bytes: number, startMs = 20) {
  const stop = vi.fn(async () => ({
    blob: new Blob([new Uint8Array(bytes)], { type: 'audio/wav' }),
    mime: 'audio/wav',
  }));
  startTalkRecording.mockImplementation(() => new Promise((resolve) => setTimeout(() => resolve({ stop }), startMs)));
  return stop;
}

function render(props: { busy?: boolean; disabled?: boolean; statusLabel?: string } = {}) {
  act(() =>
    ui.root.render(
      <ToastProvider>
        <PushToTalkButton
          disabled={props.disabled ?? false}
          busy={props.busy ?? false}
          statusLabel={props.statusLabel}
          {...handlers}
        />
      </ToastProvider>,
    ),
  );
}

const button = () => ui.container.querySelector<HTMLButtonElement>('[data-testid="talk-button"]')!;
const label = () => ui.container.querySelector('[data-testid="talk-label"]')!.textContent;
const pointer = (type: string, init: MouseEventInit = {}) =>
  act(() => void button().dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, ...init })));
const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
});
afterEach(() => {
  vi.useRealTimers();
  vi.clearAllMocks();
});

describe('PushToTalkButton', () => {
  it('records while held and hands over the recording at release', async () => {
    const stop = microphone(4000);
    render();
    expect(label()).toBe('按住说话');
    pointer('pointerdown');
    expect(unlockSpeechAudio).toHaveBeenCalled();
    expect(label()).toBe('松开结束');
    await advance(20);
    expect(handlers.onStart).toHaveBeenCalledTimes(1);
    expect(button().getAttribute('aria-label')).toBe('松开结束录音');
    await advance(1000);
    pointer('pointerup');
    await advance(0);
    expect(stop).toHaveBeenCalled();
    expect(handlers.onResult).toHaveBeenCalledWith(expect.any(Blob), 'audio/wav');
    expect(label()).toBe('按住说话');
  });

  it.each<[string, number, number, string, MouseEventInit]>([
    ['a tap too short', 4000, 100, 'pointerup', {}],
    ['a recording too small', 500, 1000, 'pointerup', {}],
    ['moving off the button', 500, 1000, 'pointerout', { relatedTarget: document.body }],
  ])('%s ends the recording without a result', async (_name, bytes, holdMs, end, init) => {
    const stop = microphone(bytes);
    render();
    pointer('pointerdown');
    await advance(20 + holdMs);
    pointer(end, init);
    await advance(0);
    expect(stop).toHaveBeenCalled();
    expect(handlers.onCancel).toHaveBeenCalledTimes(1);
    expect(handlers.onResult).not.toHaveBeenCalled();
  });

  it('while the recording is converted shows that it is thinking and takes no press', async () => {
    const stop = vi.fn(
      () =>
        new Promise<{ blob: Blob; mime: string }>((resolve) =>
          setTimeout(() => resolve({ blob: new Blob([new Uint8Array(4000)]), mime: 'audio/wav' }), 200),
        ),
    );
    startTalkRecording.mockResolvedValue({ stop });
    render();
    pointer('pointerdown');
    await advance(1000);
    pointer('pointerup');
    expect(label()).toBe('AI 思考中…');
    expect(button().disabled).toBe(true);
    await advance(200);
    expect(handlers.onResult).toHaveBeenCalledTimes(1);
    expect(label()).toBe('按住说话');
  });

  it('carries out a release that came while the microphone was starting', async () => {
    const stop = microphone(4000, 500);
    render();
    pointer('pointerdown');
    await advance(100);
    pointer('pointerup');
    expect(stop).not.toHaveBeenCalled();
    await advance(400);
    // The microphone came up after the pupil let go: the recording starts (stopping any answer) and ends at once.
    expect(handlers.onStart).toHaveBeenCalledTimes(1);
    expect(stop).toHaveBeenCalledTimes(1);
    expect(handlers.onCancel).toHaveBeenCalledTimes(1);
  });

  it.each<[string, { busy?: boolean; disabled?: boolean; statusLabel?: string }, string]>([
    ['busy with a status', { busy: true, statusLabel: '正在组织回答' }, '正在组织回答'],
    ['busy without a status', { busy: true }, 'AI 思考中…'],
    ['disabled', { disabled: true }, '按住说话'],
  ])('when %s, shows %s and opens no microphone at a press', (_name, props, shown) => {
    microphone(4000);
    render(props);
    expect(label()).toBe(shown);
    expect(button().disabled).toBe(true);
    // A disabled button receives no pointer events in a browser; the press gate holds even when one arrives.
    button().disabled = false;
    pointer('pointerdown');
    expect(startTalkRecording).not.toHaveBeenCalled();
  });

  it('tells the pupil when the microphone cannot start, and stays idle', async () => {
    startTalkRecording.mockRejectedValue(new DOMException('denied', 'NotAllowedError'));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    render();
    pointer('pointerdown');
    await advance(0);
    expect(ui.container.textContent).toContain('麦克风无法启动，请检查设备权限后重试。');
    expect(warn).toHaveBeenCalledWith('麦克风启动失败：', expect.any(DOMException));
    expect(label()).toBe('按住说话');
    expect(handlers.onStart).not.toHaveBeenCalled();
  });

  it('releases the talk microphone when it leaves the page', () => {
    render();
    releaseTalkMicrophone.mockClear();
    act(() => ui.root.render(<div />));
    expect(releaseTalkMicrophone).toHaveBeenCalled();
  });
});
