// The reference panel: one card per file and background of the board, in list order, to switch the
// background, page through a PDF, delete, and open or download an imported file. Its buttons stay usable
// while the board is disabled.
import {
  ChevronLeft,
  ChevronRight,
  Download,
  ExternalLink,
  FileText,
  Image as ImageIcon,
  Trash2,
  X,
} from 'lucide-react';
import { isPdfReference, shownPage } from './reference-files';
import type { WhiteboardAsset } from './types';

export interface ReferencePanelProps {
  assets: readonly WhiteboardAsset[];
  busy: boolean;
  desktop: boolean;
  pageTexts: Readonly<Record<string, string>>;
  onClose(): void;
  onDelete(id: string): void;
  onSetBackground(id: string): void;
  onOpenPage(reference: WhiteboardAsset, page: number): void;
  onPageText(referenceId: string, text: string): void;
  onOpenOriginal(asset: WhiteboardAsset): void;
}

function subtitle(asset: WhiteboardAsset): string {
  if (asset.kind === 'reference') return '参考附件';
  if (asset.source_id) return `PDF 底图 · 第 ${asset.page ?? 1} 页`;
  return '图片底图';
}

const smallButton =
  'flex h-7 items-center justify-center rounded-lg border border-black/10 bg-white px-2 text-xs text-ink-700 ' +
  'transition hover:bg-brand-50 disabled:opacity-40';

function PageNavigation(props: {
  reference: WhiteboardAsset;
  assets: readonly WhiteboardAsset[];
  busy: boolean;
  text: string | undefined;
  onOpenPage(reference: WhiteboardAsset, page: number): void;
  onPageText(referenceId: string, text: string): void;
}) {
  const { reference, busy } = props;
  const current = shownPage(props.assets, reference);
  const count = reference.page_count ?? 1;
  const shown = props.text ?? String(current);
  const openTyped = () => {
    const typed = Number(shown);
    if (shown.trim() !== '' && Number.isFinite(typed)) props.onOpenPage(reference, typed);
  };
  return (
    <div className="mt-2 flex flex-wrap items-center gap-1" data-testid="reference-pages">
      <button
        type="button"
        title="上一页"
        aria-label="上一页"
        className={smallButton}
        disabled={current <= 1 || busy}
        onClick={() => props.onOpenPage(reference, current - 1)}
      >
        <ChevronLeft size={14} aria-hidden />
      </button>
      <input
        type="number"
        min={1}
        max={count}
        aria-label={`跳转到 ${reference.name} 的页码`}
        className="h-7 w-14 rounded-lg border border-black/10 px-1 text-center text-xs"
        value={shown}
        disabled={busy}
        onChange={(e) => props.onPageText(reference.id, e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') openTyped();
        }}
      />
      <span className="text-xs text-ink-700/70">{`/ ${count}`}</span>
      <button
        type="button"
        title="下一页"
        aria-label="下一页"
        className={smallButton}
        disabled={current >= count || busy}
        onClick={() => props.onOpenPage(reference, current + 1)}
      >
        <ChevronRight size={14} aria-hidden />
      </button>
      <button type="button" title="输入页码后直接跳转" className={smallButton} disabled={busy} onClick={openTyped}>
        跳转到该页
      </button>
    </div>
  );
}

export function ReferencePanel(props: ReferencePanelProps) {
  const { assets } = props;
  return (
    <section
      className="glass absolute right-2 top-20 z-30 flex max-h-[calc(100%-6rem)] w-80 flex-col rounded-2xl p-3 shadow-lg"
      aria-label="参考文件"
      data-testid="reference-panel"
    >
      <header className="mb-2 flex items-center justify-between">
        <h2 className="text-sm font-semibold text-ink-900">参考文件</h2>
        <button
          type="button"
          title="关闭参考文件"
          aria-label="关闭参考文件"
          className="rounded-lg p-1 text-ink-700/70 hover:bg-white/80"
          onClick={props.onClose}
        >
          <X size={16} aria-hidden />
        </button>
      </header>
      <div className="min-h-0 flex-1 space-y-2 overflow-y-auto">
        {assets.length === 0 && <p className="py-6 text-center text-xs text-ink-700/70">暂无导入内容</p>}
        {assets.map((asset) => (
          <article
            key={asset.id}
            className="rounded-xl border border-black/10 bg-white/90 p-2"
            data-testid="reference-card"
            data-asset-id={asset.id}
          >
            <div className="flex items-start gap-2">
              <span className="mt-0.5 text-brand-600">
                {asset.kind === 'background' ? <ImageIcon size={16} aria-hidden /> : <FileText size={16} aria-hidden />}
              </span>
              <div className="min-w-0 flex-1">
                <p className="truncate text-sm text-ink-900" title={asset.name}>
                  {asset.name}
                </p>
                <p className="text-xs text-ink-700/70">{subtitle(asset)}</p>
              </div>
              <button
                type="button"
                title="删除文件"
                aria-label={`删除文件 ${asset.name}`}
                className="rounded-lg p-1 text-coral-600 hover:bg-coral-50"
                onClick={() => props.onDelete(asset.id)}
              >
                <Trash2 size={14} aria-hidden />
              </button>
            </div>
            {asset.kind === 'background' && (
              <button
                type="button"
                className={`${smallButton} mt-2`}
                aria-pressed={asset.active === true}
                onClick={() => props.onSetBackground(asset.id)}
              >
                {asset.active === true ? '当前底图' : '设为底图'}
              </button>
            )}
            {isPdfReference(asset) && (
              <PageNavigation
                reference={asset}
                assets={assets}
                busy={props.busy}
                text={props.pageTexts[asset.id]}
                onOpenPage={props.onOpenPage}
                onPageText={props.onPageText}
              />
            )}
            {asset.kind === 'reference' && (
              <button type="button" className={`${smallButton} mt-2 gap-1`} onClick={() => props.onOpenOriginal(asset)}>
                {props.desktop ? <ExternalLink size={12} aria-hidden /> : <Download size={12} aria-hidden />}
                {props.desktop ? '打开原文件' : '下载原文件'}
              </button>
            )}
          </article>
        ))}
      </div>
    </section>
  );
}

/** The one notice of this board's failures, at the bottom left. */
export function ReferenceNotice({ text, onClose }: { text: string; onClose(): void }) {
  if (!text) return null;
  return (
    <div
      role="alert"
      className="absolute bottom-3 left-3 z-30 flex max-w-md items-start gap-2 rounded-xl bg-coral-50 px-3 py-2 text-sm text-coral-700 shadow"
      data-testid="reference-notice"
    >
      <span className="min-w-0 flex-1 break-words">{text}</span>
      <button type="button" title="关闭" aria-label="关闭" className="text-coral-600" onClick={onClose}>
        <X size={14} aria-hidden />
      </button>
    </div>
  );
}
