import { useId, useRef, useState, type FormEvent } from 'react';
import clsx from 'clsx';
import { useQuery } from '@tanstack/react-query';
import { Check, Plus, Trash2 } from 'lucide-react';
import { ConfirmDialog, ErrorLine, Modal, Spinner } from '../lib/components/blocks';
import { focusablesIn, useFocusNextStep } from '../lib/focus';
import { errorText } from '../lib/format';
import { groupColors, type GroupColor } from '../shared/enums';
import type { GameSummary } from '../lib/games';
import {
  collectionsQuery,
  GROUP_NAME_MAX,
  membershipQuery,
  useCreateGroup,
  useDeleteGroup,
  useMembershipChange,
  type Collection,
} from './groups';
import './menu.css';

export interface GroupsModalProps {
  game: Pick<GameSummary, 'id' | 'title'>;
  onClose: () => void;
}

/** Files one game into the member's groups; makes and deletes groups. */
export function GroupsModal({ game, onClose }: GroupsModalProps) {
  const groups = useQuery(collectionsQuery());
  const membership = useQuery(membershipQuery(game.id));
  const change = useMembershipChange();
  const create = useCreateGroup();
  const remove = useDeleteGroup();
  const [error, setError] = useState<string | null>(null);
  const [name, setName] = useState('');
  const [color, setColor] = useState<GroupColor>(groupColors[0]);
  const [deleting, setDeleting] = useState<Collection | null>(null);
  const colorName = useId();

  // The toggles wait for the game's membership; until the groups and it have answered
  // the dialog holds its heading, then the first control that can act, never a Delete.
  const ready = !groups.isPending && !membership.isPending;
  const heading = useRef<HTMLHeadingElement>(null);
  const form = useRef<HTMLFormElement>(null);
  const firstControl = () =>
    heading.current?.closest('[role="dialog"]')?.querySelector<HTMLElement>('.collection-row:enabled') ??
    (form.current ? focusablesIn(form.current)[0] : null);
  useFocusNextStep(ready, firstControl, () => heading.current);

  const show = (failure: unknown) => setError(errorText(failure));
  const member = new Set(membership.data ?? []);
  const list = groups.data ?? [];
  const trimmed = name.trim();

  const toggle = (group: Collection) => {
    setError(null);
    change.mutate({ groupId: group.id, gameIds: [game.id], add: !member.has(group.id) }, { onError: show });
  };

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!trimmed || create.isPending) return;
    setError(null);
    create.mutate(
      { name: trimmed, color },
      {
        onSuccess: (group) => {
          setName('');
          change.mutate({ groupId: group.id, gameIds: [game.id], add: true }, { onError: show });
        },
        onError: show,
      },
    );
  };

  const confirmDelete = () => {
    if (!deleting) return;
    setError(null);
    remove.mutate(deleting.id, { onError: show, onSettled: () => setDeleting(null) });
  };

  return (
    <>
      <Modal title={`Groups for ${game.title}`} onClose={onClose} focusHeading={!ready} headingRef={heading}>
        <ErrorLine message={error ?? (membership.isError ? errorText(membership.error) : null)} />
        {groups.isSuccess && list.length === 0 ? (
          <p className="muted">
            You have no groups yet. Make one below — a group is just a way to shelve games together, and adding one here
            does not move or copy anything.
          </p>
        ) : (
          <ul className="collection-list">
            {list.map((group) => {
              const active = member.has(group.id);
              return (
                <li key={group.id}>
                  <button
                    type="button"
                    className={clsx('collection-row', active && 'active')}
                    aria-pressed={active}
                    disabled={!membership.isSuccess}
                    onClick={() => toggle(group)}
                  >
                    <span className={clsx('collection-dot', group.color)} aria-hidden="true" />
                    <span className="collection-name truncate">{group.name}</span>
                    <span className="muted small">{group.gameCount}</span>
                    {active ? <Check size={15} className="collection-check" aria-hidden="true" /> : null}
                  </button>
                  <button
                    type="button"
                    className="icon-btn"
                    aria-label={`Delete ${group.name}`}
                    title={`Delete ${group.name}`}
                    onClick={() => setDeleting(group)}
                  >
                    <Trash2 size={15} aria-hidden="true" />
                  </button>
                </li>
              );
            })}
          </ul>
        )}
        <form ref={form} className="collection-new" onSubmit={submit}>
          <div className="collection-colors" role="radiogroup" aria-label="Group colour">
            {groupColors.map((option) => (
              <label key={option} className={clsx('collection-swatch', option, option === color && 'active')} title={option}>
                <input
                  type="radio"
                  name={colorName}
                  value={option}
                  aria-label={option}
                  checked={option === color}
                  onChange={() => setColor(option)}
                />
              </label>
            ))}
          </div>
          <div className="collection-new-row">
            <input
              className="input"
              value={name}
              maxLength={GROUP_NAME_MAX}
              placeholder="New group…"
              aria-label="New group name"
              onChange={(event) => setName(event.target.value)}
            />
            <button type="submit" className="btn btn-primary" disabled={!trimmed || create.isPending}>
              {create.isPending ? <Spinner /> : <Plus size={15} aria-hidden="true" />}
              Create
            </button>
          </div>
        </form>
        <div className="modal-actions">
          <button type="button" className="btn btn-ghost" onClick={onClose}>
            Done
          </button>
        </div>
      </Modal>
      {deleting ? (
        <ConfirmDialog
          title="Delete this group?"
          message={`Delete the group "${deleting.name}"? The games are kept.`}
          confirmLabel="Delete"
          pending={remove.isPending}
          onConfirm={confirmDelete}
          onCancel={() => setDeleting(null)}
        />
      ) : null}
    </>
  );
}
