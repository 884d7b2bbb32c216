// The vertical tool bar beside the board, with the shape and colour panels it opens.
import type { ReactNode } from 'react';
import {
  Camera,
  Ellipsis,
  Eraser,
  FileUp,
  FolderOpen,
  LoaderCircle,
  Minus,
  Palette,
  PenLine,
  Redo2,
  Shapes,
  Trash2,
  Undo2,
} from 'lucide-react';
import { ColorPanel, type ColorPanelProps } from './ColorPanel';
import { ShapePanel } from './ShapePanel';
import { isShapeTool } from './tools';
import type { ShapeTool, WhiteboardTool } from './types';

export type BoardPanel = 'shapes' | 'colors' | null;

export interface WhiteboardToolbarProps {
  tool: WhiteboardTool;
  color: string;
  panel: BoardPanel;
  disabled: boolean;
  canUndo: boolean;
  canRedo: boolean;
  colorPanel: Omit<ColorPanelProps, 'color'>;
  onTool: (tool: WhiteboardTool) => void;
  onShape: (shape: ShapeTool) => void;
  onPanel: (panel: BoardPanel) => void;
  onUndo: () => void;
  onRedo: () => void;
  onClear: () => void;
  /** The reference documents' buttons: import, panel and camera. */
  references: {
    busy: boolean;
    panelOpen: boolean;
    /** Imported files and photos, not what was made from them. */
    count: number;
    onImport: () => void;
    onTogglePanel: () => void;
    onCamera: () => void;
  };
}

interface ToolButtonProps {
  label: string;
  active?: boolean;
  danger?: boolean;
  disabled: boolean;
  onClick: () => void;
  children: ReactNode;
}

function ToolButton({ label, active = false, danger = false, disabled, onClick, children }: ToolButtonProps) {
  const tone = danger
    ? 'text-coral-600 hover:bg-coral-50'
    : active
      ? 'bg-brand-500 text-white shadow'
      : 'text-ink-700 hover:bg-white/80';
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      aria-pressed={danger ? undefined : active}
      disabled={disabled}
      onClick={onClick}
      className={`flex h-10 w-10 items-center justify-center rounded-xl transition disabled:opacity-40 ${tone}`}
    >
      {children}
    </button>
  );
}

export function WhiteboardToolbar(props: WhiteboardToolbarProps) {
  const { tool, color, panel, disabled, onTool, onPanel, references } = props;
  const choose = (next: WhiteboardTool) => {
    onTool(next);
    onPanel(null);
  };
  return (
    <div
      className="glass relative m-2 flex shrink-0 flex-col items-center gap-1 rounded-2xl p-2"
      role="toolbar"
      aria-label="白板工具"
    >
      <ToolButton label="画笔" active={tool === 'pen'} disabled={disabled} onClick={() => choose('pen')}>
        <PenLine size={20} aria-hidden />
      </ToolButton>
      <ToolButton label="实线" active={tool === 'solid'} disabled={disabled} onClick={() => choose('solid')}>
        <Minus size={20} aria-hidden />
      </ToolButton>
      <ToolButton label="虚线" active={tool === 'dashed'} disabled={disabled} onClick={() => choose('dashed')}>
        <Ellipsis size={20} aria-hidden />
      </ToolButton>
      <ToolButton
        label="图形"
        active={isShapeTool(tool)}
        disabled={disabled}
        onClick={() => onPanel(panel === 'shapes' ? null : 'shapes')}
      >
        <Shapes size={20} aria-hidden />
      </ToolButton>
      <ToolButton label="黑板擦" active={tool === 'eraser'} disabled={disabled} onClick={() => choose('eraser')}>
        <Eraser size={20} aria-hidden />
      </ToolButton>
      <ToolButton
        label="颜色"
        active={panel === 'colors'}
        disabled={disabled || tool === 'eraser'}
        onClick={() => onPanel(panel === 'colors' ? null : 'colors')}
      >
        <span className="relative">
          <Palette size={20} aria-hidden />
          <span
            className="absolute -bottom-1 -right-1 h-2.5 w-2.5 rounded-full border border-white"
            style={{ backgroundColor: color }}
            data-testid="current-color-dot"
          />
        </span>
      </ToolButton>
      <ToolButton label="导入文件" disabled={disabled || references.busy} onClick={references.onImport}>
        {references.busy ? (
          <LoaderCircle size={20} className="animate-spin" aria-hidden />
        ) : (
          <FileUp size={20} aria-hidden />
        )}
      </ToolButton>
      <ToolButton label="参考文件" active={references.panelOpen} disabled={disabled} onClick={references.onTogglePanel}>
        <span className="relative">
          <FolderOpen size={20} aria-hidden />
          {references.count > 0 && (
            <span
              className="absolute -right-2 -top-2 min-w-4 rounded-full bg-coral-500 px-1 text-[10px] leading-4 text-white"
              data-testid="reference-count"
            >
              {references.count}
            </span>
          )}
        </span>
      </ToolButton>
      <ToolButton label="拍照作为白板背景" disabled={disabled || references.busy} onClick={references.onCamera}>
        <Camera size={20} aria-hidden />
      </ToolButton>
      <ToolButton label="撤销" disabled={disabled || !props.canUndo} onClick={props.onUndo}>
        <Undo2 size={20} aria-hidden />
      </ToolButton>
      <ToolButton label="重做" disabled={disabled || !props.canRedo} onClick={props.onRedo}>
        <Redo2 size={20} aria-hidden />
      </ToolButton>
      <ToolButton label="清空白板" danger disabled={disabled} onClick={props.onClear}>
        <Trash2 size={20} aria-hidden />
      </ToolButton>
      {panel === 'shapes' && (
        <div className="absolute right-full top-2 z-30 mr-2">
          <ShapePanel
            tool={tool}
            onChoose={(shape) => {
              props.onShape(shape);
              onPanel(null);
            }}
          />
        </div>
      )}
      {panel === 'colors' && (
        <div className="absolute right-full top-2 z-30 mr-2">
          <ColorPanel color={color} {...props.colorPanel} />
        </div>
      )}
    </div>
  );
}
