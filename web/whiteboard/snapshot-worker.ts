// The snapshot picture's own thread: it paints the cropped board and the ink onto an offscreen canvas and runs
// the encode ladder there, so redrawing a full page of strokes and encoding it never holds up the pupil's pen.
import { encodeLadder, paintPicture, type PicturePlan, type PictureSurface } from './snapshot-picture';

export interface PictureJob {
  id: number;
  /** The board's crop as the visible canvas showed it, in device pixels; null when it shows only ink. */
  board: ImageBitmap | null;
  plan: PicturePlan;
}

export interface PictureReply {
  /** The job's id; null for a job that could not be read, whose id is unknown. */
  id: number | null;
  /** The data URL, or null when this thread could not make it (the page's thread then tries). */
  url: string | null;
}

// Worker-only globals, not in the page's type library.
declare const FileReaderSync: { new (): { readAsDataURL(blob: Blob): string } };
const scope = self as unknown as {
  onmessage: ((event: MessageEvent<PictureJob>) => void) | null;
  onmessageerror: ((event: MessageEvent) => void) | null;
  postMessage(message: PictureReply): void;
};

const offscreen: PictureSurface<OffscreenCanvas> = {
  white(width, height) {
    const canvas = new OffscreenCanvas(width, height);
    const ctx = canvas.getContext('2d');
    if (!ctx) return null;
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(0, 0, width, height);
    return [canvas, ctx];
  },
  encode: (canvas, type, quality) => canvas.convertToBlob({ type, quality }),
};

async function picture({ board, plan }: PictureJob): Promise<string | null> {
  try {
    const image = board && { image: board, from: { x: 0, y: 0, width: board.width, height: board.height } };
    const canvas = paintPicture(offscreen, image, plan);
    if (!canvas) return null;
    const blob = await encodeLadder(canvas, plan.pngFirst, offscreen);
    return new FileReaderSync().readAsDataURL(blob);
  } finally {
    board?.close();
  }
}

scope.onmessage = (event) => {
  const { id } = event.data;
  picture(event.data).then(
    (url) => scope.postMessage({ id, url }),
    () => scope.postMessage({ id, url: null }),
  );
};

// A job that cannot be read must still be answered, or the page would wait for it until its limit.
scope.onmessageerror = () => scope.postMessage({ id: null, url: null });
