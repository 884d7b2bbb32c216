export const MUTED_CENTER = 'flex h-full items-center justify-center text-sm text-ink-700/60';

/** Shown while a page's module is being fetched. */
export function PageLoadingFallback() {
  return <div className={MUTED_CENTER}>正在加载学员端…</div>;
}
