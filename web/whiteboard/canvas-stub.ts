// A 2D context stand-in for jsdom, which has no canvas drawing: every call is logged per canvas, as are the
// compositing, transform and dash in force when an image is copied or a path is stroked, and the device pixels each
// clear or copy covers.
import { vi } from 'vitest';

interface Area {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface ContextLog {
  calls: string[];
  /** The device-pixel rectangle of each clear and image copy, in order, inside the clip in force; null for a stroke. */
  touched: (Area | null)[];
}

/** The log of each canvas, and in `all` the logs of every canvas, off-screen ones included. */
export type ContextLogs = WeakMap<HTMLCanvasElement, ContextLog> & { all: ContextLog[] };

export function stubCanvasContexts(): ContextLogs {
  const logs = Object.assign(new WeakMap<HTMLCanvasElement, ContextLog>(), { all: [] as ContextLog[] });
  const contexts = new WeakMap<HTMLCanvasElement, CanvasRenderingContext2D>();
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement) {
    // Like a browser, one canvas has one context.
    const known = contexts.get(this);
    if (known) return known;
    const log: ContextLog = { calls: [], touched: [] };
    logs.set(this, log);
    logs.all.push(log);
    let transform = '1,0,0,1,0,0';
    let matrix = [1, 0, 0, 1, 0, 0];
    let dash = '';
    let clip: Area | null = null;
    let pathRect: Area | null = null;
    const saved: { matrix: number[]; dash: string; clip: Area | null; gco: string }[] = [];
    // Device pixels of a rectangle given in the current transform (scale and translation only), cut to the clip.
    const touch = (x: number, y: number, width: number, height: number) => {
      const [a, , , d, e, f] = matrix;
      let r = { x: a * x + e, y: d * y + f, width: a * width, height: d * height };
      if (clip) {
        const x0 = Math.max(r.x, clip.x);
        const y0 = Math.max(r.y, clip.y);
        const x1 = Math.min(r.x + r.width, clip.x + clip.width);
        const y1 = Math.min(r.y + r.height, clip.y + clip.height);
        r = { x: x0, y: y0, width: Math.max(0, x1 - x0), height: Math.max(0, y1 - y0) };
      }
      log.touched.push(r);
    };
    const state = { globalCompositeOperation: 'source-over', strokeStyle: '#000000', lineWidth: 1 };
    const ctx = {
      ...state,
      globalAlpha: 1,
      lineCap: 'butt',
      lineJoin: 'miter',
      fillStyle: '',
      imageSmoothingEnabled: true,
      imageSmoothingQuality: 'low',
      setTransform: (...m: number[]) => {
        transform = m.join(',');
        matrix = m;
      },
      save: () => saved.push({ matrix, dash, clip, gco: ctx.globalCompositeOperation }),
      restore: () => {
        const top = saved.pop();
        if (!top) return;
        ({ matrix, dash, clip } = top);
        transform = matrix.join(',');
        ctx.globalCompositeOperation = top.gco;
      },
      rect: (x: number, y: number, width: number, height: number) => {
        const [a, , , d, e, f] = matrix;
        pathRect = { x: a * x + e, y: d * y + f, width: a * width, height: d * height };
      },
      clip: () => {
        clip = pathRect;
        log.calls.push(`clip ${clip ? [clip.x, clip.y, clip.width, clip.height].join(',') : 'none'}`);
      },
      clearRect: (x: number, y: number, width: number, height: number) => {
        log.calls.push('clear');
        touch(x, y, width, height);
      },
      fillRect: () => undefined,
      drawImage: (image: { width: number; height: number }, ...at: number[]) => {
        const what = image instanceof HTMLCanvasElement ? 'canvas' : 'picture';
        log.calls.push(`drawImage ${what} [${transform}] ${ctx.globalCompositeOperation} dash=${dash}`);
        if (at.length === 8) touch(at[4], at[5], at[6], at[7]);
        else touch(at[0], at[1], at[2] ?? image.width, at[3] ?? image.height);
      },
      setLineDash: (segments: number[]) => {
        dash = segments.join(',');
      },
      beginPath: () => {
        pathRect = null;
      },
      moveTo: () => undefined,
      lineTo: () => undefined,
      closePath: () => undefined,
      ellipse: () => undefined,
      stroke: () => {
        log.calls.push(`stroke ${ctx.strokeStyle} ${ctx.globalCompositeOperation} dash=${dash}`);
        log.touched.push(clip);
      },
    };
    contexts.set(this, ctx as unknown as CanvasRenderingContext2D);
    return ctx as unknown as CanvasRenderingContext2D;
  });
  return logs;
}
