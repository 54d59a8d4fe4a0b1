// A member's profile in a drawer over whatever tab is open.
import { useState, type CSSProperties } from 'react';
import { useQuery } from '@tanstack/react-query';
import { Check, MessageCircle, UserPlus, UserX } from 'lucide-react';
import { ConfirmDialog, ErrorLine, LoadingState } from '../lib/components/blocks';
import { Avatar } from '../lib/components/media';
import { Drawer, DrawerClose } from '../lib/components/overlay';
import { useImageUrl } from '../lib/images';
import { formatRelativeTime } from '../lib/format';
import { ProfileDetail } from './ProfileDetail';
import { showcaseQuery, socialKeys } from './queries';
import type { ShowcaseProfile } from './types';
import { useFriendActions } from './useFriendActions';
import './social.css';

export interface ProfileDrawerProps {
  userId: string;
  onClose: () => void;
}

export function profileStatus(profile: ShowcaseProfile): string {
  const handle = `@${profile.username}`;
  if (profile.presence === 'in-game' && profile.playingGameTitle) return `${handle} · Playing ${profile.playingGameTitle}`;
  if (profile.presence === 'online') return `${handle} · Online`;
  if (profile.lastSeenAt) return `${handle} · Last seen ${formatRelativeTime(profile.lastSeenAt)}`;
  return handle;
}

function Banner({ profile }: { profile: ShowcaseProfile }) {
  const url = useImageUrl(profile.bannerUrl);
  const position = Math.min(100, Math.max(0, Number(profile.bannerPosition ?? 50) || 0));
  return (
    <div className="profile-banner" style={{ '--banner-position': `${position}%` } as CSSProperties}>
      {url ? <img src={url} alt="" /> : null}
      <span className="profile-banner-overlay" />
    </div>
  );
}

function Actions({ profile }: { profile: ShowcaseProfile }) {
  const actions = useFriendActions([socialKeys.profiles(profile.userId), socialKeys.friends, socialKeys.members]);
  const [confirming, setConfirming] = useState(false);
  const friendship = profile.friendship;
  let action;
  if (!friendship) {
    action = (
      <button type="button" className="btn btn-primary small-btn" disabled={actions.asking} onClick={() => actions.ask(profile.userId)}>
        <UserPlus size={15} aria-hidden="true" />
        Add friend
      </button>
    );
  } else if (friendship.status === 'accepted') {
    action = (
      <button type="button" className="btn btn-danger small-btn" onClick={() => setConfirming(true)}>
        <UserX size={15} aria-hidden="true" />
        Remove friend
      </button>
    );
  } else if (friendship.outgoing) {
    action = (
      <button type="button" className="btn btn-ghost small-btn" disabled>
        Request sent
      </button>
    );
  } else {
    action = (
      <button type="button" className="btn btn-primary small-btn" onClick={() => actions.accept(profile.userId)}>
        <Check size={15} aria-hidden="true" />
        Accept request
      </button>
    );
  }
  return (
    <>
      <div className="profile-actions">{action}</div>
      <ErrorLine message={actions.error} />
      {confirming ? (
        <ConfirmDialog
          title="Remove friend"
          message={`Remove ${profile.displayName} from your friends?`}
          confirmLabel="Remove"
          pending={actions.removing}
          onCancel={() => setConfirming(false)}
          onConfirm={() => void actions.removeNow(profile.userId).then(() => setConfirming(false))}
        />
      ) : null}
    </>
  );
}

export function ProfileDrawer({ userId, onClose }: ProfileDrawerProps) {
  const showcase = useQuery(showcaseQuery(userId));
  const data = showcase.data;
  const profile = data?.profile;
  return (
    <Drawer label={profile ? profile.displayName : 'Profile'} narrow onClose={onClose} className="profile-drawer">
      <DrawerClose onClose={onClose} />
      {!data || !profile ? (
        <div className="drawer-body">
          {showcase.isError ? <p className="muted">This profile could not be loaded.</p> : <LoadingState label="Loading profile" />}
        </div>
      ) : (
        <div className="drawer-body profile-body">
          <Banner profile={profile} />
          <div className="profile-head">
            <Avatar url={profile.avatarUrl} name={profile.displayName} size={64} accent={profile.accentColor} presence={profile.presence} />
            <div className="profile-head-text">
              <h2>
                {profile.displayName}
                {profile.pronouns ? <span className="muted small profile-pronouns"> {profile.pronouns}</span> : null}
              </h2>
              {profile.tagline ? <p className="profile-tagline">{profile.tagline}</p> : null}
              <p className="muted small">{profileStatus(profile)}</p>
              {profile.discordUsername ? (
                <p className="muted small profile-discord">
                  <MessageCircle size={12} aria-hidden="true" /> {profile.discordUsername}
                </p>
              ) : null}
            </div>
          </div>
          {profile.isSelf ? null : <Actions profile={profile} />}
          {profile.canViewDetail ? (
            <ProfileDetail showcase={data} />
          ) : (
            <p className="muted">{profile.visibility === 'private' ? 'This profile is private.' : 'This profile is only visible to friends.'}</p>
          )}
        </div>
      )}
    </Drawer>
  );
}
