// Conversations and messages as the archive sends them, by the members the client reads.
// The push channel writes into cached threads as well as the Messages tab, so
// they lie below both.

export interface ConversationMember {
  userId: string;
  username: string;
  displayName: string;
  avatarUrl: string | null;
  accentColor?: string | null;
  leftAt: string | null;
}

export interface Conversation {
  id: string;
  kind: 'direct' | 'group' | string;
  title: string | null;
  members: ConversationMember[];
  lastMessagePreview: string | null;
  unreadCount: number;
}

export interface Reaction {
  emoji: string;
  count: number;
  mine: boolean;
}

export interface SharedGame {
  id?: string;
  title: string;
  coverUrl: string | null;
  releaseYear: number | string | null;
  genres: string[] | null;
}

export interface Attachment {
  mediaId: string;
  kind: string;
  url: string;
}

export interface Message {
  id: string;
  senderId: string;
  createdAt: string;
  body: string;
  deleted: boolean;
  muted: boolean;
  replyTo: { senderName: string | null; excerpt: string | null } | null;
  game: SharedGame | null;
  attachments: Attachment[];
  reactions: Reaction[];
}

/** A cached thread: the messages in the order received, and whether older ones remain. */
export interface Thread {
  messages: Message[];
  /** True once paging back found nothing older. */
  complete?: boolean;
}
