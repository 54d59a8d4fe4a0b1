import { Fragment } from 'react';
import { commands } from '../lib/commands';

// Addresses written in a post become buttons; everything else stays plain text
// (never markup). Only web addresses are ever handed to the system's opener.
const ADDRESS = /\bhttps?:\/\/[^\s<>"']+/gi;
const TRAILING = /[.,;:!?)\]}'"]+$/;

/** The address when it is a well-formed http or https one, else null. */
export function safeWebAddress(text: string): string | null {
  try {
    const url = new URL(text);
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : null;
  } catch {
    return null;
  }
}

export function splitLinks(text: string): Array<{ text: string; href: string | null }> {
  const parts: Array<{ text: string; href: string | null }> = [];
  let last = 0;
  for (const match of text.matchAll(ADDRESS)) {
    const raw = match[0].replace(TRAILING, '');
    const start = match.index;
    const href = safeWebAddress(raw);
    if (!href) continue;
    if (start > last) parts.push({ text: text.slice(last, start), href: null });
    parts.push({ text: raw, href });
    last = start + raw.length;
  }
  if (last < text.length) parts.push({ text: text.slice(last), href: null });
  return parts;
}

/** `inline` puts the text in a span, for a line that holds more than this text. */
export function LinkedText({ text, className, inline = false }: { text: string; className?: string; inline?: boolean }) {
  const Tag = inline ? 'span' : 'p';
  return (
    <Tag className={className ?? 'linked-text'}>
      {splitLinks(text).map((part, i) =>
        part.href ? (
          <button
            key={i}
            type="button"
            className="text-link"
            title={part.href}
            onClick={() => void commands.openExternal(part.href!).catch(() => undefined)}
          >
            {part.text}
          </button>
        ) : (
          <Fragment key={i}>{part.text}</Fragment>
        ),
      )}
    </Tag>
  );
}
