// Enumerations shared with the server, with the labels the client shows.

export const roles = ['admin', 'user'] as const;
export type Role = (typeof roles)[number];

export const presenceStates = ['offline', 'online', 'away', 'in-game'] as const;
export type PresenceState = (typeof presenceStates)[number];

export const profileVisibilities = ['public', 'friends', 'private'] as const;
export type ProfileVisibility = (typeof profileVisibilities)[number];
export const profileVisibilityLabels: Record<ProfileVisibility, string> = {
  public: 'Everyone on this server',
  friends: 'Friends only',
  private: 'Nobody',
};

export const postVisibilities = profileVisibilities;

export const postReactions = ['like', 'love', 'fire', 'laugh', 'wow', 'sad'] as const;
export type PostReaction = (typeof postReactions)[number];
export const postReactionEmoji: Record<PostReaction, string> = {
  like: '👍',
  love: '❤️',
  fire: '🔥',
  laugh: '😄',
  wow: '😮',
  sad: '😢',
};

export const messageEmoji = ['👍', '❤️', '😂', '🎉', '😮', '😢'] as const;

export const bugSeverities = ['crash', 'broken', 'annoying', 'cosmetic'] as const;
export type BugSeverity = (typeof bugSeverities)[number];
export const bugSeverityLabels: Record<BugSeverity, string> = {
  crash: 'It crashed',
  broken: "Something doesn't work",
  annoying: 'It works but it is painful',
  cosmetic: 'It looks wrong',
};
export const DEFAULT_BUG_SEVERITY: BugSeverity = 'broken';

export const bugStatuses = ['open', 'acknowledged', 'fixed', 'not-a-bug', 'duplicate'] as const;
export type BugStatus = (typeof bugStatuses)[number];
export const bugStatusLabels: Record<BugStatus, string> = {
  open: 'Open',
  acknowledged: 'Looking into it',
  fixed: 'Fixed',
  'not-a-bug': 'Working as intended',
  duplicate: 'Duplicate',
};

export const requestStatuses = ['pending', 'coming-soon', 'added', 'denied'] as const;
export type RequestStatus = (typeof requestStatuses)[number];
export const requestStatusLabels: Record<RequestStatus, string> = {
  pending: 'Pending',
  'coming-soon': 'Coming soon',
  added: 'Added',
  denied: 'Denied',
};
export const requestStatusTones: Record<RequestStatus, 'neutral' | 'info' | 'success' | 'danger'> = {
  pending: 'neutral',
  'coming-soon': 'info',
  added: 'success',
  denied: 'danger',
};

/** Colour names of the member's game groups; the first is the default. */
export const groupColors = ['moor', 'violet', 'emerald', 'amber', 'rose', 'cyan', 'slate'] as const;
export type GroupColor = (typeof groupColors)[number];

export const customButtonPlacements = ['sidebar', 'home', 'game-menu'] as const;
export type CustomButtonPlacement = (typeof customButtonPlacements)[number];

export const customButtonIconNames = [
  'link',
  'message-circle',
  'life-buoy',
  'book-open',
  'gift',
  'shield',
  'star',
  'megaphone',
  'wrench',
  'globe',
] as const;
export type CustomButtonIconName = (typeof customButtonIconNames)[number];

export const achievementFormats = ['json', 'ini', 'text'] as const;
export const achievementComparators = ['present', 'truthy', 'equals', 'at-least'] as const;
