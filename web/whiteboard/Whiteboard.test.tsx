import { act, createRef, Profiler, type RefObject } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import { mountEachTest } from '../test/mount';
import { stubCanvasContexts, type ContextLogs } from './canvas-stub';
import { strokeOf } from './test-strokes';
import type { WhiteboardAsset, WhiteboardHandle, WhiteboardStroke } from './types';
import { penIsDown } from './pen';
import { CLEAR_PAGE_QUESTION, Whiteboard, type WhiteboardProps } from './Whiteboard';

const mount = mountEachTest();

const background = (id: string, active: boolean): WhiteboardAsset => ({
  id,
  kind: 'background',
  name: `${id}.png`,
  mime_type: 'image/png',
  data_url: 'data:,',
  size: 1,
  active,
});

describe('Whiteboard', () => {
  let onChange: Mock<() => void>;
  let onActivity: Mock<() => void>;
  let clock: number;
  let handle: RefObject<WhiteboardHandle | null>;
  let contextLogs: ContextLogs;

  beforeEach(() => {
    contextLogs = stubCanvasContexts();
    // jsdom lays nothing out; a board of some size has pixels for a pointer move to paint.
    vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(800);
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(600);
    onChange = vi.fn<() => void>();
    onActivity = vi.fn<() => void>();
    clock = 1000;
    handle = createRef<WhiteboardHandle>();
  });
  afterEach(() => vi.restoreAllMocks());

  function render(extra: Partial<WhiteboardProps> = {}) {
    act(() =>
      mount.root.render(
        <Whiteboard
          ref={handle}
          courseId="c-1"
          getElapsedMs={() => clock}
          onChange={onChange}
          onActivity={onActivity}
          {...extra}
        />,
      ),
    );
  }

  const canvas = () => mount.container.querySelector('[data-testid="whiteboard-canvas"]') as HTMLCanvasElement;
  const button = (label: string) => mount.container.querySelector(`button[aria-label="${label}"]`) as HTMLButtonElement;
  const click = (label: string) => act(() => button(label).click());

  function pointer(type: string, x: number, y: number, buttonNo = 0, pointerId = 1) {
    act(() => {
      canvas().dispatchEvent(
        new PointerEvent(type, { bubbles: true, clientX: x, clientY: y, button: buttonNo, pointerId }),
      );
    });
  }

  function draw(points: [number, number][]) {
    const [first, ...rest] = points;
    pointer('pointerdown', ...first);
    for (const p of rest) {
      clock += 16;
      pointer('pointermove', ...p);
    }
    pointer('pointerup', ...(points.at(-1) as [number, number]));
  }

  it('tells the page the pen is down from pointer down to the end of the stroke, and not after the board is gone', () => {
    render();
    pointer('pointerdown', 10, 10);
    expect(penIsDown()).toBe(true);
    pointer('pointermove', 20, 20);
    expect(penIsDown()).toBe(true);
    pointer('pointerup', 20, 20);
    expect(penIsDown()).toBe(false);
    pointer('pointerdown', 10, 10);
    pointer('pointerdown', 30, 30, 0, 2); // a second finger neither starts nor ends anything
    pointer('pointerup', 30, 30, 0, 2);
    expect(penIsDown()).toBe(true);
    act(() => mount.root.render(<></>));
    expect(penIsDown()).toBe(false);
  });

  it('a pen tap commits a one-point stroke without activity; a 6 px stroke also reports activity', () => {
    render();
    draw([[10, 10]]);
    expect(onChange).toHaveBeenCalledTimes(1);
    expect(onActivity).not.toHaveBeenCalled();
    draw([
      [10, 10],
      [13, 14],
      [14, 14],
    ]);
    expect(onChange).toHaveBeenCalledTimes(2);
    expect(onActivity).toHaveBeenCalledTimes(1);
    const strokes = handle.current?.getStrokes() ?? [];
    expect(strokes.map((s) => s.points.length)).toEqual([1, 3]);
    expect(strokes[1]).toMatchObject({ tool: 'pen', color: '#F57C00', width: 3, page_key: 'whiteboard:blank' });
    expect([strokes[1].started_at, strokes[1].ended_at]).toEqual([1000, 1032]);
  });

  it('a straight line under 2 px is dropped without a callback; 2 to 4 px is kept without activity', () => {
    render();
    click('实线');
    draw([
      [10, 10],
      [11.9, 10],
    ]);
    expect(onChange).not.toHaveBeenCalled();
    draw([
      [10, 10],
      [13, 10],
    ]);
    expect(onChange).toHaveBeenCalledTimes(1);
    expect(onActivity).not.toHaveBeenCalled();
    expect(handle.current?.getStrokes()[0].points).toHaveLength(2);
  });

  it('ignores other buttons and a disabled board, and disables the tools', () => {
    render({ disabled: true });
    draw([
      [10, 10],
      [40, 40],
    ]);
    expect(button('画笔').disabled).toBe(true);
    expect(button('清空白板').disabled).toBe(true);
    render();
    pointer('pointerdown', 10, 10, 2);
    pointer('pointerup', 40, 40, 2);
    expect(handle.current?.getStrokes()).toEqual([]);
    expect(onChange).not.toHaveBeenCalled();
  });

  // Touch screens: a second finger (or the palm) lands while the first one draws.
  it.each<[string, [string, number, number, number][]]>([
    [
      'goes down, moves and lifts',
      [
        ['pointerdown', 100, 100, 2],
        ['pointermove', 120, 100, 2],
        ['pointerup', 120, 100, 2],
      ],
    ],
    [
      'goes down, moves and is cancelled',
      [
        ['pointerdown', 100, 100, 2],
        ['pointermove', 140, 90, 2],
        ['pointercancel', 140, 90, 2],
      ],
    ],
    [
      'goes down and leaves the board',
      [
        ['pointerdown', 100, 100, 2],
        ['pointerleave', 300, 100, 2],
      ],
    ],
  ])('a second pointer that %s while the first draws leaves the first stroke whole', (_name, second) => {
    render();
    pointer('pointerdown', 10, 10);
    pointer('pointermove', 20, 10);
    for (const [type, x, y, id] of second) pointer(type, x, y, 0, id);
    pointer('pointermove', 30, 10);
    expect(onChange).not.toHaveBeenCalled();
    pointer('pointerup', 30, 10);
    const strokes = handle.current?.getStrokes() ?? [];
    expect(strokes).toHaveLength(1);
    expect(strokes[0].points.map((p) => [p.x, p.y])).toEqual([
      [10, 10],
      [20, 10],
      [30, 10],
    ]);
    expect(onChange).toHaveBeenCalledTimes(1);
    // Once the first pointer is up, any pointer draws again.
    pointer('pointerdown', 50, 50, 0, 2);
    pointer('pointermove', 60, 60, 0, 2);
    pointer('pointerup', 60, 60, 0, 2);
    expect(handle.current?.getStrokes()).toHaveLength(2);
  });

  it('undo and redo act on the page, starting a stroke forgets what was undone', () => {
    render();
    draw([
      [1, 1],
      [20, 20],
    ]);
    draw([
      [5, 5],
      [30, 30],
    ]);
    expect(button('重做').disabled).toBe(true);
    click('撤销');
    expect(handle.current?.getStrokes()).toHaveLength(1);
    expect(button('重做').disabled).toBe(false);
    click('重做');
    expect(handle.current?.getStrokes()).toHaveLength(2);
    click('撤销');
    draw([[50, 50]]);
    expect(button('重做').disabled).toBe(true);
    expect(onChange).toHaveBeenCalledTimes(6);
  });

  it('pointer moves redraw the canvas without a React render; the pointer down that forgets undone strokes renders', () => {
    let commits = 0;
    act(() =>
      mount.root.render(
        <Profiler id="board" onRender={() => commits++}>
          <Whiteboard ref={handle} courseId="c-1" getElapsedMs={() => clock} onChange={onChange} />
        </Profiler>,
      ),
    );
    draw([
      [1, 1],
      [20, 20],
    ]);
    click('撤销');
    expect(button('重做').disabled).toBe(false);

    pointer('pointerdown', 5, 5);
    expect(button('重做').disabled).toBe(true);
    const drawnBefore = contextLogs.get(canvas())?.calls.length ?? 0;
    const commitsBefore = commits;
    for (let x = 6; x < 30; x++) pointer('pointermove', x, x);
    expect(commits).toBe(commitsBefore);
    expect(contextLogs.get(canvas())?.calls.length ?? 0).toBeGreaterThan(drawnBefore);

    pointer('pointerup', 30, 30);
    expect(commits).toBeGreaterThan(commitsBefore);
    expect(button('撤销').disabled).toBe(false);
  });

  it('on a page of many strokes a pointer move draws one stroke and a commit one more; undo draws them all again', () => {
    const many = Array.from({ length: 200 }, (_, i) =>
      strokeOf('pen', [
        [i, 10],
        [i + 5, 40],
      ]),
    );
    render({ initialStrokes: many });
    const strokesDrawn = () =>
      contextLogs.all.reduce((n, log) => n + log.calls.filter((call) => call.startsWith('stroke ')).length, 0);
    pointer('pointerdown', 5, 5);
    const start = strokesDrawn();
    for (let x = 6; x < 26; x++) pointer('pointermove', x, x);
    expect(strokesDrawn() - start).toBe(20);
    pointer('pointerup', 26, 26);
    expect(strokesDrawn() - start).toBe(21);
    click('撤销');
    expect(strokesDrawn() - start).toBe(21 + 200);
    expect(handle.current?.getStrokes()).toHaveLength(200);
  });

  it('the page reads the changed strokes and assets through the handle inside its onChange', () => {
    const seen: [number, string[], number][] = [];
    onChange.mockImplementation(() => {
      const board = handle.current as WhiteboardHandle;
      seen.push([
        board.getStrokes().length,
        board.getAssets().map((a) => a.id),
        board.getAnalysisSnapshot().strokeCount,
      ]);
    });
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    render({ initialAssets: [background('image-1', true)] });
    draw([
      [1, 1],
      [20, 20],
    ]);
    click('撤销');
    act(() => {
      mount.container
        .querySelector('canvas')
        ?.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 3, clientY: 3 }));
    });
    act(() =>
      (
        [...mount.container.querySelectorAll('[role="menuitem"]')].find(
          (b) => b.textContent === '清空背景',
        ) as HTMLElement
      ).click(),
    );
    expect(seen).toEqual([
      [1, ['image-1'], 1],
      [0, ['image-1'], 0],
      [0, [], 0],
    ]);
  });

  it('initial strokes without a page key join the initial current background', () => {
    const legacy = { ...strokeOf('pen', [[1, 1]]), page_key: undefined } as unknown as WhiteboardStroke;
    render({ initialStrokes: [legacy], initialAssets: [background('image-1', false), background('image-2', true)] });
    expect(handle.current?.getStrokes()[0].page_key).toBe('image-2');
    expect(handle.current?.getAnalysisSnapshot()).toMatchObject({
      pageKey: 'image-2',
      strokeCount: 1,
      assetCount: 1,
      fileName: 'image-2.png',
    });
  });

  it('the board menu clears the page only when confirmed, and the backgrounds of every page', () => {
    const confirm = vi.spyOn(window, 'confirm');
    render({ initialAssets: [background('image-1', true), { ...background('pdf-1', false), kind: 'reference' }] });
    draw([
      [1, 1],
      [20, 20],
    ]);
    const openMenu = () =>
      act(() => {
        mount.container
          .querySelector('canvas')
          ?.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 3, clientY: 3 }));
      });
    const menuItem = (text: string) =>
      [...mount.container.querySelectorAll('[role="menuitem"]')].find((b) => b.textContent === text) as HTMLElement;

    openMenu();
    confirm.mockReturnValueOnce(false);
    act(() => menuItem('清空画布').click());
    expect(confirm).toHaveBeenLastCalledWith(CLEAR_PAGE_QUESTION);
    expect(handle.current?.getStrokes()).toHaveLength(1);
    expect(mount.container.querySelector('[role="menu"][aria-label="白板菜单"]')).toBeNull();

    openMenu();
    confirm.mockReturnValueOnce(true);
    act(() => menuItem('清空背景').click());
    expect(handle.current?.getAssets().map((a) => a.id)).toEqual(['pdf-1']);
    // The image's strokes stay in the list, hidden on the blank page that is now shown.
    expect(handle.current?.getStrokes()).toHaveLength(1);
    expect(handle.current?.getAnalysisSnapshot()).toMatchObject({ pageKey: 'whiteboard:blank', strokeCount: 0 });
  });

  it('a typed colour is checked, doubled and upper-cased, and used by the next stroke', () => {
    render();
    click('黑板擦');
    expect(button('颜色').disabled).toBe(true);
    click('画笔');
    click('颜色');
    const field = mount.container.querySelector('#qz-custom-color') as HTMLInputElement;
    const type = (text: string) =>
      act(() => {
        const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')?.set;
        setter?.call(field, text);
        field.dispatchEvent(new Event('input', { bubbles: true }));
      });
    type('abcd');
    act(() => field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));
    expect(mount.container.textContent).toContain('请输入 3 位或 6 位 HEX 色值');
    type('#abc');
    expect(mount.container.textContent).not.toContain('请输入 3 位或 6 位 HEX 色值');
    act(() => [...mount.container.querySelectorAll('button')].find((b) => b.textContent === '应用颜色')?.click());
    expect(mount.container.textContent).toContain('#AABBCC');
    draw([
      [1, 1],
      [9, 9],
    ]);
    expect(handle.current?.getStrokes()[0]).toMatchObject({ tool: 'pen', color: '#AABBCC' });
  });
});
