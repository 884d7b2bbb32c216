import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  createOpenQueue,
  importReferenceFile,
  openOriginalFile,
  openPdfPage,
  type OriginalFileEffects,
  type ReferenceBoard,
  type ReferenceEffects,
} from './reference-operations';
import type { WhiteboardAsset } from './types';

/** A board whose list changes only through `update`, as the component's replace step does. */
function fakeBoard(initial: WhiteboardAsset[] = []) {
  const state = { assets: initial as readonly WhiteboardAsset[], busy: [] as boolean[], notices: [] as string[] };
  const pageTexts: Record<string, string> = {};
  let panelOpened = 0;
  const board: ReferenceBoard = {
    assets: () => state.assets,
    update: (change) => {
      state.assets = change(state.assets);
    },
    setBusy: (busy) => state.busy.push(busy),
    notice: (text) => state.notices.push(text),
    setPageText: (id, text) => {
      pageTexts[id] = text;
    },
    openPanel: () => {
      panelOpened += 1;
    },
  };
  return {
    board,
    state,
    pageTexts,
    get panelOpened() {
      return panelOpened;
    },
    ids: () => state.assets.map((a) => a.id),
    active: () => state.assets.filter((a) => a.active).map((a) => a.id),
    lastNotice: () => state.notices.at(-1) ?? '',
  };
}

function fakeEffects(overrides: Partial<ReferenceEffects> = {}) {
  let n = 0;
  const effects: ReferenceEffects = {
    readFile: vi.fn(async (file: File) => `data:${file.type};base64,QUJD`),
    countPages: vi.fn(async () => 3),
    renderPage: vi.fn(async (_url: string, page: number) => `data:image/jpeg;base64,page${page}`),
    convert: vi.fn(async () => 'data:application/pdf;base64,JVBERi0='),
    newId: (prefix) => `${prefix}-${++n}`,
    ...overrides,
  };
  return effects;
}

const file = (name: string, type: string, size = 10) => {
  const f = new File(['x'], name, { type });
  Object.defineProperty(f, 'size', { value: size });
  return f;
};

const pdfRef = (id: string, pageCount?: number): WhiteboardAsset => ({
  id,
  kind: 'reference',
  name: `${id}.pdf`,
  mime_type: 'application/pdf',
  data_url: 'data:application/pdf;base64,JVBERi0=',
  size: 8,
  ...(pageCount === undefined ? {} : { page_count: pageCount }),
});

