// The browser form's cloud client: same-origin calls under "/api", the per-tab session in session
// storage, the reply envelope, and one token refresh when the cloud answers 401.
import { fetchWithProgress, type ProgressInit } from './progress-fetch';
import { noteCloudDate } from './cloud-clock';
import type { ApiEnvelope, StudentInfo } from './types';

export const ACCESS_TOKEN_KEY = 'qz_student_access_token';
export const PROFILE_KEY = 'qz_student_profile';

const AUTH_PATHS = new Set(['/auth/login', '/auth/refresh', '/auth/logout']);

// Set once a refresh handed this tab another pupil's token: from then on the tab sends nothing but a new sign-in.
let signInLostHere = false;
const signInLostListeners = new Set<() => void>();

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
  // A sign-in (or a restore) in this tab says afresh whose tab it is.
  signInLostHere = false;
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
  // Only a new sign-in may go out once the tab's pupil lost their sign-in here.
  if (signInLostHere && !AUTH_PATHS.has(path)) throw signInLostError();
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
  if (signInLostHere) throw signInLostError();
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
export const SIGNED_IN_ELSEWHERE = '这台电脑上已换了其他学员登录，本页已停止上传，课堂保存在本机。请重新登录。';

/** True once this tab's pupil lost their sign-in to another pupil's (until the tab signs in again). */
export function signInLost(): boolean {
  return signInLostHere;
}

/** Calls `listener` when this tab's pupil loses their sign-in; returns the unsubscribe. */
export function onSignInLost(listener: () => void): () => void {
  signInLostListeners.add(listener);
  return () => signInLostListeners.delete(listener);
}

function signInLostError(): HttpStatusError {
  return httpStatusError({ status: 401 }, { error: SIGNED_IN_ELSEWHERE });
}

/** For a request that does not go through `apiRequest`: throws once this tab's pupil lost their sign-in. */
export function refuseAfterSignInLost(): void {
  if (signInLostHere) throw signInLostError();
}

function loseSignIn(): void {
  signInLostHere = true;
  // The pupil's own token has expired anyway; without it nothing of theirs goes out by a path of its own.
  removeKey(ACCESS_TOKEN_KEY);
  for (const listener of [...signInLostListeners]) listener();
}

/** The cloud's id of the pupil a token belongs to ("" for an account that is no pupil's). */
async function studentIdOfToken(token: string, signal?: AbortSignal): Promise<string> {
  const headers = new Headers({
    'X-QZ-Session': 'cookie',
    Accept: 'application/json',
    Authorization: `Bearer ${token}`,
  });
  const response = await fetch(`${apiBase()}/auth/me`, { headers, credentials: 'include', signal });
  noteCloudDate(response.headers.get('Date'));
  const body = await readJson(response);
  const env = body && typeof body === 'object' ? (body as ApiEnvelope<unknown>) : null;
  if (!isSuccess(response.status) || !env || !env.ok) throw httpStatusError(response, body);
  const data = env.data as { profile?: { student?: { id?: unknown } } } | null | undefined;
  const id = data?.profile?.student?.id;
  return id === undefined || id === null ? '' : String(id);
}

/**
 * Asks the cloud for a new token on the strength of the session cookie and keeps it. `signal` ends the request,
 * so a refresh that the cloud never answers holds up no call beyond that call's own limit.
 *
 * The cookie is the whole site's and the token this tab's: when another pupil signed in in another tab, the
 * cookie hands out their token. A tab that knows its pupil keeps a new token only once the cloud says it is that
 * pupil's; another pupil's token is never kept, the tab sends nothing more and asks for a sign-in.
 */
export async function refreshAccessToken(signal?: AbortSignal): Promise<string> {
  if (signInLostHere) throw signInLostError();
  const data = await apiRequest<{ token?: unknown } | null>('/auth/refresh', { method: 'POST', signal }, false);
  const token = data && typeof data === 'object' ? data.token : undefined;
  // An answer without a usable token is a failed refresh: storing it would put the text "undefined"
  // into session storage and send it to the cloud as a bearer token on every later call.
  if (typeof token !== 'string' || token === '') throw new Error(REFRESH_WITHOUT_TOKEN);
  const pupil = parseStoredProfile(storedProfileText());
  if (pupil) {
    // A token nobody can vouch for is not kept either: the refresh fails with the check's own error.
    const owner = await studentIdOfToken(token, signal);
    if (owner !== pupil.student_id) {
      loseSignIn();
      throw signInLostError();
    }
  }
  writeKey(ACCESS_TOKEN_KEY, token);
  return token;
}
