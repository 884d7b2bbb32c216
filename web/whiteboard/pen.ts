// Whether the pupil is drawing a stroke right now. Work that can wait a moment (the periodic autosave, the sync
// after a pause in writing, the idle look at the board) waits while the pen is down: on a full board each of them
// holds the page's thread for longer than a frame, which shows as a jerk in the line being drawn. The page has
// one board, so one flag.
let down = false;

export function penIsDown(): boolean {
  return down;
}

export function setPenDown(value: boolean): void {
  down = value;
}
