// The cloud's answer about a record's video, read by the real call over a stubbed fetch.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell } from '../../test/fake-shell';
import { recordVideoOf, RECORD_VIDEO_TEXT } from './record-video';

function stubRecords(status: number, body: unknown) {
  const fetchMock = vi.fn(async () => new Response(JSON.stringify(body), { status }));
  vi.stubGlobal('fetch', fetchMock);
  return fetchMock;
}
const listed = (...records: unknown[]) => ({ ok: true, data: records });

afterEach(() => vi.unstubAllGlobals());

describe("the record's video as the cloud lists it", () => {
  it.each<[string, unknown, string | null]>([
    ['a record holding its video', { record_id: 'rec-1', video: { asset_id: 'asset-9' } }, 'asset-9'],
    ['a record that went in without video', { record_id: 'rec-1', video: null }, null],
    ['a record with no video key', { record_id: 'rec-1' }, null],
    ['a video without an asset (a desktop upload)', { record_id: 'rec-1', video: { key: 'v', size: 3 } }, null],
  ])('%s', async (_name, record, expected) => {
    const fetchMock = stubRecords(200, listed({ record_id: 'rec-0', video: { asset_id: 'other' } }, record));
    expect(await recordVideoOf('rec-1')).toBe(expected);
    expect(fetchMock).toHaveBeenCalledWith('/api/student/records', expect.objectContaining({ credentials: 'include' }));
  });

  it.each<[string, number, unknown, string]>([
    ['the record is not listed', 200, listed({ record_id: 'rec-0', video: null }), RECORD_VIDEO_TEXT.notListed],
    ['the answer is no list', 200, { ok: true, data: {} }, RECORD_VIDEO_TEXT.notListed],
    ['the cloud refuses', 503, { ok: false, error: '服务繁忙' }, '服务繁忙'],
  ])('nobody can tell when %s: it rejects', async (_name, status, body, text) => {
    stubRecords(status, body);
    await expect(recordVideoOf('rec-1')).rejects.toThrow(text);
  });

  it('asks nothing in the desktop form', async () => {
    installFakeShell();
    const fetchMock = stubRecords(200, listed());
    await expect(recordVideoOf('rec-1')).rejects.toThrow(RECORD_VIDEO_TEXT.label);
    expect(fetchMock).not.toHaveBeenCalled();
  });
});
