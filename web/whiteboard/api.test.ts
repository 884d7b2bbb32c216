import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { installFakeShell } from '../test/fake-shell';
import { CONVERT_TIMEOUT_TEXT, convertOfficeDocument } from './api';

let fetchMock: ReturnType<typeof vi.fn>;

beforeEach(() => {
  fetchMock = vi.fn(
    async () => new Response(JSON.stringify({ ok: true, data: { data_url: 'data:application/pdf;base64,JVBERi0=' } })),
  );
  vi.stubGlobal('fetch', fetchMock);
});
afterEach(() => vi.unstubAllGlobals());

function officeFile(bytes: number[], name: string, type: string): File {
  const file = new File([new Uint8Array(bytes)], name, { type });
  // jsdom's File cannot read itself back as bytes.
  Object.defineProperty(file, 'arrayBuffer', { value: async () => new Uint8Array(bytes).buffer });
  return file;
}

it('desktop: hands the bytes over as Base64 with the name and the type, and answers the command text', async () => {
  const shell = installFakeShell();
  shell.invoke.mockImplementation(async () => 'data:application/pdf;base64,QQ==');
  const file = officeFile([0, 255, 16, 65], '讲义.docx', '');
  await expect(convertOfficeDocument(file)).resolves.toBe('data:application/pdf;base64,QQ==');
  expect(shell.invoke).toHaveBeenCalledWith(
    'convert_office_document',
    { fileName: '讲义.docx', mime: '', bytesB64: 'AP8QQQ==' },
    undefined,
  );
  expect(fetchMock).not.toHaveBeenCalled();
});

it('browser: posts a form whose one part "file" is the file under its own name, without a JSON type', async () => {
  const file = officeFile([1, 2, 3], 'slides.pptx', 'application/vnd.ms-powerpoint');
  await expect(convertOfficeDocument(file)).resolves.toBe('data:application/pdf;base64,JVBERi0=');
  const [url, init] = fetchMock.mock.calls[0] as [string, RequestInit];
  expect(url).toBe('/api/student/whiteboard/convert');
  expect(init.method).toBe('POST');
  const form = init.body as FormData;
  expect([...form.keys()]).toEqual(['file']);
  expect((form.get('file') as File).name).toBe('slides.pptx');
  expect(new Headers(init.headers).has('Content-Type')).toBe(false);
});

it('browser: a refusal rejects with the cloud error, and an answer without the PDF gives no data URL', async () => {
  const file = officeFile([1], 'a.doc', '');
  fetchMock.mockResolvedValueOnce(
    new Response(JSON.stringify({ ok: false, error: '文档转换服务繁忙' }), { status: 503 }),
  );
  await expect(convertOfficeDocument(file)).rejects.toThrow('文档转换服务繁忙');
  fetchMock.mockResolvedValueOnce(new Response(JSON.stringify({ ok: true, data: {} })));
  await expect(convertOfficeDocument(file)).resolves.toBeUndefined();
});

it('browser: a conversion refused with 401 whose token refresh never answers is given up at the same 120 s', async () => {
  vi.useFakeTimers();
  try {
    let refreshSignal: AbortSignal | undefined;
    fetchMock.mockImplementationOnce(async () => new Response('{}', { status: 401 }));
    fetchMock.mockImplementationOnce(
      (_url: string, init: RequestInit) =>
        new Promise((_resolve, reject) => {
          refreshSignal = init.signal ?? undefined;
          refreshSignal?.addEventListener('abort', () =>
            reject(new DOMException('The operation was aborted.', 'AbortError')),
          );
        }),
    );
    const outcome = convertOfficeDocument(officeFile([1], 'a.docx', '')).then(
      () => 'resolved',
      (error: Error) => error.message,
    );
    await vi.advanceTimersByTimeAsync(119_999);
    expect(fetchMock.mock.calls.map(([url]) => url)).toEqual(['/api/student/whiteboard/convert', '/api/auth/refresh']);
    expect(refreshSignal?.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await outcome).toBe(CONVERT_TIMEOUT_TEXT);
    expect(refreshSignal?.aborted).toBe(true);
    expect(fetchMock).toHaveBeenCalledTimes(2);
  } finally {
    vi.useRealTimers();
  }
});

it('browser: a conversion that never answers is given up after 120 s with a text of its own', async () => {
  vi.useFakeTimers();
  try {
    let signal: AbortSignal | undefined;
    fetchMock.mockImplementationOnce(
      (_url: string, init: RequestInit) =>
        new Promise((_resolve, reject) => {
          signal = init.signal ?? undefined;
          signal?.addEventListener('abort', () => reject(new DOMException('The operation was aborted.', 'AbortError')));
        }),
    );
    const converting = convertOfficeDocument(officeFile([1], 'a.docx', ''));
    const outcome = converting.then(
      () => 'resolved',
      (error: Error) => error.message,
    );
    await vi.advanceTimersByTimeAsync(119_999);
    expect(signal?.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await outcome).toBe('Office 文件转换超时，请稍后重试');
    expect(signal?.aborted).toBe(true);
  } finally {
    vi.useRealTimers();
  }
});
