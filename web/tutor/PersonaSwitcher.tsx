import { Mascot } from './Mascot';
import { type PersonaKey, personaOptions, personaTooltip } from './personas';

export interface PersonaSwitcherProps {
  value: PersonaKey;
  onChange: (persona: PersonaKey) => void;
  disabled: boolean;
  className?: string;
}

/** The pupil picks who answers: one round button per persona, the one in force pressed. */
export function PersonaSwitcher({ value, onChange, disabled, className = '' }: PersonaSwitcherProps) {
  return (
    <div
      role="group"
      aria-label="选择 AI 角色"
      className={`flex items-center gap-1 rounded-full border border-ink-700/10 bg-white/70 p-1 shadow-sm backdrop-blur ${className}`}
    >
      {personaOptions.map((option) => {
        const active = option.value === value;
        return (
          <button
            key={option.value}
            type="button"
            title={personaTooltip(option)}
            aria-label={option.label}
            aria-pressed={active}
            disabled={disabled}
            // Choosing the persona already in force still reports it: the page decides what that means.
            onClick={() => onChange(option.value)}
            className={`flex h-9 w-9 items-center justify-center rounded-full transition disabled:cursor-not-allowed disabled:opacity-50 ${
              active ? 'bg-white text-brand-600 ring-1 ring-brand-500' : 'text-ink-700/60 hover:text-brand-600'
            }`}
          >
            <span className="flex h-7 w-7 items-center justify-center overflow-hidden rounded-full bg-white">
              <Mascot persona={option.value} size={28} />
            </span>
          </button>
        );
      })}
    </div>
  );
}
