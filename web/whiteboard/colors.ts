// The palette and the reading of a typed hex colour.
import type { WhiteboardTool } from './types';

export const whiteboardPalette: readonly string[] = [
  '#2D2622',
  '#F57C00',
  '#EF5350',
  '#FFB74D',
  '#26A69A',
  '#2563EB',
  '#7C3AED',
  '#EC4899',
];

export const INITIAL_COLOR = whiteboardPalette[1];
export const COLOR_ERROR_TEXT = '请输入 3 位或 6 位 HEX 色值';
export const COLOR_PICK_ERROR_TEXT = '取色失败，请重试';

/** "#" and six upper-case hex digits, or null when the text is not 3 or 6 hex digits (a leading "#" allowed). */
export function parseHexColor(text: string): string | null {
  const digits = text.trim().replace(/^#/, '');
  if (!/^(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/.test(digits)) return null;
  const six = digits.length === 3 ? [...digits].map((d) => d + d).join('') : digits;
  return `#${six.toUpperCase()}`;
}

export interface ColorChoice {
  color: string;
  customText: string;
  error: string;
  tool: WhiteboardTool;
}

/** A valid text becomes the colour and the field's text, and picks the pen up again in place of the eraser. */
export function applyColorText(current: ColorChoice, text: string): ColorChoice {
  const color = parseHexColor(text);
  if (!color) return { ...current, error: COLOR_ERROR_TEXT };
  return { color, customText: color, error: '', tool: current.tool === 'eraser' ? 'pen' : current.tool };
}
