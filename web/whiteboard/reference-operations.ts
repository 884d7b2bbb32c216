// The operations of the reference documents: importing a file, opening a PDF's page as the background, and
// opening or downloading an imported file's original. They run across awaits (reading, conversion, page
// rendering), so every change of the asset list is made from the board's latest list at the moment of the
// change, never from a copy taken when the operation began: a reference added meanwhile must not vanish
// when a slow page render lands.
import {
  clampPage,
  convertedPdfAsset,
  dataUrlToBytes,
  failureText,
  FILE_TOO_LARGE_TEXT,
  importedAsset,
  isEmptyDataUrl,
  isOverReferenceLimit,
  NO_PAGE_CANVAS_TEXT,
  pdfPageAsset,
  referenceKind,
  renderedPage,
  safeFileName,
  UNSUPPORTED_FILE_TEXT,
  withActiveBackground,
  withNewBackground,
} from './reference-files';
import type { WhiteboardAsset } from './types';

export const IMPORT_FAILED_PREFIX = '文件导入失败：';
export const PAGE_FAILED_PREFIX = 'PDF 页面载入失败：';
export const OPEN_FAILED_PREFIX = '参考文件打开失败：';

/**
 * The longest a PDF's page count or one page's picture may take. A document that keeps the renderer busy
 * would otherwise hold the board busy (import, camera and paging disabled) until a reload.
 */
export const PDF_WORK_LIMIT_MS = 60_000;
export const PDF_TIMEOUT_TEXT = 'PDF 处理超时，请稍后重试';

/**
 * Runs `work` with a signal that is aborted when `ms` pass first; the result then rejects with `text` at once,
 * whatever the work does with the abort.
 */
export function withinLimit<T>(work: (signal: AbortSignal) => Promise<T>, ms: number, text: string): Promise<T> {
  const controller = new AbortController();
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => {
      controller.abort();
      reject(new Error(text));
    }, ms);
    work(controller.signal).then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

/** What the operations do to the board and its panel. */
export interface ReferenceBoard {
  /** The latest asset list. */
  assets(): readonly WhiteboardAsset[];
  /** One replace step, computed from the latest list. */
  update(change: (latest: readonly WhiteboardAsset[]) => WhiteboardAsset[]): void;
  setBusy(busy: boolean): void;
  /** Shows a failure; an empty text clears the notice. */
  notice(text: string): void;
  setPageText(referenceId: string, text: string): void;
  openPanel(): void;
}

/** The work that reaches outside the board. */
export interface ReferenceEffects {
  readFile(file: File): Promise<string>;
  /** The signal is aborted when the limit passes: the work is then given up. */
  countPages(dataUrl: string, signal: AbortSignal): Promise<number>;
  renderPage(dataUrl: string, page: number, signal: AbortSignal): Promise<string>;
  convert(file: File): Promise<string>;
  newId(prefix: string): string;
}

function countPages(dataUrl: string, effects: ReferenceEffects): Promise<number> {
  return withinLimit((signal) => effects.countPages(dataUrl, signal), PDF_WORK_LIMIT_MS, PDF_TIMEOUT_TEXT);
}

export async function openPdfPage(
  reference: WhiteboardAsset,
  requested: number,
  board: ReferenceBoard,
  effects: ReferenceEffects,
): Promise<void> {
  board.setBusy(true);
  board.notice('');
  try {
    const count = reference.page_count ?? (await countPages(reference.data_url, effects));
    const page = clampPage(requested, count);
    const visited = renderedPage(board.assets(), reference.id, page);
    if (visited) {
      board.update((latest) => withActiveBackground(latest, visited.id));
    } else {
      const picture = await withinLimit(
        (signal) => effects.renderPage(reference.data_url, page, signal),
        PDF_WORK_LIMIT_MS,
        PDF_TIMEOUT_TEXT,
      );
      // A canvas too large for the browser encodes to nothing: no blank page is kept as if it were rendered.
      if (isEmptyDataUrl(picture)) throw new Error(NO_PAGE_CANVAS_TEXT);
      // The file may have been deleted while its page rendered: a page of nothing is not laid on the board.
      if (!board.assets().some((asset) => asset.id === reference.id)) return;
      const background = pdfPageAsset(reference, page, count, picture, effects.newId('pdf-page'));
      board.update((latest) => withNewBackground(latest, background));
    }
    board.setPageText(reference.id, String(page));
  } catch (error) {
    board.notice(PAGE_FAILED_PREFIX + failureText(error));
  } finally {
    board.setBusy(false);
  }
}

