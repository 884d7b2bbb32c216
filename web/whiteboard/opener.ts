// The page's side of the shell's URL-opener facility, loaded on first use: it opens a file that the page
// wrote into a course folder with the system's default program. The shell refuses any path outside the
// course folders.
import { invokeCommand } from '../core/bridge';

export async function openPath(path: string): Promise<void> {
  await invokeCommand('opener|open_path', { path });
}
