// The board as a turn reads it before the board analysis exists: content from the snapshot's counts, never a
// description, and a board that cannot be read counts as none.
import { describe, expect, it, vi } from 'vitest';
import { BOARD_EMPTY, REALTIME_BOARD_HAS_CONTENT } from '../prompts/board-context';
import { boardWithoutAnalysis } from './board-turn';

const snapshotOf = (strokeCount: number, assetCount: number) => () => ({ fingerprint: 'f', strokeCount, assetCount });

describe('boardWithoutAnalysis', () => {
  it.each<[string, number, number, boolean, string]>([
    ['an empty page', 0, 0, false, BOARD_EMPTY],
    ['a page with strokes', 3, 0, true, REALTIME_BOARD_HAS_CONTENT],
    ['a page with only a background', 0, 1, true, REALTIME_BOARD_HAS_CONTENT],
  ])('%s: content %s, nothing pending, no description', async (_name, strokes, assets, content, realtime) => {
    const board = boardWithoutAnalysis({ snapshot: snapshotOf(strokes, assets) });
    const input = board.buildInput();
    expect(input).toEqual({ fingerprint: 'f', boardHasContent: content });
    await expect(board.analyze(input, '', 'voice')).resolves.toBe('');
    await expect(board.prepareContext('', true, input, undefined, false)).resolves.toEqual({
      boardFeedback: '',
      boardContextPending: false,
      boardHasContent: content,
      realtimeBoardContext: realtime,
    });
  });

  it('reads no board without a whiteboard, and none when the board cannot be read', () => {
    expect(boardWithoutAnalysis({ snapshot: () => null }).buildInput()).toBeNull();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const broken = boardWithoutAnalysis({
      snapshot: () => {
        throw new Error('canvas gone');
      },
    });
    expect(broken.buildInput()).toBeNull();
    expect(warn).toHaveBeenCalledWith('读取白板内容失败：', expect.any(Error));
    warn.mockRestore();
  });
});
