// XMLHttpRequest for the unit tests, carried by whatever `fetch` the test has stubbed: a call that goes
// through XHR for its upload progress meets the same stubs and stand-ins as every other call. The body counts
// as handed on the moment it is sent (one upload progress), the answer as received when fetch gives it.

type Handler = (() => void) | null;

export class FetchXhr {
  status = 0;
  statusText = '';
  responseText = '';
  withCredentials = false;
  onload: Handler = null;
  onerror: Handler = null;
  onabort: Handler = null;
  ontimeout: Handler = null;
  onprogress: Handler = null;
  readonly upload: { onprogress: Handler } = { onprogress: null };
  private method = 'GET';
  private url = '';
  private readonly headers = new Headers();
  private responseHeaders = new Headers();
  private readonly controller = new AbortController();
  private finished = false;

  open(method: string, url: string) {
    this.method = method;
    this.url = url;
  }

  setRequestHeader(name: string, value: string) {
    this.headers.set(name, value);
  }

  getAllResponseHeaders(): string {
    return [...this.responseHeaders.entries()].map(([name, value]) => `${name}: ${value}\r\n`).join('');
  }

  send(body: BodyInit | null = null) {
    const sent = fetch(this.url, {
      method: this.method,
      headers: this.headers,
      body,
      credentials: this.withCredentials ? 'include' : 'same-origin',
      signal: this.controller.signal,
    });
    this.upload.onprogress?.();
    sent.then(
      async (response) => {
        const text = await response.text();
        if (this.finished) return;
        this.finished = true;
        this.status = response.status;
        this.statusText = response.statusText;
        this.responseHeaders = response.headers;
        this.responseText = text;
        this.onprogress?.();
        this.onload?.();
      },
      () => {
        if (this.finished) return;
        this.finished = true;
        this.onerror?.();
      },
    );
  }

  abort() {
    if (this.finished) return;
    this.finished = true;
    this.controller.abort();
    this.onabort?.();
  }
}

/** Puts the fetch-carried XHR in place of the environment's own for every test. */
export function installFetchXhr() {
  (globalThis as { XMLHttpRequest: unknown }).XMLHttpRequest = FetchXhr;
}
