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
  isOverReferenceLimit,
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
  countPages(dataUrl: string): Promise<number>;
  renderPage(dataUrl: string, page: number): Promise<string>;
  convert(file: File): Promise<string>;
  newId(prefix: string): string;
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
    const count = reference.page_count ?? (await effects.countPages(reference.data_url));
    const page = clampPage(requested, count);
    const visited = renderedPage(board.assets(), reference.id, page);
    if (visited) {
      board.update((latest) => withActiveBackground(latest, visited.id));
    } else {
      const picture = await effects.renderPage(reference.data_url, page);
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
      const count = await effects.countPages(dataUrl);
      const reference = importedAsset(kind, file, dataUrl, effects.newId('pdf'), count);
      board.update((latest) => [...latest, reference]);
      board.openPanel();
      await openPdfPage(reference, 1, board, effects);
      return;
    }
    // An Office file joins the board only together with its PDF: a failed conversion adds nothing.
    const original = importedAsset(kind, file, dataUrl, effects.newId(kind));
    const pdfUrl = await effects.convert(file);
    const count = await effects.countPages(pdfUrl);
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

/** How an original reaches the pupil in each form. */
export interface OriginalFileEffects {
  isDesktop(): boolean;
  courseId: string;
  writeCourseBlob(courseId: string, fileName: string, blob: Blob): Promise<string>;
  openPath(path: string): Promise<void>;
  /** Hands the bytes to the browser as a download under the given name. */
  download(blob: Blob, fileName: string): void;
}

/** The name of the desktop's copy of a reference in the course folder. */
export function copyFileName(name: string): string {
  return `reference_${safeFileName(name)}`;
}

export async function openOriginalFile(
  asset: WhiteboardAsset,
  notice: (text: string) => void,
  effects: OriginalFileEffects,
): Promise<void> {
  notice('');
  try {
    const blob = new Blob([dataUrlToBytes(asset.data_url) as BlobPart], {
      type: asset.mime_type || 'application/octet-stream',
    });
    if (effects.isDesktop()) {
      const path = await effects.writeCourseBlob(effects.courseId, copyFileName(asset.name), blob);
      await effects.openPath(path);
    } else {
      effects.download(blob, safeFileName(asset.name));
    }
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
