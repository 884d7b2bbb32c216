// The page's one seam to the desktop shell. Everything that talks to the shell's page bridge goes through
// this module; other modules ask `isDesktopShell()` (through their facades) and call the wrappers below.
import type { Settings, StudentInfo } from '../account/types';
import { mapCourseList } from '../courses/model';
import type { CourseInfo } from '../courses/types';
import type { DraftSyncResult, SubmitRecordResult } from '../lesson/types';
import type { AiChatRequest } from '../tutor/types';
import type { WhiteboardAnalysisRequest, WhiteboardAnalysisResponse } from '../whiteboard/types';

/** What the shell's start script places on the window of the desktop form. */
export interface ShellPageBridge {
  invoke(cmd: string, args?: Record<string, unknown>, options?: unknown): Promise<unknown>;
  transformCallback(fn: (event: ShellEvent<unknown>) => void, once?: boolean): number;
  unregisterListener(event: string, eventId: number): void;
}

/** The shell's envelope around one emitted event; the program reads only `payload`. */
export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => Promise<void>;

interface ShellGlobals {
  __QZ_DESKTOP__?: unknown;
  __qzBridge?: ShellPageBridge;
}

/** Asked afresh at every call: the start script may be present in one document and not in the next. */
export function isDesktopShell(): boolean {
  return typeof window !== 'undefined' && Boolean((globalThis as ShellGlobals).__QZ_DESKTOP__);
}

function shellBridge(): ShellPageBridge {
  const bridge = typeof window !== 'undefined' ? (globalThis as ShellGlobals).__qzBridge : undefined;
  if (!bridge) throw new Error('desktop shell bridge is not available in this page');
  return bridge;
}

/**
 * Calls a native command by name. Resolves with its JSON result; rejects with the command's failure text
 * (a string), unchanged and without retrying.
 */
export async function invokeCommand<T = unknown>(
  cmd: string,
  args: Record<string, unknown> = {},
  options?: unknown,
): Promise<T> {
  return (await shellBridge().invoke(cmd, args, options)) as T;
}

/**
 * Listens for a native event by name. The returned function stops the listener; calling it again does
 * nothing, and events that still reach the callback after it ran are dropped.
 */
export async function listenEvent<T = unknown>(
  event: string,
  handler: (event: ShellEvent<T>) => void,
): Promise<UnlistenFn> {
  const bridge = shellBridge();
  let active = true;
  const callbackId = bridge.transformCallback((e) => {
    if (active) handler(e as ShellEvent<T>);
  });
  const eventId = (await bridge.invoke('event|listen', {
    event,
    target: { kind: 'Any' },
    handler: callbackId,
  })) as number;
  return async () => {
    if (!active) return;
    active = false;
    await unlistenEvent(event, eventId);
  };
}

/** Drops the page-side registry entry first, so no event is delivered while the shell is still asked. */
export async function unlistenEvent(event: string, eventId: number): Promise<void> {
  const bridge = shellBridge();
  bridge.unregisterListener(event, eventId);
  await bridge.invoke('event|unlisten', { event, eventId });
}

/** Largest slice handed to one String.fromCharCode call; more arguments overflow the engine's limit. */
const BASE64_SLICE = 32768;

/** Standard Base64 (RFC 4648 alphabet, "=" padding) of raw bytes, safe for buffers of several megabytes. */
export function arrayBufferToBase64(buffer: ArrayBuffer): string {
  const bytes = new Uint8Array(buffer);
  let binary = '';
  for (let i = 0; i < bytes.length; i += BASE64_SLICE) {
    const slice = bytes.subarray(i, i + BASE64_SLICE);
    binary += String.fromCharCode.apply(null, slice as unknown as number[]);
  }
  return btoa(binary);
}

// ---- one wrapper per command the page calls -------------------------------------------------------

export function loadSettingsCommand(): Promise<Settings> {
  return invokeCommand<Settings>('load_settings');
}

export function loginCommand(loginName: string, pin: string): Promise<StudentInfo> {
  return invokeCommand<StudentInfo>('login_student', { loginName, pin });
}

export function logoutCommand(): Promise<null> {
  return invokeCommand<null>('logout_student');
}

/** The native side answers the cloud's list as JSON text; text that is not JSON fails with the parse error. */
export async function todayCoursesCommand(): Promise<CourseInfo[]> {
  const text = await invokeCommand<string>('today_courses');
  return mapCourseList(JSON.parse(text));
}

export function chatCommand(req: AiChatRequest): Promise<string> {
  return invokeCommand<string>('ai_chat', { req });
}

export function translateCommand(courseId: string, text: string): Promise<string> {
  return invokeCommand<string>('translate_student', { courseId, text });
}

export function transcribeCommand(b64: string, mime: string, courseId: string): Promise<string> {
  return invokeCommand<string>('transcribe_audio', { b64, mime, courseId });
}

export function analyzeWhiteboardCommand(req: WhiteboardAnalysisRequest): Promise<WhiteboardAnalysisResponse> {
  return invokeCommand<WhiteboardAnalysisResponse>('analyze_whiteboard', { req });
}

export function convertOfficeDocumentCommand(fileName: string, mime: string, bytesB64: string): Promise<string> {
  return invokeCommand<string>('convert_office_document', { fileName, mime, bytesB64 });
}

export interface SyncDraftArgs {
  courseId: string;
  idempotencyKey: string;
  startedAt: string;
  updatePayload: string;
  recordId?: string | null;
  revision?: number | null;
}

/** A first synchronisation has neither record id nor revision; the keys are then left out entirely. */
export function syncDraftCommand(args: SyncDraftArgs): Promise<DraftSyncResult> {
  const body: Record<string, unknown> = {
    courseId: args.courseId,
    idempotencyKey: args.idempotencyKey,
    startedAt: args.startedAt,
    updatePayload: args.updatePayload,
  };
  if (args.recordId !== undefined && args.recordId !== null) body.recordId = args.recordId;
  if (args.revision !== undefined && args.revision !== null) body.revision = args.revision;
  return invokeCommand<DraftSyncResult>('sync_classroom_draft', body);
}

export function submitCourseRecord(payload: string): Promise<SubmitRecordResult> {
  return invokeCommand<SubmitRecordResult>('submit_course_record', { payload });
}

export function uploadVideoFile(uploadUrl: string, filePath: string, contentType: string): Promise<number> {
  return invokeCommand<number>('upload_video_file', { uploadUrl, filePath, contentType });
}

export function completeUpload(recordId: string, key: string, size: number): Promise<null> {
  return invokeCommand<null>('complete_upload', { recordId, key, size });
}

export function ensureCourseDir(courseId: string): Promise<string> {
  return invokeCommand<string>('ensure_course_dir', { courseId });
}

export function saveCourseJson(courseId: string, filename: string, content: string): Promise<string> {
  return invokeCommand<string>('save_course_json', { courseId, filename, content });
}

export function appendCourseFileB64(
  courseId: string,
  filename: string,
  b64: string,
  truncate: boolean,
): Promise<string> {
  return invokeCommand<string>('append_course_file_b64', { courseId, filename, b64, truncate });
}

export function courseVideoPath(courseId: string, filename: string): Promise<string> {
  return invokeCommand<string>('course_video_path', { courseId, filename });
}
