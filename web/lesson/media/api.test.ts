// The eight browser media operations as the cloud sees them: paths, bodies, the part upload's address and
// headers, the checksum, and their refusal in the desktop form before any request.
import { Blob as NodeBlob } from 'node:buffer';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell } from '../../test/fake-shell';
import { emptyCheckpoint } from '../db/sessions';
import type { SummaryReport } from '../report/summary-report';
import {
  completeMediaPart,
  completeMediaSession,
  createMediaSession,
  getMediaSession,
  registerMediaPart,
  sha256Hex,
  submitBrowserRecord,
  uploadPartBlob,
  MEDIA_LABELS,
  MEDIA_STALL_LIMIT_MS,
  mediaStallText,
  partUploadLimitMs,
} from './api';

function answer(data: unknown, status = 200) {
  return new Response(JSON.stringify({ ok: status < 300, data, error: status < 300 ? undefined : 'x' }), { status });
}

function stubFetch(...responses: Response[]) {
  const fetchMock = vi.fn<(url: string, init?: RequestInit) => Promise<Response>>(
    async () => responses.shift() ?? answer(null),
  );
  vi.stubGlobal('fetch', fetchMock);
  return fetchMock;
}
const bodyOf = (init?: RequestInit) => JSON.parse(String(init?.body)) as Record<string, unknown>;

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('media session calls', () => {
  it.each([
    [29_999.6, 30_000],
    [-5, 0],
  ])('createMediaSession sends duration %s as %s and answers the session and the asset', async (given, sent) => {
    const fetchMock = stubFetch(answer({ session: { id: 's1', status: 'uploading', parts: [] }, asset: { id: 'a1' } }));
    const result = await createMediaSession({
      recordId: 'r1',
      mimeType: 'video/webm',
      durationMs: given,
      idempotencyKey: 'k',
    });
    expect(result).toEqual({ session: { id: 's1', status: 'uploading', parts: [] }, asset: { id: 'a1' } });
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe('/api/student/media/sessions');
    expect(bodyOf(init)).toEqual({
      record_id: 'r1',
      kind: 'video',
      mime_type: 'video/webm',
      duration_ms: sent,
      idempotency_key: 'k',
    });
  });

  it('reads each answer in its own shape and puts the sequence into the completion path', async () => {
    const part = { id: 'p1', sequence: 3, status: 'committed', sha256: 'ab' };
    const fetchMock = stubFetch(
      answer({ id: 's1', status: 'uploading', parts: [part] }),
      answer({ part, upload_credential: { upload_url: '/u/1' } }),
      answer({ part }),
      answer({ session: { id: 's1', status: 'completed', parts: [] } }),
    );
    expect((await getMediaSession('s1')).parts).toEqual([part]);
    expect(await registerMediaPart('s1', 3, 10)).toEqual({ part, credential: { upload_url: '/u/1' } });
    expect(await completeMediaPart('s1', 3, 10, 'ab')).toEqual(part);
    expect((await completeMediaSession('s1')).status).toBe('completed');
    expect(fetchMock.mock.calls.map(([url, init]) => `${init?.method ?? 'GET'} ${url}`)).toEqual([
      'GET /api/student/media/sessions/s1',
      'POST /api/student/media/sessions/s1/parts',
      'POST /api/student/media/sessions/s1/parts/3/complete',
      'POST /api/student/media/sessions/s1/complete',
    ]);
    expect(bodyOf(fetchMock.mock.calls[2][1])).toEqual({ size: 10, sha256: 'ab' });
  });

  it('submitBrowserRecord sends the draft body with the end, the report and skip_video false by default', async () => {
    const fetchMock = stubFetch(answer({ record_id: 'r1', submission_status: 'submitted' }));
    const result = await submitBrowserRecord({
      recordId: 'r1',
      revision: 4,
      courseId: 'c1',
      checkpoint: emptyCheckpoint('2025-03-01T08:00:00.000Z'),
      endedAt: '2025-03-01T09:00:00.000Z',
      summaryReport: { score: 80 } as SummaryReport,
    });
    expect(result).toEqual({ recordId: 'r1', submissionStatus: 'submitted' });
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe('/api/student/records/r1/submit');
    expect(bodyOf(init)).toMatchObject({
      revision: 4,
      started_at: '2025-03-01T08:00:00.000Z',
      ended_at: '2025-03-01T09:00:00.000Z',
      summary_report: { score: 80 },
      skip_video: false,
    });
  });
});

describe('uploadPartBlob', () => {
  it('puts to the page origin for a relative address, with the credential headers but Content-Length, no credentials', async () => {
    const fetchMock = stubFetch(new Response('', { status: 200 }));
    const blob = new Blob(['abc']);
    await uploadPartBlob(
      { upload_url: '/upload/x', method: '', headers: { 'Content-Type': 'video/webm', 'content-LENGTH': '3' } },
      blob,
    );
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe(`${window.location.origin}/upload/x`);
    expect(init?.method).toBe('PUT');
    expect(init?.credentials).toBe('omit');
    expect([...new Headers(init?.headers).entries()]).toEqual([['content-type', 'video/webm']]);
    expect(init?.body).toBe(blob);
  });

  it('keeps an absolute address and fails with the status', async () => {
    const fetchMock = stubFetch(new Response('no', { status: 403 }));
    await expect(uploadPartBlob({ upload_url: 'HTTP://127.0.0.1:9/p', method: 'POST' }, new Blob([]))).rejects.toThrow(
      '媒体分段上传失败（403）',
    );
    expect(fetchMock.mock.calls[0][0]).toBe('HTTP://127.0.0.1:9/p');
    expect(fetchMock.mock.calls[0][1]?.method).toBe('POST');
  });
});

