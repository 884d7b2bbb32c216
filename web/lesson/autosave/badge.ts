// What the header's autosave icon shows for a state: label, title, colour and icon. A database that could
// not be used at all wins over any phase.
import type { DraftAutosaveState } from './phases';

export type BadgeTone = 'coral' | 'white' | 'sun' | 'brand' | 'mint';
export type BadgeIcon = 'cloud-off' | 'save' | 'spinner' | 'cloud';

export interface AutosaveBadge {
  label: string;
  /** Title and accessible label of the icon. */
  title: string;
  tone: BadgeTone;
  icon: BadgeIcon;
}

export function autosaveBadge(state: DraftAutosaveState, unavailableText: string): AutosaveBadge {
  if (unavailableText) {
    return { label: '自动保存不可用', title: unavailableText, tone: 'coral', icon: 'cloud-off' };
  }
  const message = state.message;
  switch (state.phase) {
    case 'idle':
      return { label: '准备自动保存', title: '课堂草稿将在本地自动保存', tone: 'white', icon: 'save' };
    case 'pending':
      return { label: '有未保存更改', title: message, tone: 'sun', icon: 'save' };
    case 'saving':
      return { label: '保存中…', title: message, tone: 'brand', icon: 'spinner' };
    case 'syncing':
      return { label: '同步中…', title: message, tone: 'brand', icon: 'spinner' };
    case 'saved':
      // A failed sync still saved locally; its message says it waits for the network.
      return {
        label: message.includes('网络') ? '本地已保存' : '已保存到本地',
        title: message,
        tone: 'sun',
        icon: 'save',
      };
    case 'synced':
      return { label: '草稿已同步', title: message, tone: 'mint', icon: 'cloud' };
    case 'conflict':
      return { label: '同步冲突，本地已保留', title: message, tone: 'coral', icon: 'cloud-off' };
    case 'error':
      return { label: '自动保存失败', title: message, tone: 'coral', icon: 'cloud-off' };
  }
}
