import { act } from 'react';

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
