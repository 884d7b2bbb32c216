// Rules of the files laid on the board: which files are taken and as what, the ids and records they become,
// the bytes behind a data URL, safe names for copies, and the changes of the asset list (a new background,
// the chosen background, deletion with everything made from the deleted file).
import type { WhiteboardAsset } from './types';

/** What the file chooser offers, word for word. */
export const REFERENCE_ACCEPT =
  '.jpg,.jpeg,.png,.pdf,.doc,.docx,.ppt,.pptx,.xls,.xlsx,.exl,.exls,image/jpeg,image/png,application/pdf,' +
  'application/msword,application/vnd.openxmlformats-officedocument.wordprocessingml.document,' +
  'application/vnd.ms-powerpoint,application/vnd.openxmlformats-officedocument.presentationml.presentation,' +
  'application/vnd.ms-excel,application/vnd.openxmlformats-officedocument.spreadsheetml.sheet';

/** 15 MiB; a file of exactly this size is still taken. */
export const MAX_REFERENCE_BYTES = 15 * 1024 * 1024;

export const UNSUPPORTED_FILE_TEXT = '支持 JPG、JPEG、PNG、PDF、DOC、DOCX、PPT、PPTX、XLS、XLSX、EXL、EXLS 文件';
export const FILE_TOO_LARGE_TEXT = '文件不能超过 15 MB';
export const READ_FAILED_TEXT = '文件读取失败';
export const BAD_DATA_URL_TEXT = '文件数据格式无效';
export const BAD_BASE64_TEXT = 'Base64 文件数据格式无效';
export const NO_PAGE_CANVAS_TEXT = '无法创建 PDF 页面画布';

export type ReferenceKind = 'image' | 'pdf' | 'word' | 'powerpoint' | 'spreadsheet';

/** The text after the last "." in lower case; a name without "." counts whole. */
export function fileExtension(name: string): string {
  return name.slice(name.lastIndexOf('.') + 1).toLowerCase();
}

/** Decided by type, then extension, in this order; the Office kinds by extension only. */
export function referenceKind(name: string, type: string): ReferenceKind | null {
  const ext = fileExtension(name);
  if (type === 'image/jpeg' || type === 'image/png' || ['jpg', 'jpeg', 'png'].includes(ext)) return 'image';
  if (type === 'application/pdf' || ext === 'pdf') return 'pdf';
  if (ext === 'doc' || ext === 'docx') return 'word';
  if (ext === 'ppt' || ext === 'pptx') return 'powerpoint';
  if (['xls', 'xlsx', 'exl', 'exls'].includes(ext)) return 'spreadsheet';
  return null;
}

export function isOverReferenceLimit(size: number): boolean {
  return size > MAX_REFERENCE_BYTES;
}

/** Prefix, epoch milliseconds and up to seven base-36 characters of a random fraction, joined by "-". */
export function makeAssetId(prefix: string, now: number = Date.now(), random: number = Math.random()): string {
  return `${prefix}-${now}-${random.toString(36).slice(2, 9)}`;
}

/**
 * Runs of path and shell characters become one "_", as do runs of full stops and of control characters (which
 * the course folder refuses in a name, like a half of a surrogate pair, which is no character at all); blank
 * becomes "reference-file".
 */
export function safeFileName(name: string): string {
  const cleaned = name
    .trim()
    .replace(/[\\/:*?"<>|]+/g, '_')
    .replace(/\.{2,}/g, '_')
    .replace(/[\p{Cc}\p{Cs}]+/gu, '_');
  return cleaned === '' ? 'reference-file' : cleaned;
}

const BASE64_ALPHABET = /^[A-Za-z0-9+/]*$/;

/** The bytes behind a data URL: Base64 when its header says so, else the percent-decoded text as UTF-8. */
export function dataUrlToBytes(dataUrl: string): Uint8Array {
  const comma = dataUrl.indexOf(',');
  if (comma < 0) throw new Error(BAD_DATA_URL_TEXT);
  const header = dataUrl.slice(0, comma).toLowerCase();
  const payload = dataUrl.slice(comma + 1).trim();
  if (payload === '') return new Uint8Array(0);
  if (!header.includes(';base64')) return new TextEncoder().encode(decodeURIComponent(payload));
  const b64 = payload.replace(/\s+/g, '').replace(/=+$/, '');
  if (!BASE64_ALPHABET.test(b64)) throw new Error(BAD_BASE64_TEXT);
  // atob wants whole groups; the bytes of a last partial group are what floor(6 × characters / 8) keeps.
  const whole = b64.length % 4 === 1 ? b64.slice(0, -1) : b64;
  const binary = atob(whole + '='.repeat((4 - (whole.length % 4)) % 4));
  const out = new Uint8Array(Math.floor((6 * b64.length) / 8));
  for (let i = 0; i < out.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}

/** A data URL that carries no bytes, as a canvas too large to hold its picture encodes: "data:,". */
export function isEmptyDataUrl(dataUrl: string): boolean {
  const comma = dataUrl.indexOf(',');
  return comma < 0 || dataUrl.slice(comma + 1).trim() === '';
}

/** The file as a data URL; the reader's own error, else "文件读取失败". */
export function readFileAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () =>
      typeof reader.result === 'string' ? resolve(reader.result) : reject(new Error(READ_FAILED_TEXT));
    reader.onerror = () => reject(reader.error ?? new Error(READ_FAILED_TEXT));
    reader.readAsDataURL(file);
  });
}

