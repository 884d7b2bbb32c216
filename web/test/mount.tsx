import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach } from 'vitest';

export interface TestMount {
  readonly container: HTMLDivElement;
  readonly root: Root;
}

/**
 * Gives every test of the calling suite a fresh React root in a container attached to the document, and unmounts
 * and detaches it afterwards. Call it before any hook of the suite that renders into the root.
 */
export function mountEachTest(): TestMount {
  const mount = {} as { container: HTMLDivElement; root: Root };
  beforeEach(() => {
    mount.container = document.createElement('div');
    document.body.appendChild(mount.container);
    mount.root = createRoot(mount.container);
  });
  afterEach(() => {
    act(() => mount.root.unmount());
    mount.container.remove();
  });
  return mount;
}

/**
 * Retries `check` until it passes. The waiting happens inside act so that lazy pages, effects and settled fetches
 * land in React while it knows it runs under a test; a fixed pause instead flakes on a loaded machine.
 */
export async function eventually(check: () => void, limitMs = 10_000): Promise<void> {
  const deadline = Date.now() + limitMs;
  for (;;) {
    await act(async () => {
      await new Promise((r) => setTimeout(r, 5));
    });
    try {
      check();
      return;
    } catch (err) {
      if (Date.now() > deadline) throw err;
    }
  }
}
