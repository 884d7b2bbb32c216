// Decoded background pictures by asset id. A picture that is not decoded yet is left out of the redraw; its
// decoding starts once, and the board is redrawn when it has loaded.
import type { WhiteboardAsset } from './types';

export interface PictureCache {
  /** The decoded picture, or null while it decodes (or when it failed). */
  get(asset: WhiteboardAsset): HTMLImageElement | null;
  clear(): void;
}

export function createPictureCache(onLoaded: () => void): PictureCache {
  let entries = new Map<string, { image: HTMLImageElement; ready: boolean }>();
  return {
    get(asset) {
      const known = entries.get(asset.id);
      if (known) return known.ready ? known.image : null;
      const image = new Image();
      const entry = { image, ready: false };
      const owner = entries;
      entries.set(asset.id, entry);
      image.onload = () => {
        // A load that lands after the cache was emptied belongs to an asset list that is gone.
        if (entries !== owner) return;
        entry.ready = true;
        onLoaded();
      };
      image.src = asset.data_url;
      return null;
    },
    clear() {
      entries = new Map();
    },
  };
}
