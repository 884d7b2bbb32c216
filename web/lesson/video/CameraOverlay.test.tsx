// The overlay's status text: a recorder that runs and delivers nothing is not shown as recording.
import { expect, it } from 'vitest';
import { NOT_RECORDING_TEXT, overlayStatusText } from './CameraOverlay';

const idle = { busy: false, recording: false, recordingPaused: false, recordingStopped: false };

it.each([
  ['recording', { recording: true }, '录制中'],
  ['recording and delivering nothing', { recording: true, recordingSilent: true }, NOT_RECORDING_TEXT],
  ['paused', { recordingPaused: true, recordingStopped: true }, '录制已暂停'],
  ['an action running while silent', { busy: true, recording: true, recordingSilent: true }, '正在更新录制状态'],
  ['preview only', {}, '摄像头预览'],
])('%s: %j reads %s', (_name, state, text) => {
  expect(overlayStatusText({ ...idle, ...state })).toBe(text);
});
