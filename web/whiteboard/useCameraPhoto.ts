// The camera dialog of the board: a live picture from the rear camera when there is one, and the photo
// taken from it, which becomes a reference file and the board's background.
import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';
import { stopLiveVideo } from '../core/live-video';
import { cameraAssets, withNewBackground } from './reference-files';
import type { WhiteboardAsset } from './types';

export const NO_CAMERA_API_TEXT = '当前设备或浏览器不支持摄像头拍照';
export const CAMERA_REFUSED_PREFIX = '无法打开摄像头，请检查设备权限：';
export const VIDEO_NOT_READY_TEXT = '摄像头画面尚未准备好，请稍后再拍';
export const NO_PHOTO_CONTEXT_TEXT = '无法生成照片，请重试';
const PHOTO_JPEG_QUALITY = 0.9;

export interface CameraPhotoOptions {
  /** The dialog's video element. */
  videoRef: RefObject<HTMLVideoElement | null>;
  notice(text: string): void;
  update(change: (latest: readonly WhiteboardAsset[]) => WhiteboardAsset[]): void;
  openPanel(): void;
  newId(prefix: string): string;
}

export function useCameraPhoto(options: CameraPhotoOptions) {
  const [open, setOpen] = useState(false);
  const [connecting, setConnecting] = useState(false);
  const streamRef = useRef<MediaStream | null>(null);
  // The element the stream was attached to: at unmount the dialog's ref is already cleared, the element is not.
  const shownInRef = useRef<HTMLVideoElement | null>(null);
  // Counts the camera's openings and closings: a stream that arrives for an opening no longer current (the
  // dialog was closed or the board went away while the camera was asked for) is stopped at once.
  const openingRef = useRef(0);
  const { videoRef } = options;
  const optionsRef = useRef(options);
  useEffect(() => {
    optionsRef.current = options;
  });

  const closeCamera = useCallback(() => {
    openingRef.current += 1;
    const stream = streamRef.current;
    streamRef.current = null;
    stopLiveVideo(shownInRef.current ?? videoRef.current, stream);
    shownInRef.current = null;
    setOpen(false);
    setConnecting(false);
  }, [videoRef]);

  // The stream must not outlive the board.
  useEffect(
    () => () => {
      openingRef.current += 1;
      const stream = streamRef.current;
      streamRef.current = null;
      stopLiveVideo(shownInRef.current, stream);
      shownInRef.current = null;
    },
    [],
  );

  const openCamera = useCallback(async () => {
    const { notice } = optionsRef.current;
    notice('');
    if (typeof navigator === 'undefined' || typeof navigator.mediaDevices?.getUserMedia !== 'function') {
      notice(NO_CAMERA_API_TEXT);
      return;
    }
    const opening = ++openingRef.current;
    setOpen(true);
    setConnecting(true);
    try {
      const stream = await navigator.mediaDevices.getUserMedia({
        video: { facingMode: { ideal: 'environment' } },
        audio: false,
      });
      if (opening !== openingRef.current) {
        stopLiveVideo(null, stream);
        return;
      }
      streamRef.current = stream;
      // The video element exists once the dialog has rendered.
      requestAnimationFrame(() => {
        const video = videoRef.current;
        if (!video || streamRef.current !== stream) return;
        video.srcObject = stream;
        shownInRef.current = video;
        video.play().catch(() => {
          // A muted inline video plays without a gesture; a refusal leaves the still frame, and the photo waits.
        });
      });
    } catch (error) {
      // A refusal that comes after the dialog was closed has nothing left to close or tell.
      if (opening !== openingRef.current) return;
      closeCamera();
      notice(CAMERA_REFUSED_PREFIX + (error instanceof Error ? error.message : String(error)));
    } finally {
      setConnecting(false);
    }
  }, [closeCamera, videoRef]);

  const takeCameraPhoto = useCallback(() => {
    const { notice, update, openPanel, newId } = optionsRef.current;
    const video = videoRef.current;
    if (!video || video.videoWidth === 0 || video.videoHeight === 0) {
      notice(VIDEO_NOT_READY_TEXT);
      return;
    }
    const canvas = document.createElement('canvas');
    canvas.width = video.videoWidth;
    canvas.height = video.videoHeight;
    const context = canvas.getContext('2d');
    if (!context) {
      notice(NO_PHOTO_CONTEXT_TEXT);
      return;
    }
    context.drawImage(video, 0, 0, canvas.width, canvas.height);
    const dataUrl = canvas.toDataURL('image/jpeg', PHOTO_JPEG_QUALITY);
    const [photo, background] = cameraAssets(dataUrl, new Date(), {
      photo: newId('camera-photo'),
      background: newId('camera-background'),
    });
    update((latest) => withNewBackground([...latest, photo], background));
    openPanel();
    closeCamera();
  }, [closeCamera, videoRef]);

  return { open, connecting, openCamera, takeCameraPhoto, closeCamera };
}
