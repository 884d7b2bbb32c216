// A fetch that reports progress. Chromium's fetch tells nothing of a request body on its way out; its
// XMLHttpRequest does, so a call that must tell a slow upload from a stalled one goes through it. The answer
// comes back as a standard Response, so the callers read it as they read a fetch's.

export interface ProgressInit extends RequestInit {
  /**
   * Called at every sign of progress: the body's sending begun, bytes of it sent, bytes of the answer received.
   * The body's signs carry its size in bytes where the engine tells it.
   */
  onProgress?: (bodyBytes?: number) => void;
}

/** The text a fetch gives for a request that never reached an answer, kept so callers recognise it. */
export const NETWORK_FAILURE_TEXT = 'Failed to fetch';

function abortReason(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException('The operation was aborted.', 'AbortError');
}

function responseHeaders(raw: string): Headers {
  const headers = new Headers();
  for (const line of raw.trim().split(/[\r\n]+/)) {
    const at = line.indexOf(':');
    if (at <= 0) continue;
    try {
      headers.append(line.slice(0, at).trim(), line.slice(at + 1).trim());
    } catch {
      // A header the Headers class refuses is one no caller reads.
    }
  }
  return headers;
}

/**
 * Sends the request with XMLHttpRequest where the engine has one (else with fetch, without progress). Failing
 * to reach an answer rejects with a TypeError as fetch does; an abort rejects with the signal's reason.
 */
export function fetchWithProgress(url: string, init: ProgressInit = {}): Promise<Response> {
  const { onProgress, ...rest } = init;
  if (typeof XMLHttpRequest === 'undefined') return fetch(url, rest);
  const signal = rest.signal ?? null;
  return new Promise<Response>((resolve, reject) => {
    if (signal?.aborted) {
      reject(abortReason(signal));
      return;
    }
    const xhr = new XMLHttpRequest();
    const onAbort = () => xhr.abort();
    const done = () => signal?.removeEventListener('abort', onAbort);
    xhr.open(rest.method ?? 'GET', url);
    xhr.withCredentials = rest.credentials !== 'omit';
    new Headers(rest.headers).forEach((value, name) => xhr.setRequestHeader(name, value));
    // Listeners on the upload must be in place before sending, or the engine reports nothing of it.
    const bodyProgress = (event?: ProgressEvent) => onProgress?.(event?.lengthComputable ? event.total : undefined);
    xhr.upload.onloadstart = bodyProgress;
    xhr.upload.onprogress = bodyProgress;
    xhr.onprogress = () => onProgress?.();
    xhr.onload = () => {
      done();
      // A Response takes no body for these statuses.
      const empty = xhr.status === 204 || xhr.status === 205 || xhr.status === 304;
      resolve(
        new Response(empty ? null : xhr.responseText, {
          status: xhr.status,
          statusText: xhr.statusText,
          headers: responseHeaders(xhr.getAllResponseHeaders()),
        }),
      );
    };
    xhr.onerror = () => {
      done();
      reject(new TypeError(NETWORK_FAILURE_TEXT));
    };
    xhr.ontimeout = xhr.onerror;
    xhr.onabort = () => {
      done();
      reject(signal?.aborted ? abortReason(signal) : new TypeError(NETWORK_FAILURE_TEXT));
    };
    signal?.addEventListener('abort', onAbort);
    xhr.send((rest.body ?? null) as XMLHttpRequestBodyInit | null);
  });
}
