// Leaving the lesson stops every answer of it, including a turn that is still between two of its steps.
import { act } from 'react';
import { describe, expect, it } from 'vitest';
import { mountEachTest } from '../../test/mount';
import { useTurnState, type TurnState } from './useTurnState';

const mount = mountEachTest();

describe('leaving the lesson', () => {
  it('moves the answer number on and aborts the request in flight', () => {
    let turn!: TurnState;
    function Probe() {
      turn = useTurnState();
      return null;
    }
    act(() => mount.root.render(<Probe />));
    const seq = turn.answerSeq.current;
    const controller = new AbortController();
    turn.answerController.current = controller;

    act(() => mount.root.render(<></>));
    // A turn waiting for recognition compares its own number with this one and drops what is left.
    expect(turn.answerSeq.current).not.toBe(seq);
    expect(controller.signal.aborted).toBe(true);
  });
});
