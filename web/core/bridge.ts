// The page's one seam to the desktop shell. Everything that talks to the shell's page bridge goes through
// this module. Each feature's `api.ts` holds the wrappers of the commands it calls and its facades, which
// ask `isDesktopShell()` at the moment of the call and take the command or the cloud request.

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
  __QZ_COMPOSITING__?: unknown;
  __qzBridge?: ShellPageBridge;
}

/** Asked afresh at every call: the start script may be present in one document and not in the next. */
export function isDesktopShell(): boolean {
  return typeof window !== 'undefined' && Boolean((globalThis as ShellGlobals).__QZ_DESKTOP__);
}

/**
 * False only where the desktop program switched the web view's compositing off (a machine without a usable GPU):
 * there every animation frame repaints on the processor. A browser, or a desktop view that composites, says true.
 */
export function viewComposites(): boolean {
  return typeof window === 'undefined' || (globalThis as ShellGlobals).__QZ_COMPOSITING__ !== false;
}

/** The class on the root element that lets the styles keep motion cheap where the view does not composite. */
export const NO_COMPOSITING_CLASS = 'qz-no-compositing';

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
