import { describe, expect, it } from 'vitest';
import {
  cameraAssets,
  cameraPhotoName,
  clampPage,
  dataUrlToBytes,
  failureText,
  isOverReferenceLimit,
  isPdfReference,
  makeAssetId,
  MAX_REFERENCE_BYTES,
  referenceKind,
  safeFileName,
  shownPage,
  withActiveBackground,
  withNewBackground,
  withoutAsset,
} from './reference-files';
import type { WhiteboardAsset } from './types';

const asset = (id: string, extra: Partial<WhiteboardAsset> = {}): WhiteboardAsset => ({
  id,
  kind: 'background',
  name: id,
  mime_type: 'image/jpeg',
  data_url: 'data:,',
  size: 1,
  ...extra,
});

describe('referenceKind', () => {
  it.each([
    ['photo.JPG', '', 'image'],
    ['photo.jpeg', '', 'image'],
    ['notes', 'image/png', 'image'],
    ['scan.pdf', 'image/jpeg', 'image'], // the type is asked first
    ['book', 'application/pdf', 'pdf'],
    ['book.PDF', '', 'pdf'],
    ['a.doc', '', 'word'],
    ['a.docx', 'application/octet-stream', 'word'],
    ['slides.pptx', '', 'powerpoint'],
    ['slides.ppt', 'application/vnd.ms-powerpoint', 'powerpoint'],
    ['table.exls', 'text/plain', 'spreadsheet'],
    ['table.xls', '', 'spreadsheet'],
    ['table.xlsx', '', 'spreadsheet'],
    ['table.exl', '', 'spreadsheet'],
    // The Office kinds go by extension only: their types alone are not enough.
    ['report', 'application/msword', null],
    ['deck', 'application/vnd.ms-powerpoint', null],
    ['docx', '', 'word'], // a name without "." counts whole
    ['archive.zip', '', null],
    ['picture.gif', 'image/gif', null],
  ])('%s of type "%s" is %s', (name, type, kind) => {
    expect(referenceKind(name, type)).toBe(kind);
  });
});

describe('the size limit', () => {
  it('takes a file of exactly 15 MiB and refuses one byte more', () => {
    expect(MAX_REFERENCE_BYTES).toBe(15_728_640);
    expect(isOverReferenceLimit(15_728_640)).toBe(false);
    expect(isOverReferenceLimit(15_728_641)).toBe(true);
  });
});

describe('dataUrlToBytes', () => {
  const text = (bytes: Uint8Array) => new TextDecoder().decode(bytes);
  it.each([
    ['data:application/pdf;base64,JVBERi0=', '%PDF-'],
    ['DATA:X;BASE64,JVBERi0', '%PDF-'], // header in any case; missing "=" is fine
    ['data:;base64, JVBE\nRi0= ', '%PDF-'], // white space anywhere in the payload
    ['data:;base64,QUJDR', 'ABC'], // floor(6 × 5 / 8) = 3 bytes
    ['data:text/plain,a%20b%E4%BD%A0', 'a b你'],
    ['data:text/plain;charset=utf-8,', ''],
    ['data:;base64,', ''],
  ])('%s gives "%s"', (url, expected) => {
    expect(text(dataUrlToBytes(url))).toBe(expected);
  });

  it('gives binary bytes unchanged', () => {
    expect([...dataUrlToBytes('data:;base64,AP8Q')]).toEqual([0, 255, 16]);
  });

  it.each([
    ['no comma at all', '文件数据格式无效'],
    ['data:;base64,AB*C', 'Base64 文件数据格式无效'],
    ['data:;base64,AB=C', 'Base64 文件数据格式无效'],
    ['data:;base64,AB-_', 'Base64 文件数据格式无效'],
  ])('%s fails with %s', (url, message) => {
    expect(() => dataUrlToBytes(url)).toThrow(message);
  });
});

describe('safeFileName', () => {
  it.each([
    ['a/b:c.pdf', 'a_b_c.pdf'],
    ['a\\\\//b.pdf', 'a_b.pdf'],
    ['what?*"<>|.docx', 'what_.docx'],
    ['..\\..\\config.json', '____config.json'],
    ['report...final..pdf', 'report_final_pdf'],
    ['  讲义 第1课.pdf  ', '讲义 第1课.pdf'],
    ['   ', 'reference-file'],
    ['', 'reference-file'],
    ['a.b.c', 'a.b.c'],
    // Control characters and broken surrogate halves, which the course folder refuses in a file name.
    ['a\u0000b.pdf', 'a_b.pdf'],
    ['第1课\r\n讲义.pdf', '第1课_讲义.pdf'],
    ['a\u007f\u0085\u001b.pdf', 'a_.pdf'],
    ['a\ud800.pdf', 'a_.pdf'],
    ['😀.pdf', '😀.pdf'],
    ['讲义.pdf\n', '讲义.pdf'],
    ['\t\n', 'reference-file'],
  ])('%j becomes %j', (name, expected) => {
    expect(safeFileName(name)).toBe(expected);
  });
});

