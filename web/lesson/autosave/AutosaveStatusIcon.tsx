// The header's round autosave icon.
import { useState, useSyncExternalStore } from 'react';
import { Cloud, CloudOff, LoaderCircle, Save } from 'lucide-react';
import { autosaveBadge, type BadgeIcon, type BadgeTone } from './badge';
import type { DraftAutosaveState } from './phases';
import { windowTimers } from './environment';
import { shownAutosaveState } from './shown-state';
import type { DraftAutosaveControls } from './useDraftAutosave';

const TONE_CLASS: Record<BadgeTone, string> = {
  coral: 'bg-coral-50 text-coral-600',
  white: 'bg-white/80 text-ink-700',
  sun: 'bg-sun-400/30 text-sun-600',
  brand: 'bg-brand-50 text-brand-600',
  mint: 'bg-mint-50 text-mint-500',
};

function Icon({ icon }: { icon: BadgeIcon }) {
  if (icon === 'spinner') return <LoaderCircle size={16} className="animate-spin" aria-hidden />;
  if (icon === 'cloud') return <Cloud size={16} aria-hidden />;
  if (icon === 'cloud-off') return <CloudOff size={16} aria-hidden />;
  return <Save size={16} aria-hidden />;
}

export function AutosaveStatusIcon({ state, unavailableText }: { state: DraftAutosaveState; unavailableText: string }) {
  const badge = autosaveBadge(state, unavailableText);
  const label = badge.title || badge.label;
  return (
    <span
      role="status"
      title={label}
      aria-label={label}
      data-testid="autosave-status"
      data-tone={badge.tone}
      className={`glass flex h-8 w-8 items-center justify-center rounded-full ${TONE_CLASS[badge.tone]}`}
    >
      <Icon icon={badge.icon} />
    </span>
  );
}

/**
 * The icon of a running autosave: it follows the phases by itself, so a save renders nothing else of the page, and
 * a save or sync that is over within a moment leaves it as it was.
 */
export function AutosaveBadge({
  autosave,
  unavailableText,
}: {
  autosave: DraftAutosaveControls;
  unavailableText: string;
}) {
  const [shown] = useState(() => shownAutosaveState(autosave, windowTimers));
  const state = useSyncExternalStore(shown.subscribe, shown.getState);
  return <AutosaveStatusIcon state={state} unavailableText={unavailableText} />;
}