describe('importReferenceFile', () => {
  it('lays a picture as the only active background at once', async () => {
    const b = fakeBoard([{ ...pdfRef('pdf-0', 2) }, { ...pdfRef('bg-0'), kind: 'background', active: true }]);
    await importReferenceFile(file('notes', 'image/png', 5), b.board, fakeEffects());
    expect(b.ids()).toEqual(['pdf-0', 'bg-0', 'image-1']);
    expect(b.active()).toEqual(['image-1']);
    expect(b.state.assets[2]).toMatchObject({ kind: 'background', name: 'notes', mime_type: 'image/png', size: 5 });
    expect(b.state.busy).toEqual([true, false]);
  });

  it('takes a PDF as a reference with its page count, opens the panel and shows page 1', async () => {
    const b = fakeBoard();
    const effects = fakeEffects();
    await importReferenceFile(file('book.pdf', ''), b.board, effects);
    expect(b.state.assets[0]).toMatchObject({
      id: 'pdf-1',
      kind: 'reference',
      mime_type: 'application/octet-stream',
      page_count: 3,
    });
    expect(b.state.assets[1]).toMatchObject({
      kind: 'background',
      name: 'book.pdf · 第 1 页',
      source_id: 'pdf-1',
      page: 1,
      page_count: 3,
      active: true,
      mime_type: 'image/jpeg',
    });
    expect(b.panelOpened).toBe(1);
    expect(b.pageTexts['pdf-1']).toBe('1');
    expect(b.lastNotice()).toBe('');
  });

  it('refuses another kind and a file over 15 MiB without reading it', async () => {
    const b = fakeBoard();
    const effects = fakeEffects();
    await importReferenceFile(file('a.zip', 'application/zip'), b.board, effects);
    expect(b.lastNotice()).toBe('支持 JPG、JPEG、PNG、PDF、DOC、DOCX、PPT、PPTX、XLS、XLSX、EXL、EXLS 文件');
    await importReferenceFile(file('big.pdf', 'application/pdf', 15_728_641), b.board, effects);
    expect(b.lastNotice()).toBe('文件不能超过 15 MB');
    expect(effects.readFile).not.toHaveBeenCalled();
    await importReferenceFile(file('edge.pdf', 'application/pdf', 15_728_640), b.board, effects);
    expect(b.ids()[0]).toBe('pdf-1');
  });

  it('sends an Office file for conversion and adds it together with its PDF', async () => {
    const b = fakeBoard();
    const effects = fakeEffects();
    await importReferenceFile(file('table.exls', 'text/plain'), b.board, effects);
    expect(effects.convert).toHaveBeenCalledTimes(1);
    expect(b.state.assets.map((a) => [a.id, a.kind, a.name])).toEqual([
      ['spreadsheet-1', 'reference', 'table.exls'],
      ['converted-pdf-2', 'reference', 'table.exls · PDF 背景'],
      ['pdf-page-3', 'background', 'table.exls · PDF 背景 · 第 1 页'],
    ]);
    expect(b.state.assets[1]).toMatchObject({ mime_type: 'application/pdf', page_count: 3, size: 36 });
  });

  it.each<[string, Partial<ReturnType<typeof fakeEffects>>, string]>([
    ['the conversion', { convert: vi.fn(async () => Promise.reject('Office 文件转换失败')) }, 'Office 文件转换失败'],
    [
      'the page count',
      { countPages: vi.fn(async () => Promise.reject(new Error('Invalid PDF structure.'))) },
      'Error: Invalid PDF structure.',
    ],
  ])('adds nothing when %s fails, and says so in its own words', async (_what, overrides, cause) => {
    const b = fakeBoard();
    await importReferenceFile(file('a.docx', ''), b.board, fakeEffects(overrides));
    expect(b.state.assets).toEqual([]);
    expect(b.lastNotice()).toBe(`文件导入失败：${cause}`);
    expect(b.state.busy.at(-1)).toBe(false);
  });

  it('keeps a PDF whose first page fails to render, with the page notice', async () => {
    const b = fakeBoard();
    const effects = fakeEffects({ renderPage: vi.fn(async () => Promise.reject(new Error('无法创建 PDF 页面画布'))) });
    await importReferenceFile(file('a.pdf', 'application/pdf'), b.board, effects);
    expect(b.ids()).toEqual(['pdf-1']);
    expect(b.lastNotice()).toBe('PDF 页面载入失败：Error: 无法创建 PDF 页面画布');
  });

  it('imports the same file twice as two references', async () => {
    const b = fakeBoard();
    const effects = fakeEffects({ renderPage: vi.fn(async () => 'data:image/jpeg;base64,AA==') });
    const same = file('a.pdf', 'application/pdf');
    await importReferenceFile(same, b.board, effects);
    await importReferenceFile(same, b.board, effects);
    expect(b.state.assets.filter((a) => a.kind === 'reference').map((a) => a.id)).toEqual(['pdf-1', 'pdf-3']);
  });
});

describe('openPdfPage', () => {
  it('clamps the page to the document and reuses a page visited before', async () => {
    const ref = pdfRef('pdf-9', 3);
    const b = fakeBoard([ref]);
    const effects = fakeEffects();
    await openPdfPage(ref, 0, b.board, effects);
    await openPdfPage(ref, 99, b.board, effects);
    expect(b.state.assets.slice(1).map((a) => a.page)).toEqual([1, 3]);
    expect(b.pageTexts['pdf-9']).toBe('3');

    await openPdfPage(ref, 1, b.board, effects);
    expect(effects.renderPage).toHaveBeenCalledTimes(2);
    expect(b.state.assets).toHaveLength(3);
    expect(b.active()).toEqual([b.state.assets[1].id]);
    expect(b.pageTexts['pdf-9']).toBe('1');
  });

  it('counts the pages when the reference does not carry them', async () => {
    const ref = pdfRef('pdf-9');
    const b = fakeBoard([ref]);
    const effects = fakeEffects({ countPages: vi.fn(async () => 2) });
    await openPdfPage(ref, 5, b.board, effects);
    expect(b.state.assets[1]).toMatchObject({ page: 2, page_count: 2 });
  });

  it('builds the next list from the latest one: a file added while a page renders stays', async () => {
    const ref = pdfRef('pdf-9', 3);
    const b = fakeBoard([ref]);
    let finishRender: (url: string) => void = () => {};
    const effects = fakeEffects({
      renderPage: vi.fn(() => new Promise<string>((resolve) => (finishRender = resolve))),
    });
    const opening = openPdfPage(ref, 2, b.board, effects);
    await vi.waitFor(() => expect(effects.renderPage).toHaveBeenCalled());
    // Meanwhile the pupil deletes nothing but a photo arrives.
    b.board.update((latest) => [...latest, { ...pdfRef('camera-photo-x'), mime_type: 'image/jpeg' }]);
    finishRender('data:image/jpeg;base64,AA==');
    await opening;
    expect(b.ids()).toEqual(['pdf-9', 'camera-photo-x', 'pdf-page-1']);
  });

  it('drops a page whose file was deleted while it rendered', async () => {
    const ref = pdfRef('pdf-9', 3);
    const b = fakeBoard([ref, { ...pdfRef('image-1'), kind: 'background', active: true }]);
    let finishRender: (url: string) => void = () => {};
    const effects = fakeEffects({
      renderPage: vi.fn(() => new Promise<string>((resolve) => (finishRender = resolve))),
    });
    const opening = openPdfPage(ref, 2, b.board, effects);
    await vi.waitFor(() => expect(effects.renderPage).toHaveBeenCalled());
    b.board.update((latest) => latest.filter((a) => a.id !== 'pdf-9'));
    finishRender('data:image/jpeg;base64,AA==');
    await opening;
    expect(b.ids()).toEqual(['image-1']);
    expect(b.active()).toEqual(['image-1']);
    expect(b.pageTexts).toEqual({});
    expect(b.lastNotice()).toBe('');
    expect(b.state.busy).toEqual([true, false]);
  });

  it('refuses a page that encodes to nothing, as a canvas too large for the browser does', async () => {
    for (const picture of ['data:,', 'data:image/jpeg;base64,']) {
      const ref = pdfRef('pdf-9', 3);
      const b = fakeBoard([ref]);
      await openPdfPage(ref, 1, b.board, fakeEffects({ renderPage: vi.fn(async () => picture) }));
      expect(b.ids()).toEqual(['pdf-9']);
      expect(b.lastNotice()).toBe('PDF 页面载入失败：Error: 无法创建 PDF 页面画布');
      expect(b.pageTexts).toEqual({});
    }
  });

  it('shows a failure to count as a page failure and clears busy', async () => {
    const ref = pdfRef('pdf-9');
    const b = fakeBoard([ref]);
    await openPdfPage(ref, 1, b.board, fakeEffects({ countPages: vi.fn(async () => Promise.reject('坏文件')) }));
    expect(b.lastNotice()).toBe('PDF 页面载入失败：坏文件');
    expect(b.state.busy).toEqual([true, false]);
  });
});