it('sha256Hex of an empty blob is the digest of empty input', async () => {
  // jsdom's Blob cannot be read; the page's Blob can, as Node's can.
  expect(await sha256Hex(new NodeBlob([]) as Blob)).toBe(
    'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855',
  );
});

it.each([
  ['媒体分段上传', () => createMediaSession({ recordId: 'r', mimeType: 'm', durationMs: 1, idempotencyKey: 'k' })],
  ['媒体会话恢复', () => getMediaSession('s')],
  ['媒体分段登记', () => registerMediaPart('s', 0, 1)],
  ['媒体 Blob 上传', () => uploadPartBlob({ upload_url: '/x' }, new Blob([]))],
  ['媒体完整性校验', () => sha256Hex(new Blob([]))],
  ['媒体分段确认', () => completeMediaPart('s', 0, 1, 'h')],
  ['媒体会话完成', () => completeMediaSession('s')],
  [
    '浏览器课堂提交',
    () =>
      submitBrowserRecord({
        recordId: 'r',
        revision: 1,
        courseId: 'c',
        checkpoint: emptyCheckpoint(),
        endedAt: '',
        summaryReport: {} as SummaryReport,
      }),
  ],
])('in the desktop form %s refuses before any request', async (label, call) => {
  installFakeShell();
  const fetchMock = stubFetch();
  await expect(call()).rejects.toThrow(`${label} 仅用于浏览器课堂。`);
  expect(fetchMock).not.toHaveBeenCalled();
});

describe('stalled connections', () => {
  // A fetch over a stalled connection: it settles only when its signal aborts.
  function stallFetch() {
    const fetchMock = vi.fn(
      (_url: string, init?: RequestInit) =>
        new Promise<Response>((_resolve, reject) =>
          init?.signal?.addEventListener('abort', () => reject(init.signal?.reason)),
        ),
    );
    vi.stubGlobal('fetch', fetchMock);
    return fetchMock;
  }
  const record = {
    recordId: 'r',
    revision: 1,
    courseId: 'c',
    checkpoint: emptyCheckpoint(),
    endedAt: '',
    summaryReport: {} as SummaryReport,
  };
  const calls: [keyof typeof MEDIA_LABELS, () => Promise<unknown>][] = [
    [
      'createMediaSession',
      () => createMediaSession({ recordId: 'r', mimeType: 'm', durationMs: 1, idempotencyKey: 'k' }),
    ],
    ['getMediaSession', () => getMediaSession('s')],
    ['registerMediaPart', () => registerMediaPart('s', 0, 1)],
    ['uploadPartBlob', () => uploadPartBlob({ upload_url: '/u/1' }, new Blob(['x']))],
    ['completeMediaPart', () => completeMediaPart('s', 0, 1, 'h')],
    ['completeMediaSession', () => completeMediaSession('s')],
    ['submitBrowserRecord', () => submitBrowserRecord(record)],
  ];

  afterEach(() => {
    vi.useRealTimers();
  });

  it.each(calls)('%s fails with its own text after the stall limit, and its request is aborted', async (op, call) => {
    vi.useFakeTimers();
    const fetchMock = stallFetch();
    let failure: unknown = null;
    const running = call().catch((err: unknown) => (failure = err));
    const limit = op === 'uploadPartBlob' ? partUploadLimitMs(1) : MEDIA_STALL_LIMIT_MS;
    await vi.advanceTimersByTimeAsync(limit - 1);
    expect(failure).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    await running;
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe(mediaStallText(op));
    expect((failure as Error).message.startsWith(MEDIA_LABELS[op])).toBe(true);
    expect(fetchMock).toHaveBeenCalledTimes(1);
    expect(fetchMock.mock.calls[0][1]?.signal?.aborted).toBe(true);
  });

  it('the texts are told apart: each names its own step', () => {
    const texts = calls.map(([op]) => mediaStallText(op));
    expect(new Set(texts).size).toBe(calls.length);
  });

  it("a part's limit grows with its size, so a few megabytes on a slow uplink are not cut at the stall limit", async () => {
    vi.useFakeTimers();
    stallFetch();
    const size = 4 * 1024 * 1024;
    let failure: unknown = null;
    const running = uploadPartBlob({ upload_url: '/u/1' }, { size } as Blob).catch((err: unknown) => (failure = err));
    // At about 1 Mbit/s a 4 MB part takes some 32 s: it is still allowed past the plain stall limit.
    expect(partUploadLimitMs(size)).toBe(MEDIA_STALL_LIMIT_MS + 32_000);
    await vi.advanceTimersByTimeAsync(MEDIA_STALL_LIMIT_MS + 31_000);
    expect(failure).toBeNull();
    await vi.advanceTimersByTimeAsync(1000);
    await running;
    expect((failure as Error).message).toBe(mediaStallText('uploadPartBlob'));
  });
});
