import { DEFAULT_PERSONA, mascotAltText, personaPortrait } from './personas';

export interface MascotProps {
  persona?: string;
  /** CSS pixels, width and height. */
  size?: number;
  className?: string;
}

/** A persona's circular portrait. */
export function Mascot({ persona = DEFAULT_PERSONA, size = 96, className }: MascotProps) {
  return (
    <span
      className={`inline-block shrink-0 overflow-hidden rounded-full${className ? ` ${className}` : ''}`}
      style={{ width: size, height: size }}
    >
      <img
        src={personaPortrait(persona)}
        alt={mascotAltText(persona)}
        width={size}
        height={size}
        draggable={false}
        className="h-full w-full rounded-full object-cover"
      />
    </span>
  );
}
