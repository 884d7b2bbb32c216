import { showsCountdownBanner } from '../clock/class-time';

/** Centred at the top of the board; hidden in class and when there is nothing to count down to. */
export function CountdownBanner({ text }: { text: string }) {
  if (!showsCountdownBanner(text)) return null;
  return (
    <div className="pointer-events-none absolute inset-x-0 top-16 z-20 flex justify-center">
      <div
        className="glass rounded-full px-4 py-1.5 text-sm font-semibold text-ink-800"
        role="status"
        data-testid="countdown-banner"
      >
        {text}
      </div>
    </div>
  );
}
