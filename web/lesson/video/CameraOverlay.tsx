// The camera overlay: a small movable preview of the pupil's camera over the whiteboard. It asks for the
// camera and microphone when it mounts and hands the stream to the page, which records it. Its title bar and
// right-click menu pause, resume, hide the preview, or switch video off for the lesson.
import { Loader2, Move, Pause, Play } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type PointerEvent, type MouseEvent } from 'react';
import { acquireLessonMedia } from './recorder';
import { stopLiveVideo } from '../../core/live-video';

export interface CameraOverlayProps {
  onStream: (stream: MediaStream) => void | Promise<void>;
  recording: boolean;
  recordingStopped: boolean;
  recordingPaused: boolean;
  /** A running recorder that has delivered nothing for a while: the lesson is not being recorded. */
  recordingSilent?: boolean;
  onPauseRecording: () => void | Promise<void>;
  onResumeRecording: () => void | Promise<void>;
  onStopRecordingForLesson: () => void | Promise<void>;
  hidden: boolean;
  onHide: () => void;
  /** Test seam: the camera request. */
  acquire?: () => Promise<MediaStream>;
}

const MIN_WIDTH = 168;
const MAX_WIDTH = 240;
const MENU_WIDTH = 164;
const MENU_HEIGHT = 128;

/** Width 17 % of the parent within 168 … 240, height in 16:9. */
export function overlaySize(parentWidth: number): { width: number; height: number } {
  const width = Math.min(MAX_WIDTH, Math.max(MIN_WIDTH, Math.round(parentWidth * 0.17)));
  return { width, height: Math.round((width * 9) / 16) };
}

/** The overlay's status while a running recorder delivers nothing. */
export const NOT_RECORDING_TEXT = '未在录像';

const clamp = (value: number, low: number, high: number) => Math.min(Math.max(value, low), Math.max(low, high));

export function overlayStatusText(p: {
  busy: boolean;
  recording: boolean;
  recordingPaused: boolean;
  recordingStopped: boolean;
  recordingSilent?: boolean;
}): string {
  if (p.busy) return '正在更新录制状态';
  if (p.recording && p.recordingSilent) return NOT_RECORDING_TEXT;
  if (p.recording) return '录制中';
  if (p.recordingPaused) return '录制已暂停';
  if (p.recordingStopped) return '录制已停止';
  return '摄像头预览';
}