describe('openOriginalFile', () => {
  const ref: WhiteboardAsset = {
    ...pdfRef('pdf-1'),
    name: 'a/b:c.pdf',
    data_url: 'data:application/pdf;base64,JVBERi0=',
  };

  function originalEffects(desktop: boolean, overrides: { openPath?: (path: string) => Promise<void> } = {}) {
    const writeCourseBlob = vi.fn<OriginalFileEffects['writeCourseBlob']>(
      async (courseId, name) => `/data/courses/${courseId}/${name}`,
    );
    const openPath = vi.fn<OriginalFileEffects['openPath']>(overrides.openPath ?? (async () => {}));
    const download = vi.fn<OriginalFileEffects['download']>();
    const effects: OriginalFileEffects = {
      isDesktop: () => desktop,
      courseId: 'course-7',
      writeCourseBlob,
      openPath,
      download,
      opens: createOpenQueue(),
    };
    return { effects, writeCourseBlob, openPath, download };
  }

  it('desktop: writes reference_ + the safe name into the course folder and opens that path', async () => {
    const fx = originalEffects(true);
    const notices: string[] = [];
    await openOriginalFile(ref, (t) => notices.push(t), fx.effects);
    expect(fx.writeCourseBlob).toHaveBeenCalledWith('course-7', 'reference_a_b_c.pdf', expect.any(Blob));
    const blob = fx.writeCourseBlob.mock.calls[0][2];
    expect(blob.type).toBe('application/pdf');
    const text = await new Promise<string>((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result as string);
      reader.readAsText(blob);
    });
    expect(text).toBe('%PDF-');
    expect(fx.openPath).toHaveBeenCalledWith('/data/courses/course-7/reference_a_b_c.pdf');
    expect(fx.download).not.toHaveBeenCalled();
    expect(notices).toEqual(['']);
  });

  it('browser: downloads the bytes under the safe name, typed octet-stream without a type', async () => {
    const fx = originalEffects(false);
    await openOriginalFile({ ...ref, name: '   ', mime_type: '' }, () => {}, fx.effects);
    const [blob, name] = fx.download.mock.calls[0];
    expect(name).toBe('reference-file');
    expect(blob.type).toBe('application/octet-stream');
    expect(fx.writeCourseBlob).not.toHaveBeenCalled();
  });

  it('shows a refusal of the opener as the open failure', async () => {
    const fx = originalEffects(true, { openPath: async () => Promise.reject('Not allowed to open path /x') });
    const notices: string[] = [];
    await openOriginalFile(ref, (t) => notices.push(t), fx.effects);
    expect(notices.at(-1)).toBe('参考文件打开失败：Not allowed to open path /x');
  });
});