/** A failure as the pupil reads it: a text unchanged, an error as its name, ": " and its message. */
export function failureText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return `${error.name}: ${error.message}`;
  return String(error);
}

const twoDigits = (n: number) => String(n).padStart(2, '0');

/** "课堂拍照_" + local date and time + ".jpg". */
export function cameraPhotoName(at: Date): string {
  const date = `${at.getFullYear()}${twoDigits(at.getMonth() + 1)}${twoDigits(at.getDate())}`;
  const time = `${twoDigits(at.getHours())}${twoDigits(at.getMinutes())}${twoDigits(at.getSeconds())}`;
  return `课堂拍照_${date}_${time}.jpg`;
}

/** The photo's bytes as estimated from the length of its Base64 text. */
export function cameraPhotoSize(dataUrl: string): number {
  return Math.ceil((dataUrl.length - dataUrl.indexOf(',') - 1) * 0.75);
}

/** A PDF reference: one whose type followed by its name mentions "pdf". */
export function isPdfReference(asset: WhiteboardAsset): boolean {
  return asset.kind === 'reference' && `${asset.mime_type}${asset.name}`.toLowerCase().includes('pdf');
}

// ---- changes of the asset list, each from the latest list ------------------------------------------

/** The background goes to the end as the only active one; references keep their places. */
export function withNewBackground(assets: readonly WhiteboardAsset[], background: WhiteboardAsset): WhiteboardAsset[] {
  const others = assets.map((asset) => (asset.kind === 'background' ? { ...asset, active: false } : asset));
  return [...others, { ...background, active: true }];
}

/** Every background is active exactly when it has the given id; references keep theirs. */
export function withActiveBackground(assets: readonly WhiteboardAsset[], id: string): WhiteboardAsset[] {
  return assets.map((asset) => (asset.kind === 'background' ? { ...asset, active: asset.id === id } : asset));
}

/** The asset and everything made from it (a PDF's rendered pages, a photo's background). */
export function withoutAsset(assets: readonly WhiteboardAsset[], id: string): WhiteboardAsset[] {
  return assets.filter((asset) => asset.id !== id && asset.source_id !== id);
}

/** A page number inside [1, count]. */
export function clampPage(page: number, count: number): number {
  return Math.min(Math.max(1, Math.trunc(page)), Math.max(1, count));
}

/** The background already rendered for a PDF's page, if it was visited before. */
export function renderedPage(
  assets: readonly WhiteboardAsset[],
  sourceId: string,
  page: number,
): WhiteboardAsset | undefined {
  return assets.find((asset) => asset.kind === 'background' && asset.source_id === sourceId && asset.page === page);
}

/** The page a PDF reference shows now: that of its active rendered background, else 1. */
export function shownPage(assets: readonly WhiteboardAsset[], reference: WhiteboardAsset): number {
  const active = assets.find(
    (asset) => asset.kind === 'background' && asset.active === true && asset.source_id === reference.id,
  );
  return active?.page ?? 1;
}

// ---- the records the operations make ----------------------------------------------------------------

export function importedAsset(
  kind: ReferenceKind,
  file: { name: string; type: string; size: number },
  dataUrl: string,
  id: string,
  pageCount?: number,
): WhiteboardAsset {
  if (kind === 'image') {
    return {
      id,
      kind: 'background',
      name: file.name,
      mime_type: file.type || 'image/jpeg',
      data_url: dataUrl,
      size: file.size,
      active: true,
    };
  }
  const asset: WhiteboardAsset = {
    id,
    kind: 'reference',
    name: file.name,
    mime_type: file.type || 'application/octet-stream',
    data_url: dataUrl,
    size: file.size,
  };
  if (kind === 'pdf' && pageCount !== undefined) asset.page_count = pageCount;
  return asset;
}

export function convertedPdfAsset(fileName: string, dataUrl: string, pageCount: number, id: string): WhiteboardAsset {
  return {
    id,
    kind: 'reference',
    name: `${fileName} · PDF 背景`,
    mime_type: 'application/pdf',
    data_url: dataUrl,
    size: dataUrl.length,
    page_count: pageCount,
  };
}

export function pdfPageAsset(
  reference: WhiteboardAsset,
  page: number,
  pageCount: number,
  dataUrl: string,
  id: string,
): WhiteboardAsset {
  return {
    id,
    kind: 'background',
    name: `${reference.name} · 第 ${page} 页`,
    mime_type: 'image/jpeg',
    data_url: dataUrl,
    size: dataUrl.length,
    active: true,
    source_id: reference.id,
    page,
    page_count: pageCount,
  };
}

export function cameraAssets(
  dataUrl: string,
  at: Date,
  ids: { photo: string; background: string },
): [WhiteboardAsset, WhiteboardAsset] {
  const name = cameraPhotoName(at);
  const size = cameraPhotoSize(dataUrl);
  return [
    { id: ids.photo, kind: 'reference', name, mime_type: 'image/jpeg', data_url: dataUrl, size },
    {
      id: ids.background,
      kind: 'background',
      name,
      mime_type: 'image/jpeg',
      data_url: dataUrl,
      size,
      active: true,
      source_id: ids.photo,
    },
  ];
}
