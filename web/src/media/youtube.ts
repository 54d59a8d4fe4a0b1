// Trailers come from the video site by id. An id is exactly eleven characters
// of its own alphabet; anything else is refused before it can reach an address
// (a crafted "id" could otherwise point the frame at another page).

const VIDEO_ID = /^[A-Za-z0-9_-]{11}$/;

export function isVideoId(id: unknown): id is string {
  return typeof id === 'string' && VIDEO_ID.test(id);
}

// The privacy-enhanced player sets no cookies until the member presses play.
const EMBED_HOST = 'https://www.youtube-nocookie.com';
const WATCH_HOST = 'https://www.youtube.com';
const STILL_HOST = 'https://i.ytimg.com';

export const embedUrl = (id: string) => `${EMBED_HOST}/embed/${id}?rel=0&modestbranding=1`;
export const watchUrl = (id: string) => `${WATCH_HOST}/watch?v=${id}`;

/** The site's still image of a video: "hq" for the detail drawer, "mq" (medium) for the viewer's strip. */
export const stillUrl = (id: string, quality: 'hq' | 'mq') => `${STILL_HOST}/vi/${id}/${quality}default.jpg`;

/**
 * What the trailer frame may do: run the player. Full screen comes from
 * allowFullScreen; WebKit knows no "allow-presentation" and reports it as an error.
 */
export const PLAYER_SANDBOX = 'allow-scripts allow-same-origin';
export const PLAYER_ALLOW = 'accelerometer; autoplay; clipboard-write; encrypted-media; picture-in-picture';