export async function importReferenceFile(file: File, board: ReferenceBoard, effects: ReferenceEffects): Promise<void> {
  const kind = referenceKind(file.name, file.type);
  if (!kind) {
    board.notice(UNSUPPORTED_FILE_TEXT);
    return;
  }
  if (isOverReferenceLimit(file.size)) {
    board.notice(FILE_TOO_LARGE_TEXT);
    return;
  }
  board.setBusy(true);
  board.notice('');
  try {
    const dataUrl = await effects.readFile(file);
    if (kind === 'image') {
      const background = importedAsset(kind, file, dataUrl, effects.newId('image'));
      board.update((latest) => withNewBackground(latest, background));
      return;
    }
    if (kind === 'pdf') {
      const count = await countPages(dataUrl, effects);
      const reference = importedAsset(kind, file, dataUrl, effects.newId('pdf'), count);
      board.update((latest) => [...latest, reference]);
      board.openPanel();
      await openPdfPage(reference, 1, board, effects);
      return;
    }
    // An Office file joins the board only together with its PDF: a failed conversion adds nothing.
    const original = importedAsset(kind, file, dataUrl, effects.newId(kind));
    const pdfUrl = await effects.convert(file);
    const count = await countPages(pdfUrl, effects);
    const converted = convertedPdfAsset(file.name, pdfUrl, count, effects.newId('converted-pdf'));
    board.update((latest) => [...latest, original, converted]);
    board.openPanel();
    await openPdfPage(converted, 1, board, effects);
  } catch (error) {
    board.notice(IMPORT_FAILED_PREFIX + failureText(error));
  } finally {
    board.setBusy(false);
  }
}

/**
 * The desktop's opens under way, by the course file each writes. Two writes of one file at once would
 * interleave their slices into a copy of neither, so a second press on the same reference while its copy is
 * written joins that open, and another reference of the same name waits for it to end.
 */
export function createOpenQueue() {
  const running = new Map<string, { id: string; done: Promise<void> }>();
  return (file: string, id: string, open: () => Promise<void>): Promise<void> => {
    const current = running.get(file);
    if (current?.id === id) return current.done;
    const done = (current?.done ?? Promise.resolve()).then(open);
    running.set(file, { id, done });
    const settle = () => {
      if (running.get(file)?.done === done) running.delete(file);
    };
    done.then(settle, settle);
    return done;
  };
}

export type OpenQueue = ReturnType<typeof createOpenQueue>;

/** How an original reaches the pupil in each form. */
export interface OriginalFileEffects {
  isDesktop(): boolean;
  courseId: string;
  writeCourseBlob(courseId: string, fileName: string, blob: Blob): Promise<string>;
  openPath(path: string): Promise<void>;
  /** Hands the bytes to the browser as a download under the given name. */
  download(blob: Blob, fileName: string): void;
  /** One open per course file at a time; shared by every board of the page. */
  opens: OpenQueue;
}

/** The name of the desktop's copy of a reference in the course folder. */
export function copyFileName(name: string): string {
  return `reference_${safeFileName(name)}`;
}

function originalBlob(asset: WhiteboardAsset): Blob {
  return new Blob([dataUrlToBytes(asset.data_url) as BlobPart], {
    type: asset.mime_type || 'application/octet-stream',
  });
}

export async function openOriginalFile(
  asset: WhiteboardAsset,
  notice: (text: string) => void,
  effects: OriginalFileEffects,
): Promise<void> {
  notice('');
  if (effects.isDesktop()) {
    const fileName = copyFileName(asset.name);
    return effects.opens(`${effects.courseId}/${fileName}`, asset.id, async () => {
      try {
        const path = await effects.writeCourseBlob(effects.courseId, fileName, originalBlob(asset));
        await effects.openPath(path);
      } catch (error) {
        notice(OPEN_FAILED_PREFIX + failureText(error));
      }
    });
  }
  try {
    effects.download(originalBlob(asset), safeFileName(asset.name));
  } catch (error) {
    notice(OPEN_FAILED_PREFIX + failureText(error));
  }
}

/** A temporary link to a temporary object URL, clicked once and taken away at once. */
export function downloadBlob(blob: Blob, fileName: string): void {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  link.style.display = 'none';
  document.body.appendChild(link);
  try {
    link.click();
  } finally {
    link.remove();
    URL.revokeObjectURL(url);
  }
}
