// A 2D context stand-in for jsdom, which has no canvas drawing: every call is logged per canvas, as are the
// compositing, transform and dash in force when an image is copied or a path is stroked.
import { vi } from 'vitest';

export interface ContextLog {
  calls: string[];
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
    const log = { calls: [] as string[] };
    logs.set(this, log);
    logs.all.push(log);
    let transform = '1,0,0,1,0,0';
    let dash = '';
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
      },
      clearRect: () => log.calls.push('clear'),
      fillRect: () => undefined,
      drawImage: (image: unknown) => {
        const what = image instanceof HTMLCanvasElement ? 'canvas' : 'picture';
        log.calls.push(`drawImage ${what} [${transform}] ${ctx.globalCompositeOperation} dash=${dash}`);
      },
      setLineDash: (segments: number[]) => {
        dash = segments.join(',');
      },
      beginPath: () => undefined,
      moveTo: () => undefined,
      lineTo: () => undefined,
      closePath: () => undefined,
      ellipse: () => undefined,
      stroke: () => log.calls.push(`stroke ${ctx.strokeStyle} ${ctx.globalCompositeOperation} dash=${dash}`),
    };
    contexts.set(this, ctx as unknown as CanvasRenderingContext2D);
    return ctx as unknown as CanvasRenderingContext2D;
  });
  return logs;
}
