// The classroom's drawing surface. The committed strokes and the assets are state, which the tool bar and the menu
// show; each has a mirror that the handlers and the handle read, so the page sees a change inside its own onChange
// before React renders it. The stroke being drawn lives only in a ref: a pointer move redraws the canvas and renders
// nothing. The committed ink is kept on a layer of its own, so a pointer move repaints only the stroke in progress
// over it, however many strokes the page holds, and only in the area its new piece touches; undo, clear, another
// page or a new size repaint every stroke.
import {
  useCallback,
  useEffect,
  useImperativeHandle,
  useLayoutEffect,
  useRef,
  useState,
  type MouseEvent as ReactMouseEvent,
  type PointerEvent as ReactPointerEvent,
  type ReactNode,
  type Ref,
} from 'react';
import { createPictureCache, type PictureCache } from './background-pictures';
import { paintBoard, paintStrokeMove, type CommittedInk } from './board-canvas';
import { BoardMenu } from './BoardMenu';
import { CameraDialog } from './CameraDialog';
import { applyColorText, INITIAL_COLOR } from './colors';
import { isStrokeKept, passesActivityTest } from './commit-rules';
import { boardPageInfo, isStrokeOnPage, rekeyStrokes } from './pages';
import { REFERENCE_ACCEPT } from './reference-files';
import { ReferenceNotice, ReferencePanel } from './ReferencePanel';
import { takeSnapshot } from './snapshot';
import {
  canRedo,
  canUndo,
  clearPage,
  commitStroke,
  emptyHistory,
  redoStroke,
  startDrawing,
  undoStroke,
  type StrokeHistory,
} from './stroke-history';
import { setPenDown } from './pen';
import { extendStroke, startStroke } from './stroke-input';
import {
  backingStoreSize,
  boardMenuPosition,
  containRect,
  effectiveRatio,
  scrollContentHeight,
  type Size,
} from './surface';
import type { WhiteboardAsset, WhiteboardHandle, WhiteboardStroke, WhiteboardTool } from './types';
import { useReferenceDocuments } from './useReferenceDocuments';
import { WhiteboardToolbar, type BoardPanel } from './WhiteboardToolbar';
import { isDesktopShell } from '../core/bridge';

export interface WhiteboardProps {
  ref?: Ref<WhiteboardHandle>;
  /** Course folder for copies of reference files. */
  courseId: string;
  /** Lesson time in ms, read at every pointer down and move. */
  getElapsedMs: () => number;
  initialStrokes?: readonly WhiteboardStroke[];
  initialAssets?: readonly WhiteboardAsset[];
  /** After every change of strokes or assets. */
  onChange?: () => void;
  /** After a committed stroke long enough to count as writing. */
  onActivity?: () => void;
  /** No drawing and no tool buttons while the lesson is being ended. */
  disabled?: boolean;
  /** Placed to the right of the tool bar. */
  sidePanel?: ReactNode;
  /** Writes a file into a course folder and gives its path (desktop): the lesson's writer of course files. */
  writeCourseBlob?: (courseId: string, fileName: string, blob: Blob) => Promise<string>;
}

export const CLEAR_PAGE_QUESTION = '清空当前页笔迹吗？背景和参考文件会保留。';
export const CLEAR_BACKGROUND_QUESTION = '清空当前白板背景吗？参考文件和笔迹会保留。';
const DOT_PATTERN = 'radial-gradient(circle, #fce8df 1px, transparent 1px)';

