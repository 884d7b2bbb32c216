import { useId, useState } from 'react';
import { Volume2 } from 'lucide-react';
import { formatMmSs } from '../audio/format-mmss';
import { translateStudent } from '../cloud/facades';
import type { DialogueItem } from '../dialogue';
import { prefetchSpeech, replaySpeech } from '../speech';
import { dialogueItemKey, isEnglishLine, itemVoice } from './panel-items';
import { useEnglishTranslations, useVisibleItems } from './useEnglishTranslations';
import { useSettledPrefetch } from './useSettledPrefetch';

export interface EnglishSidePanelProps {
  items: readonly DialogueItem[];
  courseId: string;
  persona: string;
}

/** The English lines of the lesson's dialogue beside the board, each with its Chinese translation and a replay. */
export function EnglishSidePanel({ items, courseId, persona }: EnglishSidePanelProps) {
  const visible = useVisibleItems(items);
  const translations = useEnglishTranslations(visible, courseId, translateStudent);
  const [open, setOpen] = useState(false);
  const sheetId = useId();

  useSettledPrefetch(visible, persona, courseId, prefetchSpeech);

  const surface = 'flex flex-col rounded-3xl border border-ink-700/10 bg-white/95 p-3 shadow-xl backdrop-blur';
  return (
    <>
      {/* Above the sheet, which reaches over the button's corner: the open sheet must still be closable. */}
      <button
        type="button"
        aria-expanded={open}
        aria-controls={sheetId}
        className="fixed bottom-24 right-4 z-50 rounded-full bg-white/95 px-3 py-2 text-xs text-ink-800 shadow-lg xl:hidden"
        onClick={() => setOpen((v) => !v)}
      >
        {open ? '收起英语文本' : '打开英语文本'}
      </button>
      <aside
        id={sheetId}
        data-testid="english-panel"
        className={`${surface} fixed inset-x-3 bottom-20 z-40 h-[min(44svh,22rem)] max-h-[calc(100vh-6rem)] ${
          open ? '' : 'hidden'
        } xl:sticky xl:top-0 xl:ml-2 xl:flex xl:h-full xl:max-h-[calc(100vh-1.5rem)] xl:w-60 xl:shrink-0`}
      >
        <header className="px-1 pb-2">
          <div className="text-[10px] uppercase tracking-wider text-ink-700/60">English</div>
          <div className="text-sm font-bold text-ink-900">英语互动文本</div>
        </header>
        {/* Room below the last line on a narrow screen, so it scrolls out from under the button. */}
        <div className="min-h-0 flex-1 space-y-2 overflow-y-auto pb-10 xl:pb-0">
          {visible.length === 0 ? (
            <div className="rounded-2xl border border-dashed border-ink-700/20 p-3 text-xs text-ink-700/60">
              英语课互动后，这里会显示学员和 AI 的英文文本。
            </div>
          ) : (
            visible.map((item) => (
              <PanelItem
                key={`${item.t}-${item.role}`}
                item={item}
                translation={translations[dialogueItemKey(item)]}
                voice={itemVoice(item, persona)}
                courseId={courseId}
              />
            ))
          )}
        </div>
      </aside>
    </>
  );
}

function PanelItem(props: { item: DialogueItem; translation?: string; voice: string; courseId: string }) {
  const { item, translation, voice, courseId } = props;
  const prefetch = () => prefetchSpeech(voice, item.content, courseId);
  const replay = () =>
    void replaySpeech(voice, item.content, courseId).catch((err: unknown) => console.warn('重播英语失败：', err));
  return (
    <div className="rounded-2xl bg-sky-50/70 p-2 text-sm" data-testid="english-item" data-role={item.role}>
      <div className="flex items-center justify-between text-xs text-ink-700/60">
        <span>{item.role === 'user' ? '学员' : 'AI'}</span>
        <span className="flex items-center gap-1">
          {isEnglishLine(item.content) && (
            <button
              type="button"
              title="重播这句英语"
              aria-label="重播这句英语"
              className="rounded-full p-1 hover:bg-white"
              onPointerEnter={prefetch}
              onPointerDown={prefetch}
              onFocus={prefetch}
              onClick={replay}
            >
              <Volume2 size={14} />
            </button>
          )}
          {formatMmSs(item.t)}
        </span>
      </div>
      <div className="mt-1 text-ink-900">{item.content}</div>
      {translation && (
        <div className="mt-1 border-t border-ink-700/10 pt-1 text-xs text-ink-700/70" data-testid="english-translation">
          {translation}
        </div>
      )}
    </div>
  );
}
