// The reference documents of one board: the import, the reference panel's state (open, busy, the typed page
// of each PDF), the notice of failures and the camera dialog, wired to the board's asset list.
import { useCallback, useState, type ChangeEvent, type RefObject } from 'react';
import { isDesktopShell } from '../core/bridge';
import { convertOfficeDocument } from './api';
import { countPdfPages, renderPdfPageJpeg } from './pdf-render';
import { makeAssetId, readFileAsDataUrl, withActiveBackground, withoutAsset } from './reference-files';
import {
  createOpenQueue,
  downloadBlob,
  importReferenceFile,
  openOriginalFile,
  openPdfPage,
  type ReferenceBoard,
  type ReferenceEffects,
} from './reference-operations';
import type { WhiteboardAsset } from './types';
import { useCameraPhoto } from './useCameraPhoto';

export interface ReferenceDocumentsOptions {
  courseId: string;
  /** Writes a copy into the course folder (desktop); without one an original cannot be opened there. */
  writeCourseBlob?: (courseId: string, fileName: string, blob: Blob) => Promise<string>;
  /** The board's latest asset list. */
  getAssets(): readonly WhiteboardAsset[];
  /** The board's replace step. */
  replaceAssets(next: readonly WhiteboardAsset[]): void;
  /** The hidden file chooser. */
  inputRef: RefObject<HTMLInputElement | null>;
  /** The camera dialog's video element. */
  videoRef: RefObject<HTMLVideoElement | null>;
}

const effects: ReferenceEffects = {
  readFile: readFileAsDataUrl,
  countPages: countPdfPages,
  renderPage: renderPdfPageJpeg,
  convert: convertOfficeDocument,
  newId: (prefix) => makeAssetId(prefix),
};

// For the page's life, not the board's: a board mounted again while a copy is written still waits for it.
const originalOpens = createOpenQueue();

export function useReferenceDocuments(options: ReferenceDocumentsOptions) {
  const { courseId, writeCourseBlob, getAssets, replaceAssets, inputRef, videoRef } = options;
  const [panelOpen, setPanelOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState('');
  const [pageTexts, setPageTexts] = useState<Record<string, string>>({});

  const update = useCallback(
    (change: (latest: readonly WhiteboardAsset[]) => WhiteboardAsset[]) => replaceAssets(change(getAssets())),
    [getAssets, replaceAssets],
  );

  const board: ReferenceBoard = {
    assets: getAssets,
    update,
    setBusy,
    notice: setNotice,
    setPageText: (id, text) => setPageTexts((texts) => ({ ...texts, [id]: text })),
    openPanel: () => setPanelOpen(true),
  };

  const camera = useCameraPhoto({
    videoRef,
    notice: setNotice,
    update,
    openPanel: () => setPanelOpen(true),
    newId: effects.newId,
  });

  const onFileChosen = (e: ChangeEvent<HTMLInputElement>) => {
    const file = e.target.files?.[0];
    // Emptied at once, so choosing the same file again imports it again.
    e.target.value = '';
    if (!file) return;
    void importReferenceFile(file, board, effects);
  };

  return {
    panelOpen,
    busy,
    notice,
    pageTexts,
    camera,
    togglePanel: () => setPanelOpen((open) => !open),
    closePanel: () => setPanelOpen(false),
    clearNotice: () => setNotice(''),
    chooseFile: () => inputRef.current?.click(),
    onFileChosen,
    openPdfPage: (reference: WhiteboardAsset, page: number) => void openPdfPage(reference, page, board, effects),
    setActiveBackground: (id: string) => update((latest) => withActiveBackground(latest, id)),
    deleteAsset: (id: string) => update((latest) => withoutAsset(latest, id)),
    setPageText: board.setPageText,
    openOriginalFile: (asset: WhiteboardAsset) =>
      void openOriginalFile(asset, setNotice, {
        isDesktop: isDesktopShell,
        courseId,
        writeCourseBlob: writeCourseBlob ?? (() => Promise.reject(new Error('no course folder for this board'))),
        openPath: async (path) => (await import('./opener')).openPath(path),
        download: downloadBlob,
        opens: originalOpens,
      }),
  };
}

export type ReferenceDocuments = ReturnType<typeof useReferenceDocuments>;