export function Whiteboard(props: WhiteboardProps) {
  const { ref, getElapsedMs, disabled = false, sidePanel } = props;
  const callbacks = useRef({ onChange: props.onChange, onActivity: props.onActivity });
  useLayoutEffect(() => {
    callbacks.current = { onChange: props.onChange, onActivity: props.onActivity };
  });

  // The initial lists are taken once; another lesson mounts another board.
  const [initial] = useState(() => {
    const assets = [...(props.initialAssets ?? [])];
    return { assets, strokes: rekeyStrokes(props.initialStrokes ?? [], assets) };
  });
  const [history, setHistory] = useState<StrokeHistory>(() => emptyHistory(initial.strokes));
  const [assets, setAssets] = useState<readonly WhiteboardAsset[]>(initial.assets);
  const historyRef = useRef(history);
  const assetsRef = useRef(assets);
  const drawingRef = useRef<WhiteboardStroke | null>(null);
  // The pointer whose stroke is being drawn. A stroke belongs to one pointer: on a touch screen a second finger
  // or the palm must neither throw the stroke away nor add its moves to it.
  const drawingPointerRef = useRef<number | null>(null);

  const [tool, setTool] = useState<WhiteboardTool>('pen');
  const [color, setColor] = useState(INITIAL_COLOR);
  const [customText, setCustomText] = useState(INITIAL_COLOR);
  const [colorError, setColorError] = useState('');
  const [panel, setPanel] = useState<BoardPanel>(null);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [contentHeight, setContentHeight] = useState<number | null>(null);

  const scrollRef = useRef<HTMLDivElement>(null);
  const containerRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const inkRef = useRef<HTMLCanvasElement | null>(null);
  const committedRef = useRef<HTMLCanvasElement | null>(null);
  const scratchRef = useRef<HTMLCanvasElement | null>(null);
  /** What the committed layer shows; null when it has to be painted afresh. */
  const heldInkRef = useRef<CommittedInk | null>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const ratioRef = useRef(1);
  const sizeRef = useRef<Size>({ width: 0, height: 0 });

  // Made on first use from a handler or an effect; a picture that finishes decoding redraws the board.
  const picturesRef = useRef<PictureCache | null>(null);

  /**
   * Paints the board; `moved` is given for a pointer down or move, with the stroke in progress as it was last painted
   * (null at the pointer down), so that only the area the stroke changed is painted.
   */
  const paint = useCallback(function paintPage(moved?: { previous: WhiteboardStroke | null }) {
    const visible = canvasRef.current;
    if (!visible) return;
    inkRef.current ??= document.createElement('canvas');
    committedRef.current ??= document.createElement('canvas');
    scratchRef.current ??= document.createElement('canvas');
    picturesRef.current ??= createPictureCache(() => paintPage());
    const page = boardPageInfo(assetsRef.current);
    const layers = {
      visible,
      ink: inkRef.current,
      committed: committedRef.current,
      scratch: scratchRef.current,
      ratio: ratioRef.current,
      size: sizeRef.current,
    };
    const scene = {
      picture: page.asset ? picturesRef.current.get(page.asset) : null,
      strokes: historyRef.current.strokes,
      drawing: drawingRef.current,
      pageKey: page.pageKey,
    };
    heldInkRef.current = moved
      ? paintStrokeMove(layers, scene, heldInkRef.current, moved.previous)
      : paintBoard(layers, scene, heldInkRef.current);
  }, []);
  const redraw = useCallback(() => paint(), [paint]);

  const resize = useCallback(() => {
    const container = containerRef.current;
    const visible = canvasRef.current;
    if (!container || !visible) return;
    const ratio = effectiveRatio(window.devicePixelRatio);
    const size = { width: container.clientWidth, height: container.clientHeight };
    const backing = backingStoreSize(size.width, size.height, ratio);
    inkRef.current ??= document.createElement('canvas');
    committedRef.current ??= document.createElement('canvas');
    for (const canvas of [visible, inkRef.current, committedRef.current]) {
      canvas.width = backing.width;
      canvas.height = backing.height;
    }
    // Setting a canvas's size empties it.
    heldInkRef.current = null;
    ratioRef.current = ratio;
    sizeRef.current = size;
    redraw();
  }, [redraw]);

  // A board taken away mid-stroke leaves no pen down behind it.
  useEffect(() => () => setPenDown(false), []);

  useEffect(() => {
    resize();
    const container = containerRef.current;
    if (!container || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => resize());
    observer.observe(container);
    return () => observer.disconnect();
  }, [resize]);

  useEffect(() => {
    const area = scrollRef.current;
    if (!area) return;
    const measure = () => setContentHeight(scrollContentHeight(area.clientHeight));
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(area);
    return () => observer.disconnect();
  }, []);

  // The mirror is written first: the redraw and the page's onChange read it before React renders the new state.
  const changeHistory = useCallback(
    (next: StrokeHistory) => {
      if (next === historyRef.current) return;
      historyRef.current = next;
      setHistory(next);
      redraw();
      callbacks.current.onChange?.();
    },
    [redraw],
  );

  const replaceAssets = useCallback(
    (next: readonly WhiteboardAsset[]) => {
      assetsRef.current = next;
      setAssets(next);
      picturesRef.current?.clear();
      redraw();
      callbacks.current.onChange?.();
    },
    [redraw],
  );

  const getAssets = useCallback(() => assetsRef.current, []);
  const fileInputRef = useRef<HTMLInputElement>(null);
  const videoRef = useRef<HTMLVideoElement>(null);
  const references = useReferenceDocuments({
    courseId: props.courseId,
    writeCourseBlob: props.writeCourseBlob,
    getAssets,
    replaceAssets,
    inputRef: fileInputRef,
    videoRef,
  });

  const currentPageKey = () => boardPageInfo(assetsRef.current).pageKey;

  useImperativeHandle(
    ref,
    () => ({
      getStrokes: () => historyRef.current.strokes,
      getAssets: () => assetsRef.current,
      getAnalysisSnapshot: () => {
        const page = boardPageInfo(assetsRef.current);
        picturesRef.current ??= createPictureCache(redraw);
        const picture = page.asset ? picturesRef.current.get(page.asset) : null;
        return takeSnapshot({
          canvas: canvasRef.current,
          ratio: ratioRef.current,
          page,
          pageStrokes: historyRef.current.strokes.filter((s) => isStrokeOnPage(s, page.pageKey)),
          backgroundRect:
            picture && picture.width > 0 && picture.height > 0 ? containRect(picture, sizeRef.current) : null,
        });
      },
    }),
    [redraw],
  );

  // The board menu closes on a pointer down anywhere outside it and when the window loses focus.
  useEffect(() => {
    if (!menu) return;
    const onPointerDown = (e: PointerEvent) => {
      if (!menuRef.current?.contains(e.target as Node)) setMenu(null);
    };
    const onBlur = () => setMenu(null);
    document.addEventListener('pointerdown', onPointerDown, true);
    window.addEventListener('blur', onBlur);
    return () => {
      document.removeEventListener('pointerdown', onPointerDown, true);
      window.removeEventListener('blur', onBlur);
    };
  }, [menu]);

  const pointAt = (e: ReactPointerEvent<HTMLCanvasElement>) => {
    const box = e.currentTarget.getBoundingClientRect();
    return { x: e.clientX - box.left, y: e.clientY - box.top, t: getElapsedMs() };
  };

  const onPointerDown = (e: ReactPointerEvent<HTMLCanvasElement>) => {
    if (disabled || e.button !== 0 || drawingRef.current) return;
    drawingPointerRef.current = e.pointerId;
    try {
      e.currentTarget.setPointerCapture(e.pointerId);
    } catch {
      // A pointer that cannot be captured still draws while it stays over the board.
    }
    drawingRef.current = startStroke(tool, color, pointAt(e), boardPageInfo(assetsRef.current));
    setPenDown(true);
    // Forgetting the undone strokes changes only the redo button; the page is told when the stroke is committed.
    const next = startDrawing(historyRef.current);
    historyRef.current = next;
    setHistory(next);
    paint({ previous: null });
  };

  const onPointerMove = (e: ReactPointerEvent<HTMLCanvasElement>) => {
    const previous = drawingRef.current;
    if (!previous || e.pointerId !== drawingPointerRef.current) return;
    drawingRef.current = extendStroke(previous, pointAt(e));
    paint({ previous });
  };

  const finishStroke = (e: ReactPointerEvent<HTMLCanvasElement>) => {
    const stroke = drawingRef.current;
    if (!stroke || e.pointerId !== drawingPointerRef.current) return;
    drawingRef.current = null;
    drawingPointerRef.current = null;
    setPenDown(false);
    if (!isStrokeKept(stroke)) {
      redraw();
      return;
    }
    changeHistory(commitStroke(historyRef.current, stroke));
    if (passesActivityTest(stroke)) callbacks.current.onActivity?.();
  };

  const applyColor = (text: string) => {
    const next = applyColorText({ color, customText, error: colorError, tool }, text);
    setColor(next.color);
    setCustomText(next.customText);
    setColorError(next.error);
    setTool(next.tool);
  };

  const clearCurrentPage = () => changeHistory(clearPage(historyRef.current, currentPageKey()));

  const onContextMenu = (e: ReactMouseEvent<HTMLDivElement>) => {
    e.preventDefault();
    const container = e.currentTarget;
    const box = container.getBoundingClientRect();
    setPanel(null);
    setMenu(
      boardMenuPosition(e.clientX - box.left, e.clientY - box.top, {
        width: container.clientWidth,
        height: container.clientHeight,
      }),
    );
  };

  const page = boardPageInfo(assets);
  return (
    <div className="flex h-full w-full min-w-0" data-testid="whiteboard">
      <div className="relative h-full min-w-0 flex-1">
        <div ref={scrollRef} className="relative h-full w-full overflow-y-auto bg-white">
          <div
            ref={containerRef}
            className="relative w-full"
            style={{ height: contentHeight ?? '200%', backgroundImage: DOT_PATTERN, backgroundSize: '22px 22px' }}
            onContextMenu={onContextMenu}
          >
            <canvas
              ref={canvasRef}
              className="absolute inset-0 h-full w-full"
              style={{ cursor: tool === 'eraser' ? 'cell' : 'crosshair', touchAction: 'none' }}
              data-testid="whiteboard-canvas"
              onPointerDown={onPointerDown}
              onPointerMove={onPointerMove}
              onPointerUp={finishStroke}
              onPointerLeave={finishStroke}
              onPointerCancel={finishStroke}
            />
            {menu && (
              <BoardMenu
                ref={menuRef}
                x={menu.x}
                y={menu.y}
                hasBackground={page.asset !== null}
                onClearBackground={() => {
                  if (!window.confirm(CLEAR_BACKGROUND_QUESTION)) return;
                  replaceAssets(assetsRef.current.filter((asset) => asset.kind !== 'background'));
                  setMenu(null);
                }}
                onClearCanvas={() => {
                  if (window.confirm(CLEAR_PAGE_QUESTION)) clearCurrentPage();
                  setMenu(null);
                }}
              />
            )}
          </div>
        </div>
        {references.panelOpen && (
          <ReferencePanel
            assets={assets}
            busy={references.busy}
            desktop={isDesktopShell()}
            pageTexts={references.pageTexts}
            onClose={references.closePanel}
            onDelete={references.deleteAsset}
            onSetBackground={references.setActiveBackground}
            onOpenPage={references.openPdfPage}
            onPageText={references.setPageText}
            onOpenOriginal={references.openOriginalFile}
          />
        )}
        <ReferenceNotice text={references.notice} onClose={references.clearNotice} />
        <input
          ref={fileInputRef}
          type="file"
          accept={REFERENCE_ACCEPT}
          className="hidden"
          data-testid="reference-file-input"
          onChange={references.onFileChosen}
        />
      </div>
      {references.camera.open && (
        <CameraDialog
          connecting={references.camera.connecting}
          videoRef={videoRef}
          onTake={references.camera.takeCameraPhoto}
          onClose={references.camera.closeCamera}
        />
      )}
      <div className="h-full shrink-0">
        <WhiteboardToolbar
          tool={tool}
          color={color}
          panel={panel}
          disabled={disabled}
          canUndo={canUndo(history, page.pageKey)}
          canRedo={canRedo(history, page.pageKey)}
          onTool={setTool}
          onShape={setTool}
          onPanel={setPanel}
          onUndo={() => changeHistory(undoStroke(historyRef.current, currentPageKey()))}
          onRedo={() => changeHistory(redoStroke(historyRef.current, currentPageKey()))}
          onClear={clearCurrentPage}
          references={{
            busy: references.busy,
            panelOpen: references.panelOpen,
            count: assets.filter((asset) => !asset.source_id).length,
            onImport: references.chooseFile,
            onTogglePanel: references.togglePanel,
            onCamera: () => void references.camera.openCamera(),
          }}
          colorPanel={{
            customText,
            error: colorError,
            onCustomTextChange: (text) => {
              setCustomText(text);
              setColorError('');
            },
            onApply: applyColor,
            onError: setColorError,
          }}
        />
      </div>
      {sidePanel}
    </div>
  );
}
