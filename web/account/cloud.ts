// The browser form's cloud client: same-origin calls under "/api", the per-tab session in session
// storage, the reply envelope, and one token refresh when the cloud answers 401.
import { fetchWithProgress, type ProgressInit } from './progress-fetch';
import { noteCloudDate } from './cloud-clock';
import type { ApiEnvelope, StudentInfo } from './types';

export const ACCESS_TOKEN_KEY = 'qz_student_access_token';
export const PROFILE_KEY = 'qz_student_profile';

const AUTH_PATHS = new Set(['/auth/login', '/auth/refresh', '/auth/logout']);

export function apiBase(): string {
  return '/api';
}

/** Session storage, or null when there is none or the browser refuses access (private mode). */
export function sessionStore(): Storage | null {
  if (typeof window === 'undefined') return null;
  try {
    return window.sessionStorage ?? null;
  } catch {
    return null;
  }
}

// Storage can also throw on each call (quota, revoked access); a session that cannot be kept must not
// break the call that wanted to keep it.
function readKey(key: string): string | null {
  const store = sessionStore();
  if (!store) return null;
  try {
    return store.getItem(key);
  } catch {
    return null;
  }
}

function writeKey(key: string, value: string): void {
  const store = sessionStore();
  if (!store) return;
  try {
    store.setItem(key, value);
  } catch {
    /* nothing can be kept */
  }
}

function removeKey(key: string): void {
  const store = sessionStore();
  if (!store) return;
  try {
    store.removeItem(key);
  } catch {
    /* nothing to remove from */
  }
}

export function storedAccessToken(): string | null {
  return readKey(ACCESS_TOKEN_KEY);
}

export function storedProfileText(): string | null {
  return readKey(PROFILE_KEY);
}

export function storeSession(token: string, student: StudentInfo): void {
  writeKey(ACCESS_TOKEN_KEY, token);
  writeKey(PROFILE_KEY, JSON.stringify(student));
}

export function clearSession(): void {
  removeKey(ACCESS_TOKEN_KEY);
  removeKey(PROFILE_KEY);
}

function isFilled(value: unknown): boolean {
  return value !== undefined && value !== null && String(value) !== '';
}

export function parseStoredProfile(text: string | null): StudentInfo | null {
  if (!text) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!value || typeof value !== 'object') return null;
  const p = value as Record<string, unknown>;
  if (!isFilled(p.student_id) || !isFilled(p.login_name) || !isFilled(p.nickname)) return null;
  return {
    student_id: String(p.student_id),
    login_name: String(p.login_name),
    nickname: String(p.nickname),
    grade: p.grade === undefined || p.grade === null ? '' : String(p.grade),
  };
}

export type HttpStatusError = Error & { readonly status: number };

/** The error every refused cloud call throws; `status` is kept off enumeration so logs stay short. */
export function httpStatusError(response: { status: number }, body: unknown): HttpStatusError {
  const env = body && typeof body === 'object' ? (body as ApiEnvelope) : null;
  const text = env?.error || env?.message || `请求失败（${response.status}）`;
  const err = new Error(String(text));
  Object.defineProperty(err, 'status', {
    value: response.status,
    enumerable: false,
    writable: true,
    configurable: true,
  });
  return err as HttpStatusError;
}

function hasBody(init: RequestInit): boolean {
  return init.body !== undefined && init.body !== null;
}

function baseHeaders(init: RequestInit, accept: string): Headers {
  const headers = new Headers(init.headers);
  headers.set('X-QZ-Session', 'cookie');
  headers.set('Accept', accept);
  const token = storedAccessToken();
  if (token) headers.set('Authorization', `Bearer ${token}`);
  return headers;
}

function isSuccess(status: number): boolean {
  return status >= 200 && status <= 299;
}

async function readJson(response: Response): Promise<unknown> {
  try {
    const text = await response.text();
    return JSON.parse(text);
  } catch {
    return null;
  }
}

/**
 * A call's options; with `onProgress` the request goes where the engine reports its progress (a large body
 * on a slow uplink is then told from a stalled connection), otherwise through fetch.
 */
export type CloudRequestInit = ProgressInit;

export async function apiRequest<T = unknown>(
  path: string,
  init: CloudRequestInit = {},
  allowRefresh = true,
): Promise<T> {
  const headers = baseHeaders(init, 'application/json');
  if (
    hasBody(init) &&
    !headers.has('Content-Type') &&
    !(typeof FormData !== 'undefined' && init.body instanceof FormData)
  ) {
    headers.set('Content-Type', 'application/json');
  }
  const response = init.onProgress
    ? await fetchWithProgress(apiBase() + path, { ...init, headers, credentials: 'include' })
    : await fetch(apiBase() + path, { ...init, headers, credentials: 'include' });
  noteCloudDate(response.headers.get('Date'));
  const body = await readJson(response);
  if (response.status === 401 && allowRefresh && !AUTH_PATHS.has(path)) {
    // The refresh is part of the call: whatever ends the call (its caller, its time limit) ends the refresh too.
    await refreshAccessToken(init.signal ?? undefined);
    return apiRequest<T>(path, init, false);
  }
  const env = body && typeof body === 'object' ? (body as ApiEnvelope<T>) : null;
  if (!isSuccess(response.status) || !env || !env.ok || !('data' in env)) {
    throw httpStatusError(response, body);
  }
  return env.data as T;
}

export async function apiAudioRequest(path: string, init: RequestInit = {}, allowRefresh = true): Promise<ArrayBuffer> {
  const headers = baseHeaders(init, 'audio/mpeg');
  if (hasBody(init) && !headers.has('Content-Type')) headers.set('Content-Type', 'application/json');
  const response = await fetch(apiBase() + path, { ...init, headers, credentials: 'include' });
  if (response.status === 401 && allowRefresh) {
    await refreshAccessToken(init.signal ?? undefined);
    return apiAudioRequest(path, init, false);
  }
  if (!isSuccess(response.status)) throw httpStatusError(response, await readJson(response));
  const bytes = await response.arrayBuffer();
  if (bytes.byteLength === 0) throw new Error('语音合成服务返回了空音频。');
  return bytes;
}

export const REFRESH_WITHOUT_TOKEN = '刷新登录状态失败：响应缺少访问令牌。';

/**
 * Asks the cloud for a new token on the strength of the session cookie and keeps it. `signal` ends the request,
 * so a refresh that the cloud never answers holds up no call beyond that call's own limit.
 */
export async function refreshAccessToken(signal?: AbortSignal): Promise<string> {
  const data = await apiRequest<{ token?: unknown } | null>('/auth/refresh', { method: 'POST', signal }, false);
  const token = data && typeof data === 'object' ? data.token : undefined;
  // An answer without a usable token is a failed refresh: storing it would put the text "undefined"
  // into session storage and send it to the cloud as a bearer token on every later call.
  if (typeof token !== 'string' || token === '') throw new Error(REFRESH_WITHOUT_TOKEN);
  writeKey(ACCESS_TOKEN_KEY, token);
  return token;
}
