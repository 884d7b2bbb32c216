// A stand-in for the desktop shell's start script, for tests of the bridge and of the command wrappers.
import { vi } from 'vitest';
import type { ShellEvent, ShellPageBridge } from '../core/bridge';

type Globals = { __QZ_DESKTOP__?: unknown; __qzBridge?: ShellPageBridge };
const g = globalThis as Globals;

/**
 * Marks the page as the desktop form and installs a page bridge: callbacks by id, and a page-side registry of
 * listeners. Any other command fails with the dispatcher's text; the set-up removes both globals after each test.
 */
export function installFakeShell() {
  const callbacks = new Map<number, (e: ShellEvent<unknown>) => void>();
  const registry = new Map<string, Map<number, number>>();
  let nextCallback = 1;
  let nextListener = 1;
  const invoke = vi.fn(async (cmd: string, args: Record<string, unknown> = {}): Promise<unknown> => {
    if (cmd === 'event|listen') {
      const id = nextListener++;
      const byId = registry.get(args.event as string) ?? new Map<number, number>();
      byId.set(id, args.handler as number);
      registry.set(args.event as string, byId);
      return id;
    }
    if (cmd === 'event|unlisten') return null;
    throw `Command ${cmd} not found`;
  });
  const unregisterListener = vi.fn((event: string, eventId: number) => {
    registry.get(event)?.delete(eventId);
  });
  const bridge: ShellPageBridge = {
    invoke,
    transformCallback: (fn) => {
      callbacks.set(nextCallback, fn);
      return nextCallback++;
    },
    unregisterListener,
  };
  g.__QZ_DESKTOP__ = true;
  g.__qzBridge = bridge;
  const emit = (event: string, payload: unknown) => {
    for (const [id, cb] of registry.get(event) ?? []) callbacks.get(cb)?.({ event, id, payload });
  };
  return { invoke, unregisterListener, emit };
}

/** Back to the browser form: neither the desktop flag nor the page bridge. */
export function removeShellGlobals(): void {
  delete g.__QZ_DESKTOP__;
  delete g.__qzBridge;
}
