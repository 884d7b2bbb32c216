import { describe, expect, it } from 'vitest';
import { usesPlainGlass, webGlRendererName, type GlassContext } from './glass';

const SWIFTSHADER = 'ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero) (0x0000C0DE)), SwiftShader driver)';

describe('usesPlainGlass', () => {
  it.each<[string, GlassContext, boolean]>([
    ['a window that composites', { desktop: true, composites: true }, false],
    ['a window without compositing', { desktop: true, composites: false }, true],
    // The window's own flag decides; a renderer name never reaches it, but must not override it either.
    [
      'a window that composites, whatever a renderer says',
      { desktop: true, composites: true, renderer: SWIFTSHADER },
      false,
    ],
    ["Chromium's SwiftShader", { desktop: false, composites: true, renderer: SWIFTSHADER }, true],
    ["Mesa's llvmpipe", { desktop: false, composites: true, renderer: 'llvmpipe (LLVM 15.0.6, 256 bits)' }, true],
    ["Mesa's softpipe", { desktop: false, composites: true, renderer: 'softpipe' }, true],
    [
      "Windows' basic render driver",
      {
        desktop: false,
        composites: true,
        renderer: 'ANGLE (Microsoft, Microsoft Basic Render Driver Direct3D11 vs_5_0 ps_5_0)',
      },
      true,
    ],
    ['no WebGL at all', { desktop: false, composites: true, renderer: null }, true],
    ['an Intel GPU', { desktop: false, composites: true, renderer: 'Mesa Intel(R) UHD Graphics 620 (KBL GT2)' }, false],
    [
      'an NVIDIA GPU through ANGLE',
      {
        desktop: false,
        composites: true,
        renderer: 'ANGLE (NVIDIA, NVIDIA GeForce GTX 1650 Direct3D11 vs_5_0 ps_5_0, D3D11)',
      },
      false,
    ],
    ['an Apple GPU', { desktop: false, composites: true, renderer: 'Apple M1' }, false],
    ['a masked name', { desktop: false, composites: true, renderer: 'WebKit WebGL' }, false],
    ['an empty name', { desktop: false, composites: true, renderer: '' }, false],
  ])('%s', (_, context, plain) => {
    expect(usesPlainGlass(context)).toBe(plain);
  });
});

describe('webGlRendererName', () => {
  const documentWith = (getContext: () => unknown) =>
    ({ createElement: () => ({ getContext }) }) as unknown as Document;

  it('reads the unmasked name and gives the throw-away context back', () => {
    let lost = false;
    const gl = {
      RENDERER: 1,
      getExtension: (name: string) =>
        name === 'WEBGL_debug_renderer_info'
          ? { UNMASKED_RENDERER_WEBGL: 2 }
          : name === 'WEBGL_lose_context'
            ? { loseContext: () => (lost = true) }
            : null,
      getParameter: (p: number) => (p === 2 ? SWIFTSHADER : 'masked'),
    };
    expect(webGlRendererName(documentWith(() => gl))).toBe(SWIFTSHADER);
    expect(lost).toBe(true);
  });

  it('falls back to the plain renderer name without the debug extension', () => {
    const gl = { RENDERER: 1, getExtension: () => null, getParameter: (p: number) => (p === 1 ? 'Apple GPU' : '') };
    expect(webGlRendererName(documentWith(() => gl))).toBe('Apple GPU');
  });

  it('says null when there is no WebGL, or asking for it throws', () => {
    expect(webGlRendererName(documentWith(() => null))).toBeNull();
    expect(
      webGlRendererName(
        documentWith(() => {
          throw new Error('blocked');
        }),
      ),
    ).toBeNull();
  });
});