describe('makeAssetId', () => {
  it('joins the prefix, the epoch milliseconds and up to seven base-36 characters', () => {
    expect(makeAssetId('pdf-page', 1_700_000_000_123, 0.5)).toBe('pdf-page-1700000000123-i');
    const id = makeAssetId('image');
    expect(id).toMatch(/^image-\d{13}-[0-9a-z]{1,7}$/);
    expect(makeAssetId('x', 1, 0.123456789).split('-')[2]).toHaveLength(7);
  });

  it('gives two files chosen in the same millisecond different ids', () => {
    const ids = new Set(Array.from({ length: 50 }, () => makeAssetId('pdf', 42)));
    expect(ids.size).toBe(50);
  });
});

describe('changes of the asset list', () => {
  const reference = asset('pdf-1', { kind: 'reference', mime_type: 'application/pdf' });
  const list = [
    asset('image-1', { active: true }),
    reference,
    asset('page-1', { source_id: 'pdf-1', page: 1, active: false }),
    asset('page-2', { source_id: 'pdf-1', page: 2, active: false }),
    asset('photo', { kind: 'reference' }),
    asset('photo-bg', { source_id: 'photo', active: false }),
  ];

  it('appends a new background as the only active one and leaves references in place', () => {
    const next = withNewBackground(list, asset('image-2', { active: false }));
    expect(next.map((a) => a.id)).toEqual([...list.map((a) => a.id), 'image-2']);
    expect(next.filter((a) => a.active).map((a) => a.id)).toEqual(['image-2']);
    expect(next[1]).toBe(reference);
  });

  it('makes exactly the chosen background active', () => {
    const next = withActiveBackground(list, 'page-2');
    expect(next.filter((a) => a.active).map((a) => a.id)).toEqual(['page-2']);
    expect(next.filter((a) => a.kind === 'reference')).toEqual([reference, list[4]]);
  });

  it('deletes a PDF with every page rendered from it, and a photo with its background', () => {
    expect(withoutAsset(list, 'pdf-1').map((a) => a.id)).toEqual(['image-1', 'photo', 'photo-bg']);
    expect(withoutAsset(list, 'photo').map((a) => a.id)).toEqual(['image-1', 'pdf-1', 'page-1', 'page-2']);
  });

  it('deletes one rendered page alone', () => {
    expect(withoutAsset(list, 'page-1').map((a) => a.id)).toEqual(['image-1', 'pdf-1', 'page-2', 'photo', 'photo-bg']);
  });

  it('shows the page of the active rendered background, else page 1', () => {
    expect(shownPage(list, reference)).toBe(1);
    expect(shownPage(withActiveBackground(list, 'page-2'), reference)).toBe(2);
  });
});

describe('clampPage', () => {
  it.each([
    [0, 3, 1],
    [-4, 3, 1],
    [1, 3, 1],
    [3, 3, 3],
    [9, 3, 3],
    [2.7, 3, 2],
    [5, 0, 1],
  ])('page %d of %d opens %d', (page, count, expected) => {
    expect(clampPage(page, count)).toBe(expected);
  });
});

describe('records', () => {
  it('tells a PDF reference by its type or name', () => {
    expect(isPdfReference(asset('a', { kind: 'reference', mime_type: 'application/pdf', name: 'x' }))).toBe(true);
    expect(isPdfReference(asset('a', { kind: 'reference', mime_type: '', name: 'Notes.PDF' }))).toBe(true);
    expect(isPdfReference(asset('a', { kind: 'reference', mime_type: 'application/msword', name: 'a.doc' }))).toBe(
      false,
    );
    expect(isPdfReference(asset('a', { kind: 'background', mime_type: 'application/pdf' }))).toBe(false);
  });

  it('names a camera photo by local time and sizes it from its Base64 text', () => {
    const at = new Date(2026, 0, 5, 9, 7, 3);
    expect(cameraPhotoName(at)).toBe('课堂拍照_20260105_090703.jpg');
    const [photo, background] = cameraAssets('data:image/jpeg;base64,QUJDRA==', at, { photo: 'p', background: 'b' });
    expect(photo).toMatchObject({ id: 'p', kind: 'reference', mime_type: 'image/jpeg', size: 6 });
    expect(background).toMatchObject({ id: 'b', kind: 'background', source_id: 'p', active: true, size: 6 });
    expect(background.name).toBe(photo.name);
  });

  it('words a failure as the pupil reads it', () => {
    expect(failureText('Office 文件转换失败')).toBe('Office 文件转换失败');
    expect(failureText(new Error('文件读取失败'))).toBe('Error: 文件读取失败');
    expect(failureText(new TypeError('x'))).toBe('TypeError: x');
    expect(failureText(7)).toBe('7');
  });
});
