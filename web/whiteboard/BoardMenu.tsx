// The board's right-click menu: clear the backgrounds, or clear the current page's strokes.
import type { Ref } from 'react';

export interface BoardMenuProps {
  x: number;
  y: number;
  hasBackground: boolean;
  onClearBackground: () => void;
  onClearCanvas: () => void;
  ref?: Ref<HTMLDivElement>;
}

export function BoardMenu({ x, y, hasBackground, onClearBackground, onClearCanvas, ref }: BoardMenuProps) {
  const item = 'block w-full rounded-lg px-3 py-2 text-left text-sm text-ink-800 hover:bg-brand-50 disabled:opacity-40';
  return (
    <div
      ref={ref}
      role="menu"
      aria-label="白板菜单"
      className="glass absolute z-20 w-40 rounded-xl p-1 shadow-lg"
      style={{ left: x, top: y }}
      onContextMenu={(e) => e.preventDefault()}
    >
      <button type="button" role="menuitem" className={item} disabled={!hasBackground} onClick={onClearBackground}>
        清空背景
      </button>
      <button type="button" role="menuitem" className={item} onClick={onClearCanvas}>
        清空画布
      </button>
    </div>
  );
}
