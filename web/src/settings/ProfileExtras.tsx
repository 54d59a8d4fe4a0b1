import { useState, type FormEvent } from 'react';
import { useQuery } from '@tanstack/react-query';
import { Link2, Plus, Star, X } from 'lucide-react';
import { Artwork } from '../lib/components/media';
import { LINK_ADDRESS_HINT, MAX_PROFILE_LINKS, type ProfilePatchBody } from '../shared/schemas';
import { favoritePickerQuery, type OwnProfile, type ProfileLink } from './queries';

type Send = (body: ProfilePatchBody) => void;

export function FavoriteGame({ favorite, send }: { favorite: OwnProfile['favoriteGame']; send: Send }) {
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState('');
  const results = useQuery({ ...favoritePickerQuery(search), enabled: open }).data ?? [];
  const close = () => {
    setOpen(false);
    setSearch('');
  };
  return (
    <div className="field">
      <span>Favourite game</span>
      {favorite ? (
        <div className="favorite-game row">
          <Artwork path={favorite.coverUrl} alt="" className="favorite-game-cover" fallbackText={favorite.title} />
          <strong className="spacer">{favorite.title}</strong>
          <button
            type="button"
            className="icon-btn"
            aria-label={`Remove ${favorite.title} from your profile`}
            title={`Remove ${favorite.title} from your profile`}
            onClick={() => send({ favoriteGameId: null })}
          >
            <X size={15} aria-hidden="true" />
          </button>
        </div>
      ) : null}
      {!open ? (
        <button type="button" className="btn btn-ghost small-btn" onClick={() => setOpen(true)}>
          <Star size={14} aria-hidden="true" />
          {favorite ? 'Pick a different one' : 'Pick a game'}
        </button>
      ) : (
        <div className="favorite-picker">
          <input
            className="input"
            placeholder="Search your archive…"
            aria-label="Search for a game"
            value={search}
            onChange={(event) => setSearch(event.target.value)}
          />
          <div className="favorite-picker-results">
            {results.map((game) => (
              <button
                key={game.id}
                type="button"
                className="favorite-picker-option"
                onClick={() => {
                  send({ favoriteGameId: game.id });
                  close();
                }}
              >
                <Artwork path={game.art?.cover} alt="" fallbackText={game.title} />
                <span className="truncate">{game.title}</span>
              </button>
            ))}
          </div>
          <button type="button" className="btn btn-ghost small-btn" onClick={close}>
            Cancel
          </button>
        </div>
      )}
    </div>
  );
}

const WEB_ADDRESS = /^https?:\/\//i;

export function ProfileLinks({ links, send }: { links: ProfileLink[]; send: Send }) {
  const [label, setLabel] = useState('');
  const [url, setUrl] = useState('');
  const address = url.trim();
  const canAdd = label.trim() !== '' && WEB_ADDRESS.test(address);
  const add = (event: FormEvent) => {
    event.preventDefault();
    if (!canAdd) return;
    send({ links: [...links, { label: label.trim(), url: address }] });
    setLabel('');
    setUrl('');
  };
  return (
    <div className="field">
      <span>Links</span>
      {links.length > 0 ? (
        <ul className="profile-links">
          {links.map((link, index) => (
            <li key={`${index}:${link.url}`} className="row">
              <Link2 size={14} aria-hidden="true" />
              <span className="spacer">
                <strong>{link.label}</strong> <span className="muted small">{link.url}</span>
              </span>
              <button
                type="button"
                className="icon-btn"
                aria-label={`Remove ${link.label}`}
                title={`Remove ${link.label}`}
                onClick={() => send({ links: links.filter((_, at) => at !== index) })}
              >
                <X size={15} aria-hidden="true" />
              </button>
            </li>
          ))}
        </ul>
      ) : null}
      {links.length >= MAX_PROFILE_LINKS ? (
        <p className="muted small">That is all {MAX_PROFILE_LINKS} of them.</p>
      ) : (
        <form className="profile-links-add row" onSubmit={add}>
          <input className="input" maxLength={24} placeholder="Label" aria-label="Link label" value={label} onChange={(e) => setLabel(e.target.value)} />
          <input className="input spacer" maxLength={300} placeholder="https://…" aria-label="Link address" value={url} onChange={(e) => setUrl(e.target.value)} />
          <button type="submit" className="btn small-btn" disabled={!canAdd}>
            <Plus size={14} aria-hidden="true" />
            Add
          </button>
        </form>
      )}
      {address !== '' && !WEB_ADDRESS.test(address) ? <p className="muted small">{LINK_ADDRESS_HINT}</p> : null}
    </div>
  );
}
