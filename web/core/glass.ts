// Whether the glass panels blur what lies under them. A backdrop blur is cheap where a GPU composites the page;
// where the page is drawn on the processor the blur is recomputed whenever anything under a panel changes, and on
// the classroom page that is the board at every pen move: a browser without a GPU then shows ink at a few frames a
// second. There the panels keep their nearly opaque surface, unblurred, as the desktop window without compositing
// shows them.

/** The class on the root element that turns the glass panels' backdrop blur off. */
export const PLAIN_GLASS_CLASS = 'qz-plain-glass';

// WebGL renderer names of the rasterisers that draw on the processor: Chromium's SwiftShader, Mesa's llvmpipe and
// softpipe, Windows' basic render driver, and whatever calls itself a software renderer.
const SOFTWARE_RENDERER = /swiftshader|llvmpipe|softpipe|software|basic render driver/i;

export interface GlassContext {
  /** The page runs in the desktop window. */
  desktop: boolean;
  /** The desktop window composites on the GPU (asked only in the desktop form). */
  composites: boolean;
  /** The browser's WebGL renderer name; null when the page gets no WebGL at all. Not asked in the desktop form. */
  renderer?: string | null;
}

/**
 * The desktop window knows whether it composites. A browser is judged by its WebGL renderer: a software rasteriser,
 * or no WebGL at all (a GPU the browser refuses), means the page is drawn on the processor. A name that says neither
 * (a masked one, say) keeps the blur.
 */
export function usesPlainGlass({ desktop, composites, renderer }: GlassContext): boolean {
  if (desktop) return !composites;
  if (renderer === null) return true;
  return SOFTWARE_RENDERER.test(renderer ?? '');
}

/** The name of the WebGL renderer the page would get, from a throw-away context; null when there is no WebGL. */
export function webGlRendererName(doc: Document): string | null {
  try {
    const canvas = doc.createElement('canvas');
    const gl = canvas.getContext('webgl');
    if (!gl) return null;
    const info = gl.getExtension('WEBGL_debug_renderer_info');
    const name: unknown = gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER);
    gl.getExtension('WEBGL_lose_context')?.loseContext();
    return typeof name === 'string' ? name : '';
  } catch {
    return null;
  }
}
