import { useImageUrl } from './images';

// The back end builds every image address on the address of the server the member
// signed in to, so any image address tells whether that server is reached over
// https, without a command of its own; the loader shares and keeps the answer.
const ANY_SERVER_PATH = '/';

/** Whether the server is reached over https; null while that is not known. */
export function useServerIsHttps(): boolean | null {
  const address = useImageUrl(ANY_SERVER_PATH);
  if (!address) return null;
  try {
    return new URL(address).protocol === 'https:';
  } catch {
    return null;
  }
}