describe('a renderer that never answers', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  const never = (seen: AbortSignal[]) =>
    vi.fn((...args: unknown[]) => {
      seen.push(args.at(-1) as AbortSignal);
      return new Promise<never>(() => {});
    });

  it.each([
    ['the page count of an import', 'count', '文件导入失败：Error: PDF 处理超时，请稍后重试'],
    ['the first page of an import', 'render', 'PDF 页面载入失败：Error: PDF 处理超时，请稍后重试'],
  ])('%s gives up after 60 s and frees the board', async (_case, stuck, notice) => {
    vi.useFakeTimers();
    const seen: AbortSignal[] = [];
    const b = fakeBoard();
    const effects = fakeEffects(stuck === 'count' ? { countPages: never(seen) } : { renderPage: never(seen) });
    const importing = importReferenceFile(file('a.pdf', 'application/pdf'), b.board, effects);
    await vi.advanceTimersByTimeAsync(59_999);
    expect(b.state.busy.at(-1)).toBe(true);
    expect(seen.map((signal) => signal.aborted)).toEqual([false]);
    await vi.advanceTimersByTimeAsync(1);
    await importing;
    expect(b.state.busy.at(-1)).toBe(false);
    expect(b.lastNotice()).toBe(notice);
    // The renderer is told to give the work up.
    expect(seen.map((signal) => signal.aborted)).toEqual([true]);
    expect(b.state.assets.filter((a) => a.kind === 'background')).toEqual([]);
  });

  it('leaves no timer behind once the page arrives', async () => {
    vi.useFakeTimers();
    const ref = pdfRef('pdf-9', 3);
    const b = fakeBoard([ref]);
    await openPdfPage(ref, 2, b.board, fakeEffects());
    expect(vi.getTimerCount()).toBe(0);
    expect(b.active()).toEqual(['pdf-page-1']);
  });
});

describe('pressing "打开原文件" again while the copy is written', () => {
  /** A write that ends only when told to, and every call made. */
  function slowDesktop(opens = createOpenQueue()) {
    const writes: { name: string; size: number; finish: () => void }[] = [];
    const effects: OriginalFileEffects = {
      isDesktop: () => true,
      courseId: 'course-7',
      writeCourseBlob: vi.fn(
        (_course: string, name: string, blob: Blob) =>
          new Promise<string>((resolve) => writes.push({ name, size: blob.size, finish: () => resolve(`/c/${name}`) })),
      ),
      openPath: vi.fn(async () => {}),
      download: vi.fn(),
      opens,
    };
    return { effects, writes };
  }

  it('joins the open under way: one write, one open', async () => {
    const { effects, writes } = slowDesktop();
    const first = openOriginalFile(pdfRef('pdf-1'), () => {}, effects);
    const second = openOriginalFile(pdfRef('pdf-1'), () => {}, effects);
    await vi.waitFor(() => expect(writes).toHaveLength(1));
    writes[0].finish();
    await Promise.all([first, second]);
    expect(effects.writeCourseBlob).toHaveBeenCalledTimes(1);
    expect(effects.openPath).toHaveBeenCalledTimes(1);
    // Once it is over, a press writes afresh.
    const third = openOriginalFile(pdfRef('pdf-1'), () => {}, effects);
    await vi.waitFor(() => expect(writes).toHaveLength(2));
    writes[1].finish();
    await third;
    expect(effects.openPath).toHaveBeenCalledTimes(2);
  });

  it('lets another file of the same name write only after the first write ended', async () => {
    const { effects, writes } = slowDesktop();
    const other = { ...pdfRef('pdf-2'), name: 'pdf-1.pdf', data_url: 'data:application/pdf;base64,JVBERi0xLjQ=' };
    const first = openOriginalFile(pdfRef('pdf-1'), () => {}, effects);
    const second = openOriginalFile(other, () => {}, effects);
    await vi.waitFor(() => expect(writes).toHaveLength(1));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(writes).toHaveLength(1);
    writes[0].finish();
    await vi.waitFor(() => expect(writes).toHaveLength(2));
    expect(writes.map((w) => [w.name, w.size])).toEqual([
      ['reference_pdf-1.pdf', 5],
      ['reference_pdf-1.pdf', 8],
    ]);
    writes[1].finish();
    await Promise.all([first, second]);
    expect(effects.openPath).toHaveBeenCalledTimes(2);
  });

  it('keeps files of other names apart', async () => {
    const { effects, writes } = slowDesktop();
    void openOriginalFile(pdfRef('pdf-1'), () => {}, effects);
    void openOriginalFile(pdfRef('pdf-2'), () => {}, effects);
    await vi.waitFor(() => expect(writes.map((w) => w.name)).toEqual(['reference_pdf-1.pdf', 'reference_pdf-2.pdf']));
    for (const w of writes) w.finish();
  });
});
