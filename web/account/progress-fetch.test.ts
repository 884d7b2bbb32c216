// The XHR road of a cloud call: the same request a fetch would send, progress of the body and of the answer
// reported, the answer read as a Response, and a failure or an abort ending it as fetch's would.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { apiRequest } from './cloud';
import { fetchWithProgress, NETWORK_FAILURE_TEXT } from './progress-fetch';
import { FetchXhr } from '../test/fetch-xhr';

type BodyListener = ((event?: Pick<ProgressEvent, 'lengthComputable' | 'loaded' | 'total'>) => void) | null;

/** An XHR that the test drives by hand: it keeps what was sent and lets the test fire its events. */
class ScriptedXhr {
  static last: ScriptedXhr | null = null;
  method = '';
  url = '';
  headers: Record<string, string> = {};
  body: unknown = undefined;
  aborted = false;
  withCredentials = false;
  status = 0;
  statusText = '';
  responseText = '';
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  onabort: (() => void) | null = null;
  ontimeout: (() => void) | null = null;
  onprogress: (() => void) | null = null;
  upload: { onloadstart: BodyListener; onprogress: BodyListener } = { onloadstart: null, onprogress: null };
  constructor() {
    ScriptedXhr.last = this;
  }
  open(method: string, url: string) {
    Object.assign(this, { method, url });
  }
  setRequestHeader(name: string, value: string) {
    this.headers[name.toLowerCase()] = value;
  }
  getAllResponseHeaders() {
    return 'content-type: application/json\r\n';
  }
  send(body: unknown) {
    this.body = body;
  }
  abort() {
    this.aborted = true;
    this.onabort?.();
  }
  answer(status: number, text: string) {
    Object.assign(this, { status, responseText: text });
    this.onprogress?.();
    this.onload?.();
  }
}

const xhr = () => ScriptedXhr.last!;

afterEach(() => {
  (globalThis as { XMLHttpRequest: unknown }).XMLHttpRequest = FetchXhr;
  ScriptedXhr.last = null;
  sessionStorage.clear();
});

function useScriptedXhr() {
  (globalThis as { XMLHttpRequest: unknown }).XMLHttpRequest = ScriptedXhr;
}

describe('fetchWithProgress', () => {
  it('sends method, headers, body and credentials, reports every progress and answers a Response', async () => {
    useScriptedXhr();
    const onProgress = vi.fn();
    const sending = fetchWithProgress('/api/x', {
      method: 'PUT',
      headers: { 'Content-Type': 'application/json', 'X-QZ-Session': 'cookie' },
      body: '{"a":1}',
      credentials: 'include',
      onProgress,
    });
    expect(xhr()).toMatchObject({ method: 'PUT', url: '/api/x', body: '{"a":1}', withCredentials: true });
    expect(xhr().headers).toEqual({ 'content-type': 'application/json', 'x-qz-session': 'cookie' });
    // The body's signs carry its size where the engine knows it; the answer's carry none.
    xhr().upload.onloadstart?.({ lengthComputable: true, loaded: 0, total: 7 });
    xhr().upload.onprogress?.({ lengthComputable: true, loaded: 7, total: 7 });
    xhr().upload.onprogress?.({ lengthComputable: false, loaded: 7, total: 0 });
    expect(onProgress.mock.calls).toEqual([[7], [7], [undefined]]);
    xhr().answer(201, '{"ok":true}');
    const response = await sending;
    expect(onProgress.mock.calls).toEqual([[7], [7], [undefined], []]);
    expect(response.status).toBe(201);
    expect(response.headers.get('content-type')).toBe('application/json');
    expect(await response.text()).toBe('{"ok":true}');
  });

  it('a request that reaches no answer fails as a fetch does', async () => {
    useScriptedXhr();
    const sending = fetchWithProgress('/api/x', { onProgress: () => undefined });
    xhr().onerror?.();
    await expect(sending).rejects.toThrow(new TypeError(NETWORK_FAILURE_TEXT));
  });

  it("an abort of the signal ends the request and fails with the signal's reason", async () => {
    useScriptedXhr();
    const controller = new AbortController();
    const sending = fetchWithProgress('/api/x', { signal: controller.signal, onProgress: () => undefined });
    const reason = new Error('课堂草稿同步超时');
    controller.abort(reason);
    expect(xhr().aborted).toBe(true);
    await expect(sending).rejects.toBe(reason);
  });
});

it('apiRequest with a progress listener goes by XHR with the headers of any cloud call', async () => {
  useScriptedXhr();
  sessionStorage.setItem('qz_student_access_token', 't1');
  const onProgress = vi.fn();
  const calling = apiRequest('/student/records/r1/draft', { method: 'PUT', body: '{}', onProgress });
  expect(xhr().url).toBe('/api/student/records/r1/draft');
  expect(xhr().headers).toMatchObject({
    authorization: 'Bearer t1',
    'x-qz-session': 'cookie',
    accept: 'application/json',
    'content-type': 'application/json',
  });
  expect(xhr().withCredentials).toBe(true);
  xhr().upload.onprogress?.();
  xhr().answer(200, JSON.stringify({ ok: true, data: { record_id: 'r1', revision: 3 } }));
  expect(await calling).toEqual({ record_id: 'r1', revision: 3 });
  expect(onProgress).toHaveBeenCalledTimes(2);
});
