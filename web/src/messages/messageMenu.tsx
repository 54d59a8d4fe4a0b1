// What the right-click menu of a message offers, by whose it is and whether it was withdrawn.
import clsx from 'clsx';
import { BellOff, Copy, Reply, Trash2 } from 'lucide-react';
import { SEPARATOR, type MenuItem } from '../gamemenu/ContextMenu';
import { MESSAGE_EMOJI } from './model';
import type { Message } from '../lib/messageTypes';

export interface MessageMenuActions {
  reply: () => void;
  copy: () => void;
  withdraw: () => void;
  setMuted: (muted: boolean) => void;
}

export function messageMenuItems(message: Message, mine: boolean, senderName: string, act: MessageMenuActions): MenuItem[] {
  const items: MenuItem[] = [];
  if (!message.deleted) {
    items.push({ kind: 'entry', label: 'Reply', icon: <Reply size={15} />, run: act.reply });
    if (message.body) items.push({ kind: 'entry', label: 'Copy text', icon: <Copy size={15} />, run: act.copy });
  }
  if (mine && !message.deleted) {
    items.push(SEPARATOR, { kind: 'entry', label: 'Delete', icon: <Trash2 size={15} />, danger: true, run: act.withdraw });
  }
  if (!mine) {
    const label = `${message.muted ? 'Unmute' : 'Mute'} ${senderName}`;
    items.push(SEPARATOR, { kind: 'entry', label, icon: <BellOff size={15} />, run: () => act.setMuted(!message.muted) });
  }
  return items;
}

/** The reactions above a message menu's entries: choices of the menu, one row of them. */
export function ReactionPicker({ message, onPick }: { message: Message; onPick: (emoji: string) => void }) {
  return (
    <div className="reaction-picker" role="group" aria-label="Reactions">
      {MESSAGE_EMOJI.map((emoji) => {
        const given = message.reactions?.some((r) => r.emoji === emoji && r.mine) ?? false;
        return (
          <button
            key={emoji}
            type="button"
            role="menuitemcheckbox"
            tabIndex={-1}
            className={clsx('reaction-pick', given && 'active')}
            aria-checked={given}
            aria-label={`React with ${emoji}`}
            onClick={() => onPick(emoji)}
          >
            {emoji}
          </button>
        );
      })}
    </div>
  );
}
