// Tool values, the shape panel's entries and the stroke widths that go with them.
import type { ShapeTool, WhiteboardTool } from './types';

export interface ShapeOption {
  value: ShapeTool;
  label: string;
}

/** The shape panel, in its order. */
export const shapeOptions: readonly ShapeOption[] = [
  { value: 'line', label: '直线' },
  { value: 'arrow', label: '箭头' },
  { value: 'rectangle', label: '矩形' },
  { value: 'square', label: '正方形' },
  { value: 'circle', label: '圆' },
  { value: 'ellipse', label: '椭圆' },
  { value: 'triangle', label: '三角形' },
  { value: 'diamond', label: '菱形' },
];

export const ERASER_WIDTH = 22;
export const LINE_WIDTH = 3;

export function isShapeTool(tool: WhiteboardTool): tool is ShapeTool {
  return shapeOptions.some((option) => option.value === tool);
}

/** Straight lines and shapes keep only their start point and the latest pointer position. */
export function isTwoPointTool(tool: WhiteboardTool): boolean {
  return tool !== 'pen' && tool !== 'eraser';
}

export function strokeWidthFor(tool: WhiteboardTool): number {
  return tool === 'eraser' ? ERASER_WIDTH : LINE_WIDTH;
}
