import { useEffect, useEffectEvent } from 'react';
import { listen } from './bridge';

export const EVENTS = {
  netOnline: 'net://online',
  netOffline: 'net://offline',
  realtimeConnected: 'realtime://connected',
  realtimeDisconnected: 'realtime://disconnected',
  realtimeEvent: 'realtime://event',
  playEnded: 'play://ended',
  downloadProgress: 'download://progress',
  scanProgress: 'scan://progress',
  windowResized: 'window://resized',
} as const;

export type EventName = (typeof EVENTS)[keyof typeof EVENTS];

/**
 * Subscribes while the calling component is shown. The shell answers the
 * unlisten function at once, so the release in the clean-up always comes
 * after the registration it undoes. The handler may change between renders
 * without a new subscription, and always sees the latest render's values.
 */
export function useEvent(event: EventName, handler: (payload: unknown) => void): void {
  const onEvent = useEffectEvent(handler);
  useEffect(() => {
    let unlisten: (() => void) | undefined;
    try {
      unlisten = listen(event, (payload) => onEvent(payload));
    } catch {
      // Outside the desktop window there are no events to hear.
    }
    return () => unlisten?.();
  }, [event]);
}
