// PDF pages through pdf.js: the page count of a document and one page rendered into a JPEG picture. The
// renderer is loaded on first use, once for the application's life, and runs its parsing in the worker
// packaged with the front end. A document never evaluates text as code (a crafted file must not run script
// in a page that can read the pupil's token), and its loading task is destroyed after every use.
import workerUrl from 'pdfjs-dist/legacy/build/pdf.worker.min.mjs?url';
import { pdfDataUrls } from './pdf-data';
import { dataUrlToBytes, NO_PAGE_CANVAS_TEXT } from './reference-files';

/** The widest page picture in CSS pixels, and the largest scale a page is rendered at. */
const MAX_PAGE_WIDTH = 1600;
const MAX_PAGE_SCALE = 2;
const PAGE_JPEG_QUALITY = 0.9;

type PdfJs = typeof import('pdfjs-dist/legacy/build/pdf.mjs');

let loading: Promise<PdfJs> | null = null;

/** The one shared load of the renderer, its worker pointed at the packaged worker script. */
export function loadPdfJs(): Promise<PdfJs> {
  loading ??= import('pdfjs-dist/legacy/build/pdf.mjs').then(
    (pdfjs) => {
      pdfjs.GlobalWorkerOptions.workerSrc = workerUrl;
      return pdfjs;
    },
    (error: unknown) => {
      // A failed load (a chunk that did not arrive) may succeed on the next use.
      loading = null;
      throw error;
    },
  );
  return loading;
}

type PdfDocument = Awaited<ReturnType<PdfJs['getDocument']>['promise']>;
type PdfWorker = InstanceType<PdfJs['PDFWorker']>;

// One worker for every document: starting one parses its whole script again, which costs seconds on a slow
// machine. Destroying a loading task leaves a worker it was given running.
let sharedWorker: PdfWorker | null = null;

/**
 * Opens the document, runs `work` on it and destroys its loading task. When `signal` aborts, the work is given
 * up: a worker busy with a document cannot take the message that ends the task, so it is ended itself and the
 * next document starts a fresh one.
 */
async function withDocument<T>(
  dataUrl: string,
  signal: AbortSignal | undefined,
  work: (doc: PdfDocument) => Promise<T>,
): Promise<T> {
  const pdfjs = await loadPdfJs();
  signal?.throwIfAborted();
  if (!sharedWorker || sharedWorker.destroyed) sharedWorker = new pdfjs.PDFWorker();
  const worker = sharedWorker;
  const task = pdfjs.getDocument({
    data: dataUrlToBytes(dataUrl),
    worker,
    useWorkerFetch: false,
    isEvalSupported: false,
    // Without them a page set in a font it does not embed loses its text and a JPEG 2000 picture is dropped.
    ...pdfDataUrls(document.baseURI),
    cMapPacked: true,
  });
  let givenUp = false;
  const giveUp = () => {
    givenUp = true;
    if (sharedWorker === worker) sharedWorker = null;
    worker.destroy();
    task.destroy().catch(() => {});
  };
  signal?.addEventListener('abort', giveUp, { once: true });
  try {
    return await work(await task.promise);
  } finally {
    signal?.removeEventListener('abort', giveUp);
    if (!givenUp) await task.destroy();
  }
}

export function countPdfPages(dataUrl: string, signal?: AbortSignal): Promise<number> {
  return withDocument(dataUrl, signal, async (doc) => doc.numPages);
}

/** The render scale of a page that is `width` CSS pixels wide at scale 1. */
export function pageRenderScale(width: number): number {
  return Math.min(MAX_PAGE_SCALE, MAX_PAGE_WIDTH / Math.max(1, width));
}

/** Page `page` (clamped to the document) as a JPEG data URL. */
export function renderPdfPageJpeg(dataUrl: string, page: number, signal?: AbortSignal): Promise<string> {
  return withDocument(dataUrl, signal, async (doc) => {
    const number = Math.min(Math.max(1, Math.trunc(page)), Math.max(1, doc.numPages));
    const pdfPage = await doc.getPage(number);
    const scale = pageRenderScale(pdfPage.getViewport({ scale: 1 }).width);
    const viewport = pdfPage.getViewport({ scale });
    const canvas = document.createElement('canvas');
    canvas.width = Math.ceil(viewport.width);
    canvas.height = Math.ceil(viewport.height);
    const context = canvas.getContext('2d');
    if (!context) throw new Error(NO_PAGE_CANVAS_TEXT);
    const rendering = pdfPage.render({ canvas, canvasContext: context, viewport });
    const cancel = () => rendering.cancel();
    signal?.addEventListener('abort', cancel, { once: true });
    try {
      await rendering.promise;
    } finally {
      signal?.removeEventListener('abort', cancel);
    }
    return canvas.toDataURL('image/jpeg', PAGE_JPEG_QUALITY);
  });
}
