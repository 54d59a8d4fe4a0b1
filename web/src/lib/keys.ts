// Cache keys that more than one screen reads or refreshes. Keys are arrays of
// lower-case words and ids; refreshing a key reaches every key it prefixes.
export const keys = {
  settings: ['settings'] as const,
  installed: ['installed'] as const,
  running: ['running'] as const,
  home: ['home'] as const,
  games: ['games'] as const,
  gamesLibrary: ['games', 'library'] as const,
  game: (id: string) => ['games', id] as const,
  achievementsAll: ['achievements'] as const,
  achievements: (id: string) => ['achievements', id] as const,
  notifications: ['notifications'] as const,
  friends: ['friends'] as const,
  conversations: ['messages', 'conversations'] as const,
  unreadMessages: ['messages', 'unread'] as const,
  thread: (conversationId: string | number) => ['messages', 'thread', conversationId] as const,
  mutes: ['messages', 'mutes'] as const,
  publicInfo: ['public', 'info'] as const,
  clientVersion: ['client-version'] as const,
  storageLocations: ['storage-locations'] as const,
  clientButtons: (placement: string) => ['client-buttons', placement] as const,
  // What the shell fetches ahead for the tabs that show these first.
  requestsDigest: ['requests', 'digest'] as const,
  requestsDiscover: ['requests', 'discover'] as const,
  requestsList: (search: string) => ['requests', 'list', search] as const,
  news: ['news'] as const,
  friendsFeed: ['feed', 'friends'] as const,
};
