import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { LoadingState, SectionHeader } from '../lib/components/blocks';
import { Artwork, Avatar } from '../lib/components/media';
import { countOf, errorText } from '../lib/format';
import { profileVisibilities, profileVisibilityLabels } from '../shared/enums';
import { isHexColor } from '../lib/answers';
import { FavoriteGame, ProfileLinks } from './ProfileExtras';
import { profileQuery, type OwnProfile } from './queries';
import { Toggle } from './Toggle';
import { pickAndUpload, useProfilePatch } from './useProfilePatch';

type OnError = (message: string) => void;

export function ProfileSection({ onError }: { onError: OnError }) {
  const profile = useQuery(profileQuery());
  return (
    <>
      <SectionHeader
        title="Profile"
        subtitle="Shown to friends and anyone who opens your profile from a post or the member list."
      />
      {profile.data ? (
        <ProfileForm profile={profile.data} onError={onError} />
      ) : profile.isPending ? (
        <LoadingState label="Loading profile" />
      ) : null}
    </>
  );
}

const orNull = (text: string) => (text.trim() === '' ? null : text);

/** Made when the profile first answers: its fields start from that answer and are the user's after. */
function ProfileForm({ profile, onError }: { profile: OwnProfile; onError: OnError }) {
  const send = useProfilePatch(onError);
  const [displayName, setDisplayName] = useState(profile.displayName ?? '');
  const [bio, setBio] = useState(profile.bio ?? '');
  const [accent, setAccent] = useState(isHexColor(profile.accentColor) ? profile.accentColor : '#7c5cff');
  const [country, setCountry] = useState(profile.country ?? '');
  const [pronouns, setPronouns] = useState(profile.pronouns ?? '');
  const [tagline, setTagline] = useState(profile.tagline ?? '');
  const [bannerPosition, setBannerPosition] = useState(profile.bannerPosition ?? 50);

  const upload = (kind: 'avatar' | 'banner') => {
    pickAndUpload(kind).then(
      (id) => {
        if (id === null) return;
        send(kind === 'avatar' ? { avatarMediaId: id } : { bannerMediaId: id });
      },
      (failure: unknown) => onError(errorText(failure)),
    );
  };

  return (
    <div className="profile-form">
      <div className="settings-banner" style={{ ['--banner-position' as string]: `${bannerPosition}%` }}>
        {profile.bannerUrl ? <Artwork path={profile.bannerUrl} alt="Your banner" className="settings-banner-art" /> : null}
        <button type="button" className="btn small-btn" onClick={() => upload('banner')}>
          {profile.bannerUrl ? 'Change banner' : 'Add a banner'}
        </button>
      </div>
      {profile.bannerUrl ? (
        <label className="field">
          <span>Banner framing</span>
          <input
            type="range"
            min={0}
            max={100}
            value={bannerPosition}
            onChange={(event) => setBannerPosition(Number(event.target.value))}
            onPointerUp={() => send({ bannerPosition })}
            onKeyUp={() => send({ bannerPosition })}
          />
          <span className="muted small">Drag to choose which part of the picture shows.</span>
        </label>
      ) : null}
      <div className="profile-row row">
        <Avatar url={profile.avatarUrl} name={displayName || 'You'} accent={accent} size={64} />
        <button type="button" className="btn small-btn" onClick={() => upload('avatar')}>
          Change avatar
        </button>
        <span className="muted small">
          {countOf(profile.gameCount ?? 0, 'game')} · {countOf(profile.achievementCount ?? 0, 'achievement')} ·{' '}
          {countOf(profile.friendCount ?? 0, 'friend')}
        </span>
      </div>
      <label className="field">
        <span>Display name</span>
        <input className="input" value={displayName} onChange={(e) => setDisplayName(e.target.value)} onBlur={() => send({ displayName })} />
      </label>
      <div className="field-row">
        <label className="field">
          <span>Pronouns</span>
          <input
            className="input"
            maxLength={32}
            placeholder="they/them"
            value={pronouns}
            onChange={(e) => setPronouns(e.target.value)}
            onBlur={() => send({ pronouns: orNull(pronouns) })}
          />
          <span className="muted small">Shown next to your name. Leave it blank to skip it.</span>
        </label>
        <label className="field">
          <span>Status</span>
          <input
            className="input"
            maxLength={80}
            placeholder="Grinding for the last achievement"
            value={tagline}
            onChange={(e) => setTagline(e.target.value)}
            onBlur={() => send({ tagline: orNull(tagline) })}
          />
          <span className="muted small">One line under your name.</span>
        </label>
      </div>
      <label className="field">
        <span>Bio</span>
        <textarea className="input" rows={3} value={bio} onChange={(e) => setBio(e.target.value)} onBlur={() => send({ bio: orNull(bio) })} />
      </label>
      <FavoriteGame favorite={profile.favoriteGame} send={send} />
      <ProfileLinks links={profile.links} send={send} />
      <label className="field">
        <span>Accent color</span>
        <input type="color" className="color-input" value={accent} onChange={(e) => setAccent(e.target.value)} onBlur={() => send({ accentColor: accent })} />
      </label>
      <label className="field">
        <span>Country (optional)</span>
        <input
          className="input"
          maxLength={2}
          placeholder="US"
          value={country}
          onChange={(e) => setCountry(e.target.value.toUpperCase())}
          onBlur={() => send({ country: orNull(country) })}
        />
      </label>
      <label className="field">
        <span>Who can see your profile</span>
        <select
          className="select"
          defaultValue={profile.visibility ?? 'friends'}
          onChange={(e) => send({ visibility: e.target.value as OwnProfile['visibility'] & string })}
        >
          {profileVisibilities.map((id) => (
            <option key={id} value={id}>
              {profileVisibilityLabels[id]}
            </option>
          ))}
        </select>
      </label>
      <Toggle
        label="Show what I'm playing on my profile"
        hint="Turn this off to hide live activity from your profile page, even from friends."
        checked={profile.showActivity ?? true}
        onChange={(showActivity) => send({ showActivity })}
      />
    </div>
  );
}
