// The shape panel: the eight shapes in three columns; choosing one selects it and closes the panel.
import {
  Circle,
  Diamond,
  MoveUpRight,
  RectangleHorizontal,
  Slash,
  Square,
  Triangle,
  type LucideIcon,
} from 'lucide-react';
import { shapeOptions } from './tools';
import type { ShapeTool, WhiteboardTool } from './types';

const ICONS: Record<ShapeTool, LucideIcon> = {
  line: Slash,
  arrow: MoveUpRight,
  rectangle: RectangleHorizontal,
  square: Square,
  circle: Circle,
  ellipse: Circle,
  triangle: Triangle,
  diamond: Diamond,
};

export interface ShapePanelProps {
  tool: WhiteboardTool;
  onChoose: (shape: ShapeTool) => void;
}

export function ShapePanel({ tool, onChoose }: ShapePanelProps) {
  return (
    <div className="glass grid w-56 grid-cols-3 gap-1 rounded-2xl p-2 shadow-lg" role="menu" aria-label="图形">
      {shapeOptions.map(({ value, label }) => {
        const Icon = ICONS[value];
        const selected = tool === value;
        return (
          <button
            key={value}
            type="button"
            role="menuitemradio"
            aria-checked={selected}
            className={`flex flex-col items-center gap-1 rounded-xl px-2 py-2 text-xs ${
              selected ? 'bg-brand-100 text-brand-700' : 'text-ink-700 hover:bg-white/70'
            }`}
            onClick={() => onChoose(value)}
          >
            <Icon size={18} className={value === 'ellipse' ? 'scale-x-125 scale-y-75' : undefined} aria-hidden />
            {label}
          </button>
        );
      })}
    </div>
  );
}
