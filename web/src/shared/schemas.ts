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

// The server's request bodies with its limits, shared with the server. A form
// checks its body with `checkBody` before sending it, so a body the server
// would refuse never leaves the page and the form's error line says why in
// the words written here.

const hexColor = z.string().regex(/^#[0-9a-fA-F]{6}$/, 'A colour is "#" and six hexadecimal digits.');
const trimmed = (min: number, max: number, message?: string) =>
  z.string().trim().min(min, message).max(max, message);
const shortId = z.string().max(64, 'An id has at most 64 characters.');
const atMost = (max: number, what: string) => z.string().max(max, `${what} has at most ${max} characters.`);

export const problemReportBody = z.object({
  title: trimmed(3, 160, 'Give the problem a title of 3 to 160 characters.'),
  body: trimmed(1, 4000, 'Describe the problem in up to 4,000 characters.'),
  severity: z.enum(bugSeverities),
  gameId: shortId.nullable(),
  clientVersion: z.string().max(40).nullable(),
  platform: z.string().max(120).nullable(),
  diagnostics: z.string().max(8000).nullable(),
});

export const LINK_ADDRESS_HINT = 'A link has to start with http:// or https://';

export const profileLink = z.object({
  label: trimmed(1, 24, 'A link label has 1 to 24 characters.'),
  url: atMost(300, 'A link address').regex(/^https?:\/\//i, LINK_ADDRESS_HINT),
});

export const MAX_PROFILE_LINKS = 5;

export const profilePatchBody = z
  .object({
    displayName: trimmed(1, 48, 'A display name has 1 to 48 characters.'),
    bio: atMost(500, 'A bio').nullable(),
    accentColor: hexColor,
    country: atMost(2, 'A country').nullable(),
    visibility: z.enum(profileVisibilities),
    showActivity: z.boolean(),
    avatarMediaId: shortId.nullable(),
    bannerMediaId: shortId.nullable(),
    pronouns: atMost(32, 'Pronouns').nullable(),
    tagline: atMost(80, 'A status').nullable(),
    bannerPosition: z.number().int().min(0).max(100),
    links: z.array(profileLink).max(MAX_PROFILE_LINKS, `A profile has at most ${MAX_PROFILE_LINKS} links.`).nullable(),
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

// The finder leaves an empty note out; the dialog sends null.
export const gameRequestBody = z.object({
  title: z.string().trim().min(2, 'Name the game').max(120, 'A game title has at most 120 characters.'),
  note: atMost(500, 'A note').nullable().optional(),
});

export const announcementBody = z.object({
  title: trimmed(1, 120, 'An announcement title has 1 to 120 characters.'),
  body: atMost(2000, 'An announcement').nullable(),
  publish: z.boolean(),
  userIds: z.array(shortId),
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

export type CheckedBody<T> = { ok: true; body: T } | { ok: false; message: string };

/**
 * Checks a request body against its schema. The answer carries the body as
 * the caller built it (not the schema's trimmed copy), or the first message.
 */
export function checkBody<S extends z.ZodTypeAny>(schema: S, body: z.input<S>): CheckedBody<z.input<S>> {
  const result = schema.safeParse(body);
  if (result.success) return { ok: true, body };
  return { ok: false, message: result.error.issues[0]?.message ?? 'This cannot be sent as it is.' };
}

export type ProblemReportBody = z.infer<typeof problemReportBody>;
export type ProfilePatchBody = z.infer<typeof profilePatchBody>;
export type AchievementRule = z.infer<typeof achievementRule>;
