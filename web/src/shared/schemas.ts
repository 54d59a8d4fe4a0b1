import { z } from 'zod';
import {
  achievementComparators,
  achievementFormats,
  bugSeverities,
  groupColors,
  postReactions,
  postVisibilities,
  profileVisibilities,
} from './enums';

// The server's request bodies with its limits. The client does not apply
// them at run time; the screens send bodies that already keep to them, and
// these definitions are the one place the limits are written down.

const hexColor = z.string().regex(/^#[0-9a-fA-F]{6}$/);
const trimmed = (min: number, max: number) => z.string().trim().min(min).max(max);
const shortId = z.string().max(64);

export const problemReportBody = z.object({
  title: trimmed(3, 160),
  body: trimmed(1, 4000),
  severity: z.enum(bugSeverities),
  gameId: shortId.nullable(),
  clientVersion: z.string().max(40).nullable(),
  platform: z.string().max(120).nullable(),
  diagnostics: z.string().max(8000).nullable(),
});

export const profileLink = z.object({
  label: z.string().min(1).max(24),
  url: z.string().max(300).regex(/^https?:\/\//),
});

export const profilePatchBody = z
  .object({
    displayName: trimmed(1, 48),
    bio: z.string().max(500).nullable(),
    accentColor: hexColor,
    country: z.string().max(2).nullable(),
    visibility: z.enum(profileVisibilities),
    showActivity: z.boolean(),
    avatarMediaId: shortId.nullable(),
    bannerMediaId: shortId.nullable(),
    pronouns: z.string().max(32).nullable(),
    tagline: z.string().max(80).nullable(),
    bannerPosition: z.number().int().min(0).max(100),
    links: z.array(profileLink).max(5).nullable(),
    favoriteGameId: shortId.nullable(),
  })
  .partial();

export const postBody = z
  .object({
    body: z.string().max(8000),
    visibility: z.enum(postVisibilities),
    mediaIds: z.array(z.string()).max(8),
  })
  .refine((post) => post.body.trim() !== '' || post.mediaIds.length > 0, {
    message: 'Write something or attach a screenshot or clip',
  });

export const postReactionBody = z.object({ reaction: z.enum(postReactions).nullable() });

export const commentBody = z.object({ body: z.string().min(1, 'Write a comment').max(2000) });

export const conversationBody = z.object({
  kind: z.enum(['direct', 'group']),
  memberIds: z.array(z.string()).max(32),
  title: z.string().max(80).nullable().optional(),
});

export const messageBody = z.object({
  body: z.string().max(4000),
  mediaIds: z.array(z.string()).max(6),
});

export const gameRequestBody = z.object({
  title: z.string().trim().min(2, 'Name the game').max(120),
  note: z.string().max(500).nullable(),
});

export const announcementBody = z.object({
  title: trimmed(1, 120),
  body: z.string().max(2000),
});

export const collectionBody = z.object({
  name: trimmed(1, 60),
  color: z.enum(groupColors),
});

export const achievementRule = z.object({
  achievementKey: trimmed(1, 120),
  sourceTemplate: z.string().min(1).max(500),
  format: z.enum(achievementFormats),
  selector: z.string().min(1).max(300),
  comparator: z.enum(achievementComparators),
  value: z.string().max(120).nullable().optional(),
  tags: z.array(z.string().min(1).max(40)).max(10).optional(),
});

export const achievementReportBody = z.object({
  keys: z.array(z.string().min(1).max(120)).max(500),
});

export const importMatchBody = z.object({
  names: z.array(z.string().max(200)).min(1).max(200),
});

export type ProblemReportBody = z.infer<typeof problemReportBody>;
export type ProfilePatchBody = z.infer<typeof profilePatchBody>;
export type AchievementRule = z.infer<typeof achievementRule>;
