// The camera dialog: the live picture, and the button that takes it as the board's background.
import type { Ref } from 'react';
import { Camera, X } from 'lucide-react';

export interface CameraDialogProps {
  connecting: boolean;
  videoRef: Ref<HTMLVideoElement>;
  onTake(): void;
  onClose(): void;
}

export function CameraDialog({ connecting, videoRef, onTake, onClose }: CameraDialogProps) {
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/50" data-testid="camera-dialog">
      <div
        role="dialog"
        aria-modal="true"
        aria-label="拍照作为白板背景"
        className="w-[min(640px,92vw)] rounded-2xl bg-white p-4 shadow-xl"
      >
        <header className="mb-3 flex items-center justify-between">
          <h2 className="text-base font-semibold text-ink-900">拍照作为白板背景</h2>
          <button
            type="button"
            title="关闭摄像头"
            aria-label="关闭摄像头"
            className="rounded-lg p-1 text-ink-700 hover:bg-white/80"
            onClick={onClose}
          >
            <X size={18} aria-hidden />
          </button>
        </header>
        <div className="relative aspect-video overflow-hidden rounded-xl bg-black">
          <video ref={videoRef} muted playsInline className="h-full w-full object-contain" />
          {connecting && (
            <div className="absolute inset-0 flex items-center justify-center text-sm text-white">正在连接摄像头…</div>
          )}
        </div>
        <p className="mt-3 text-xs text-ink-700">照片会设为当前白板背景，并保存在参考文件中。</p>
        <div className="mt-3 flex justify-end">
          <button
            type="button"
            disabled={connecting}
            onClick={onTake}
            className="flex items-center gap-1 rounded-xl bg-brand-500 px-4 py-2 text-sm text-white shadow disabled:opacity-40"
          >
            <Camera size={16} aria-hidden />
            拍摄
          </button>
        </div>
      </div>
    </div>
  );
}
