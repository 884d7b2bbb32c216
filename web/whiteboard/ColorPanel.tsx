// The colour panel: palette swatches, a typed hex colour and, where the browser offers one, the screen picker.
import { useState } from 'react';
import { Check, Pipette } from 'lucide-react';
import { COLOR_PICK_ERROR_TEXT, parseHexColor, whiteboardPalette } from './colors';

interface EyeDropperLike {
  open(): Promise<{ sRGBHex: string }>;
}
type EyeDropperConstructor = new () => EyeDropperLike;

function eyeDropper(): EyeDropperConstructor | null {
  const ctor = (window as unknown as { EyeDropper?: EyeDropperConstructor }).EyeDropper;
  return typeof ctor === 'function' ? ctor : null;
}

export interface ColorPanelProps {
  color: string;
  customText: string;
  error: string;
  onCustomTextChange: (text: string) => void;
  /** Applies a colour text; an invalid one shows the colour error. */
  onApply: (text: string) => void;
  onError: (text: string) => void;
}

export function ColorPanel({ color, customText, error, onCustomTextChange, onApply, onError }: ColorPanelProps) {
  const [Picker] = useState(eyeDropper);
  const preview = parseHexColor(customText) ?? color;

  const pick = () => {
    if (!Picker) return;
    new Picker()
      .open()
      .then((result) => onApply(result.sRGBHex))
      .catch((err: unknown) => {
        // Closing the picker is the pupil's choice, not a failure.
        if ((err as { name?: unknown } | null)?.name === 'AbortError') return;
        onError(COLOR_PICK_ERROR_TEXT);
      });
  };

  return (
    <div className="glass w-60 rounded-2xl p-3 shadow-lg" role="dialog" aria-label="画笔颜色">
      <div className="flex items-center gap-2 text-sm font-semibold text-ink-800">
        画笔颜色
        <span className="h-3 w-3 rounded-full border border-black/10" style={{ backgroundColor: color }} />
        <span className="font-mono text-xs text-ink-700">{color}</span>
      </div>
      <div className="mt-2 grid grid-cols-4 gap-2">
        {whiteboardPalette.map((swatch) => (
          <button
            key={swatch}
            type="button"
            aria-label={`选择颜色 ${swatch}`}
            className="flex h-9 items-center justify-center rounded-xl border border-black/10"
            style={{ backgroundColor: swatch }}
            onClick={() => onApply(swatch)}
          >
            {swatch === color && <Check size={16} color={swatch === '#2D2622' ? '#ffffff' : '#2D2622'} aria-hidden />}
          </button>
        ))}
      </div>
      <label className="mt-3 block text-xs text-ink-700" htmlFor="qz-custom-color">
        自定义颜色
      </label>
      <div className="mt-1 flex items-center gap-2">
        <span className="h-6 w-6 shrink-0 rounded-lg border border-black/10" style={{ backgroundColor: preview }} />
        <input
          id="qz-custom-color"
          className="min-w-0 flex-1 rounded-lg border border-black/10 bg-white/80 px-2 py-1 font-mono text-sm"
          maxLength={7}
          value={customText}
          onChange={(e) => onCustomTextChange(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') onApply(customText);
          }}
          onBlur={() => {
            if (customText.trim() !== '') onApply(customText);
          }}
        />
        {Picker && (
          <button type="button" title="从页面取色" aria-label="取色" className="rounded-lg p-1" onClick={pick}>
            <Pipette size={16} aria-hidden />
          </button>
        )}
      </div>
      <button
        type="button"
        className="mt-2 w-full rounded-lg bg-brand-500 py-1 text-sm font-semibold text-white"
        onClick={() => onApply(customText)}
      >
        应用颜色
      </button>
      {error && (
        <p className="mt-2 text-xs text-coral-600" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