export function CameraOverlay(props: CameraOverlayProps) {
  const boxRef = useRef<HTMLDivElement>(null);
  const videoRef = useRef<HTMLVideoElement>(null);
  const [size, setSize] = useState({ width: 224, height: 126 });
  const [pos, setPos] = useState({ left: 12, top: 92 });
  const drag = useRef<{ dx: number; dy: number; id: number } | null>(null);
  const [busy, setBusy] = useState(false);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const latest = useRef(props);
  useLayoutEffect(() => {
    latest.current = props;
  });

  useEffect(() => {
    let alive = true;
    let stream: MediaStream | null = null;
    // The element as mounted: by the time this effect is cleaned up the ref may already be empty.
    const shownIn = videoRef.current;
    const acquire = latest.current.acquire ?? (() => acquireLessonMedia());
    acquire()
      .then((got) => {
        if (!alive) {
          for (const track of got.getTracks()) track.stop();
          return;
        }
        stream = got;
        const video = videoRef.current;
        if (video) {
          video.srcObject = got;
          video.play()?.catch((err: unknown) => console.warn('摄像头预览自动播放失败：', err));
        }
        void latest.current.onStream(got);
      })
      .catch((err: unknown) => console.warn('摄像头获取失败：', err));
    return () => {
      alive = false;
      stopLiveVideo(shownIn, stream);
    };
  }, []);

  // Follows the parent's size; a dragged position is held inside it again.
  useLayoutEffect(() => {
    const parent = boxRef.current?.parentElement;
    if (!parent) return;
    const fit = () => {
      const next = overlaySize(parent.clientWidth);
      setSize(next);
      setPos((p) => ({
        left: clamp(p.left, 0, parent.clientWidth - next.width),
        top: clamp(p.top, 0, parent.clientHeight - next.height),
      }));
    };
    fit();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(fit);
    observer.observe(parent);
    return () => observer.disconnect();
  }, []);

  const run = useCallback(
    async (action: () => void | Promise<void>) => {
      if (busy) return;
      setBusy(true);
      try {
        await action();
      } finally {
        setBusy(false);
      }
    },
    [busy],
  );

  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || (e.target as HTMLElement).closest('button')) return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    drag.current = { dx: e.clientX - pos.left, dy: e.clientY - pos.top, id: e.pointerId };
  };
  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    const parent = boxRef.current?.parentElement;
    if (!drag.current || drag.current.id !== e.pointerId || !parent) return;
    setPos({
      left: clamp(e.clientX - drag.current.dx, 0, parent.clientWidth - size.width),
      top: clamp(e.clientY - drag.current.dy, 0, parent.clientHeight - size.height),
    });
  };
  const endDrag = () => {
    drag.current = null;
  };

  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    const onPress = (e: globalThis.PointerEvent) => {
      if (!(e.target as HTMLElement).closest?.('[data-camera-menu]')) close();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') close();
    };
    document.addEventListener('pointerdown', onPress, true);
    window.addEventListener('blur', close);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('pointerdown', onPress, true);
      window.removeEventListener('blur', close);
      document.removeEventListener('keydown', onKey);
    };
  }, [menu]);

  const onContextMenu = (e: MouseEvent<HTMLDivElement>) => {
    e.preventDefault();
    const box = boxRef.current?.getBoundingClientRect();
    const x = e.clientX - (box?.left ?? 0);
    const y = e.clientY - (box?.top ?? 0);
    setMenu({
      x: clamp(x, 8, Math.max(8, size.width - MENU_WIDTH)),
      y: clamp(y, 8, Math.max(8, size.height - MENU_HEIGHT)),
    });
  };

  const status = overlayStatusText({ busy, ...props });
  const dot =
    props.recording && !props.recordingSilent
      ? 'bg-coral-500 animate-pulse'
      : props.recordingPaused
        ? 'bg-sun-500'
        : 'bg-white/40';
  const choose = (action: () => void | Promise<void>) => {
    setMenu(null);
    void run(action);
  };

  return (
    <div
      ref={boxRef}
      data-testid="camera-overlay"
      data-hidden={props.hidden ? 'true' : 'false'}
      className={`absolute z-40 overflow-visible rounded-xl bg-ink-900 shadow-lg ring-1 ring-white/10 ${
        props.hidden ? 'pointer-events-none invisible' : ''
      }`}
      style={{ left: pos.left, top: pos.top, width: size.width, height: size.height }}
      onContextMenu={onContextMenu}
    >
      <video
        ref={videoRef}
        data-testid="camera-preview"
        className="h-full w-full rounded-xl object-cover"
        style={{ transform: 'scaleX(-1)' }}
        autoPlay
        muted
        playsInline
      />
      <div
        className="absolute inset-x-0 top-0 flex h-7 cursor-move items-center gap-1.5 rounded-t-xl bg-ink-900/60 px-2 text-xs text-white"
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={endDrag}
        onPointerCancel={endDrag}
      >
        <Move size={12} aria-hidden />
        <span className={`h-2 w-2 rounded-full ${dot}`} aria-hidden />
        <span className="flex-1 truncate" title="右键可管理录像" data-testid="camera-status">
          {status}
        </span>
        {props.recording || props.recordingPaused ? (
          <button
            type="button"
            className="rounded p-0.5 hover:bg-white/20 disabled:opacity-50"
            title={props.recording ? '暂停视频录制' : '恢复视频录制'}
            aria-label={props.recording ? '暂停视频录制' : '恢复视频录制'}
            disabled={busy}
            onClick={() => void run(props.recording ? props.onPauseRecording : props.onResumeRecording)}
          >
            {busy ? (
              <Loader2 size={12} className="animate-spin" />
            ) : props.recording ? (
              <Pause size={12} />
            ) : (
              <Play size={12} />
            )}
          </button>
        ) : null}
      </div>
      {menu ? (
        <div
          data-camera-menu
          role="menu"
          className="absolute z-50 w-40 rounded-lg bg-white py-1 text-sm text-ink-900 shadow-xl"
          style={{ left: menu.x, top: menu.y }}
        >
          {props.recording || props.recordingPaused ? (
            <>
              <button
                type="button"
                role="menuitem"
                className="block w-full px-3 py-1.5 text-left hover:bg-black/5"
                onClick={() => choose(props.recording ? props.onPauseRecording : props.onResumeRecording)}
              >
                {props.recording ? '暂停录制' : '恢复录制'}
              </button>
              <div className="my-1 h-px bg-black/10" />
            </>
          ) : null}
          <button
            type="button"
            role="menuitem"
            disabled={busy}
            className="flex w-full items-center gap-2 px-3 py-1.5 text-left hover:bg-black/5 disabled:opacity-50"
            onClick={() =>
              choose(async () => {
                await latest.current.onStopRecordingForLesson();
                latest.current.onHide();
              })
            }
          >
            {busy ? <Loader2 size={12} className="animate-spin" /> : null}
            本节不录像
          </button>
          <div className="my-1 h-px bg-black/10" />
          <button
            type="button"
            role="menuitem"
            className="block w-full px-3 py-1.5 text-left hover:bg-black/5"
            onClick={() => {
              setMenu(null);
              props.onHide();
            }}
          >
            关闭录像窗口
          </button>
        </div>
      ) : null}
    </div>
  );
}
