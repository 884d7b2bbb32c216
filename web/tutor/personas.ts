// The two AI personas: their keys (the names themselves), the switcher's options, portraits, voice
// instructions, and the mapping from the cloud's persona names.
import type { PersonaKey } from '../courses/types';

export type { PersonaKey };

export const DEFAULT_PERSONA: PersonaKey = '小穗';

export interface PersonaOption {
  value: PersonaKey;
  label: string;
  title: string;
}

export const personaOptions: readonly PersonaOption[] = [
  { value: '小穗', label: '小穗同学', title: '聆听讲解并提出启发性问题' },
  { value: '小澄', label: '小澄老师', title: '负责教学、讲解和循序引导' },
];

export const personaPortraits: Readonly<Record<PersonaKey, string>> = {
  小穗: '/brand/persona-xiaosui.png',
  小澄: '/brand/persona-xiaocheng.png',
};

export interface VoiceProfile {
  instruction: string;
}

export const voiceProfiles: Readonly<Record<PersonaKey, VoiceProfile>> = {
  小穗: {
    instruction:
      '用儿童感更强的语气说话，像活泼、亲切的小学低年级孩子。比原有默认节奏自然放慢约两成，句间保留自然停顿，' +
      '音色轻一点、尾音自然，整体清晰可爱；不要使用成年女性老师的播报感。',
  },
  小澄: {
    instruction:
      '以温和、自然、亲切的成年女性老师语气表达。比原有默认节奏自然放慢约两成，句间保留自然停顿，清晰但不拖沓；' +
      '不要机械播报感。',
  },
};

export function isPersonaKey(value: unknown): value is PersonaKey {
  return value === '小穗' || value === '小澄';
}

/** Any key that is not a persona gets 小穗's voice. */
export function voiceProfileFor(persona: string | null | undefined): VoiceProfile {
  return isPersonaKey(persona) ? voiceProfiles[persona] : voiceProfiles[DEFAULT_PERSONA];
}

/** Any key that is not a persona shows 小穗. */
export function personaPortrait(persona: string | null | undefined): string {
  return isPersonaKey(persona) ? personaPortraits[persona] : personaPortraits[DEFAULT_PERSONA];
}

/** The cloud names the teacher "xiaocheng" (formerly "xiaoruo"); every other name is the classmate. */
export function personaFromCloud(name: unknown): PersonaKey {
  return name === 'xiaocheng' || name === 'xiaoruo' ? '小澄' : '小穗';
}

/** The switcher button's tooltip: label, full-width colon, title. */
export function personaTooltip(option: PersonaOption): string {
  return `${option.label}：${option.title}`;
}

export function mascotAltText(persona: string): string {
  return `澄穗 AI ${persona}`;
}
