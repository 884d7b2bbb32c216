import { describe, expect, it } from 'vitest';
import {
  canRedo,
  canUndo,
  clearPage,
  commitStroke,
  emptyHistory,
  redoStroke,
  startDrawing,
  undoStroke,
  type StrokeHistory,
} from './stroke-history';
import { strokeOf } from './test-strokes';

const onA = (x: number) => strokeOf('pen', [[x, 0]], { page_key: 'A' });
const onB = (x: number) => strokeOf('pen', [[x, 0]], { page_key: 'B' });
const xs = (list: StrokeHistory['strokes']) => list.map((s) => `${s.page_key}${s.points[0].x}`);

describe('stroke history', () => {
  it("undo takes the current page's last stroke even when another page drew later", () => {
    const h = emptyHistory([onA(1), onA(2), onB(3)]);
    const undone = undoStroke(h, 'A');
    expect(xs(undone.strokes)).toEqual(['A1', 'B3']);
    expect(xs(undone.redo)).toEqual(['A2']);
  });

  it("redo appends the page's last undone stroke at the end of the list", () => {
    let h = emptyHistory([onA(1), onB(2), onA(3)]);
    h = undoStroke(undoStroke(h, 'A'), 'A');
    h = undoStroke(h, 'B');
    h = redoStroke(h, 'A');
    expect(xs(h.strokes)).toEqual(['A1']);
    expect(xs(h.redo)).toEqual(['A3', 'B2']);
    expect(canRedo(h, 'A')).toBe(true);
    h = redoStroke(h, 'A');
    expect(xs(h.strokes)).toEqual(['A1', 'A3']);
    expect(canRedo(h, 'A')).toBe(false);
    expect(canRedo(h, 'B')).toBe(true);
  });

  it('nothing to undo or redo on a page gives the same history back', () => {
    const h = emptyHistory([onA(1)]);
    expect(undoStroke(h, 'B')).toBe(h);
    expect(redoStroke(h, 'A')).toBe(h);
    expect(canUndo(h, 'B')).toBe(false);
  });

  it('starting a stroke on any page empties the redo entries of every page', () => {
    let h = emptyHistory([onA(1), onB(2)]);
    h = undoStroke(undoStroke(h, 'A'), 'B');
    h = commitStroke(startDrawing(h), onA(5));
    expect(h.redo).toEqual([]);
    expect(xs(h.strokes)).toEqual(['A5']);
  });

  it("clear removes the page's strokes and redo entries and keeps the other page's", () => {
    let h = emptyHistory([onA(1), onB(2), onA(3), onB(4)]);
    h = undoStroke(undoStroke(h, 'A'), 'B');
    h = clearPage(h, 'A');
    expect(xs(h.strokes)).toEqual(['B2']);
    expect(xs(h.redo)).toEqual(['B4']);
  });

  it('a stroke without a page key belongs to whichever page is current', () => {
    const legacy = strokeOf('pen', [[9, 0]], { page_key: undefined as unknown as string });
    const h = emptyHistory([onB(1), legacy]);
    expect(xs(undoStroke(h, 'A').strokes)).toEqual(['B1']);
  });
});
